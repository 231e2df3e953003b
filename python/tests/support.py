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


def ondrel():
    return ctypes.CDLL(built("OSKEL_ONDREL_LIBRARY"))


class AssistSettings(ctypes.Structure):
    """The export's planning record: seven reals, then six 32-bit integers."""
    _fields_ = [(name, ctypes.c_double) for name in (
        "base_sampling_freq", "second_sampling_freq", "carrier_spacing", "max_output_freq", "min_output_freq",
        "output_sampling_freq", "freq_resolution")] + [(name, ctypes.c_int32) for name in (
            "base_length", "max_length", "output_freq_rule", "total_length", "block_count", "interpolation_factor")]


def export_plan(base_rate, base_length, spacing, max_rate, max_length, rule=0, min_rate=0.0, second_rate=None):
    """(status, record) of the Ondrel export for the same numbers."""
    record = AssistSettings(base_sampling_freq=base_rate, second_sampling_freq=second_rate or 0.0,
                            carrier_spacing=spacing, max_output_freq=max_rate, min_output_freq=min_rate,
                            base_length=base_length, max_length=max_length, output_freq_rule=rule)
    function = ondrel().Oskel_MultiCarr_Assist_Tool
    function.restype = ctypes.c_int32
    function.argtypes = [ctypes.POINTER(AssistSettings), ctypes.c_int32]
    status = function(ctypes.byref(record), 2 if second_rate else 1)
    return status, record
