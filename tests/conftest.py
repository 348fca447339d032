import random

import numpy as np
import pytest


@pytest.fixture
def seeded():
    """Seed the process-wide generators the library draws from, so a test is repeatable."""
    random.seed(12345)
    np.random.seed(12345)


@pytest.fixture
def one_slot():
    """Every key of the core's hash tables made meanwhile goes to one slot: their probes grow long
    at once, and each table takes its way out."""
    from quorvel_libs import _native

    _native._set_tables_to_one_slot(True)
    try:
        yield
    finally:
        _native._set_tables_to_one_slot(False)
