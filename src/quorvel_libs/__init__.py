"""Feature-engineering and preprocessing transformers for tabular machine learning.

The public modules live at their own import paths:

- ``quorvel_libs.vintrel.transforms``: ``featurecraft``, ``auxcraft``, ``elementops``, ``estimatorshim``
- ``quorvel_libs.transformers``: ``exportable``, ``wordfeatures``
- ``quorvel_libs.utils``: ``columnkit``, ``colprobes``, ``frameaid``, ``rowpick``
- ``quorvel_libs.sklearn``: ``rankcoder``, ``metricbook``

The heavy loops run in the compiled core ``quorvel_libs._native``.
"""

__version__ = "0.1.0"
