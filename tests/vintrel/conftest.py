import pytest

import quorvel_libs.vintrel.transforms.featurecraft as featurecraft


@pytest.fixture
def pool_sizes(monkeypatch):
    """Replace the engine's process pool with an in-process stand-in; returns the pool sizes asked for."""
    used = []

    class InProcessPool:
        def __init__(self, processes, initializer, initargs):
            used.append(processes)
            initializer(*initargs)

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            return False

        def map(self, fn, keys):
            return [fn(k) for k in keys]

    monkeypatch.setattr(featurecraft.multiprocessing, "Pool", InProcessPool)
    return used
