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


class ClippingSettings(ctypes.Structure):
    """The export's job record: five reals, then ten 32-bit integers."""
    _fields_ = [(name, ctypes.c_double) for name in (
        "Sampling_Freq", "Clip_Ratio", "Band_Upper", "Band_Lower", "IF_Freq")] + [(name, ctypes.c_int32) for name in (
            "Marker1_Segment1", "Marker1_Segment2", "Marker2_Segment1", "Marker2_Segment2", "IF_Output",
            "Bandwidth_Ratio", "Sample_Count", "Clip_Mode", "Marker1_Mode", "Marker2_Mode")]


CCDF_BINS = 50


def export_clip(input_path, output_path, fs, ratio, mode=1, band=(0.0, 0.0), bandwidth_ratio=0, if_freq=None,
                input_format=1, output_format=1, markers=None):
    """(status, record, probability, level_db) of the Brevast export's job.
    markers: up to two (polarity, segment1, segment2), as oskel.write_waveform takes them."""
    record = ClippingSettings(Sampling_Freq=fs, Clip_Ratio=ratio, Band_Lower=band[0], Band_Upper=band[1],
                              IF_Freq=if_freq or 0.0, IF_Output=1 if if_freq is not None else 0,
                              Bandwidth_Ratio=bandwidth_ratio, Clip_Mode=mode)
    modes = {"off": 0, "positive": 1, "negative": 2}
    for number, marker in enumerate(markers or [], start=1):
        polarity, first, second = marker
        setattr(record, f"Marker{number}_Mode", modes[polarity])
        setattr(record, f"Marker{number}_Segment1", first)
        setattr(record, f"Marker{number}_Segment2", second)
    probability = (ctypes.c_double * CCDF_BINS)()
    level_db = (ctypes.c_double * CCDF_BINS)()
    function = brevast().Oskel_Clipping_Tool
    function.restype = ctypes.c_int32
    function.argtypes = [ctypes.POINTER(ClippingSettings), ctypes.c_double * CCDF_BINS, ctypes.c_double * CCDF_BINS,
                         ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p]
    status = function(ctypes.byref(record), probability, level_db, input_format, output_format,
                      os.fsencode(input_path), os.fsencode(output_path))
    return status, record, np.array(probability), np.array(level_db)


def text_lines(i, q):
    """Samples as the text I/Q files hold them: "%15.10le,%15.10le" per line."""
    return "".join("%15.10e,%15.10e\n" % (a, b) for a, b in zip(i, q))


def ofdm_waveform(symbols=4, subcarriers=64, oversampling=4, active=40, prefix=32, seed=0x7FFFFF):
    """A 16-QAM OFDM waveform built with oskel.signal."""
    import oskel.signal as sig
    bins = subcarriers * oversampling
    indices = [k for k in range(-active // 2, active // 2 + 1) if k != 0]
    state = seed
    blocks = []
    for _ in range(symbols):
        bits, state = sig.pn_sequence(23, 4 * len(indices), state)
        spectrum = sig.place_on_bins(sig.qam_map(bits, "qam16"), indices, subcarriers, oversampling)
        block = sig.add_cyclic_prefix(sig.ifft(spectrum), prefix)
        blocks.append(sig.window_edges(block, 16))
    return np.concatenate(blocks), bins
