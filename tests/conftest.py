import random

import numpy as np
import pytest


@pytest.fixture
def seeded():
    """Seed the process-wide generators the library draws from, so a test is repeatable."""
    random.seed(12345)
    np.random.seed(12345)
