import pytest

from quorvel_libs.transformers import exportable as ex


@pytest.fixture
def switches(monkeypatch):
    """Set module switches for one test; they are restored afterwards."""

    def set_(**values):
        for name, value in values.items():
            monkeypatch.setattr(ex, name, value)

    return set_
