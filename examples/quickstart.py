"""End-to-end tour of quorvel_libs on a small table built here."""
import numpy as np


def main():
    from quorvel_libs import _native  # noqa: F401  (the compiled core loads)

    X = np.array([["1.5", "a", "?"], ["2.0", "b", "x"]], dtype=object)
    print("table:")
    print(X)


if __name__ == "__main__":
    main()
