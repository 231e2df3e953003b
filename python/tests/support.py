"""Inputs shared by the tests, and the programs and libraries they call."""
import ctypes
import os
import subprocess

import numpy as np


def real_input(n):
    """The reference program's real input: exact in binary64."""
    k = np.arange(n)
    return ((k * 37) % 17 - 8) / 8.0


def imag_input(n):
    k = np.arange(n)
    return ((k * 11) % 13 - 6) / 4.0


def complex_input(n):
    return real_input(n) + 1j * imag_input(n)


def built(variable):
    """A path the build passes to the tests through the environment."""
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        raise RuntimeError(f"{variable} does not name a built file; run the tests through ctest")
    return path


def reference_values():
    """The C++ results of the reference program, by name."""
    out = subprocess.run([built("OSKEL_PYTHON_REFERENCE")], check=True, capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        name, *fields = line.split()
        if fields and ("0x" in fields[0] or "p" in fields[0]):
            values[name] = np.array([float.fromhex(f) for f in fields])
        else:
            values[name] = np.array([int(f) for f in fields], dtype=np.int64)
    return values


def brevast():
    return ctypes.CDLL(built("OSKEL_BREVAST_LIBRARY"))
