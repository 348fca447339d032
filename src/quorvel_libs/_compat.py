"""Adaptations to the current releases of numpy, pandas, scikit-learn and gensim.

Every module of the package that needs a version-dependent call takes it from here, so there is one
place to look when a dependency changes its interface.
"""

# ---------------------------------------------------------------------------------------------
# pandas: text dtypes, truth of one-element results, date parsing
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# engine base: scikit-learn output wrapping
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# column analysis: standard-library changes
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# preprocessing steps: check_array keywords, feature-count record
# ---------------------------------------------------------------------------------------------
