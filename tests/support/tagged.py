"""An ndarray subclass for tests: results of that type must come back as plain arrays, or keep it."""
import numpy as np


class Tagged(np.ndarray):
    """An ndarray subclass with nothing of its own."""
