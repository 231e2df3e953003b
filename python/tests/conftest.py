import pytest

import support


@pytest.fixture(scope="session")
def reference():
    return support.reference_values()
