"""Inputs shared by the tests, the programs and libraries they call, and
an independent reading of written files with numpy figures of them."""
import ctypes
import json
import os
import subprocess

import numpy as np
import pytest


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


# ---- written files read here from their bytes, and their figures computed with numpy ----------

# The levels of the tool's CCDF table, dB over the mean power.
LEVELS = [2, 4, 6, 8, 10, 12]


def tagged_words(path):
    """The 32-bit words of a tagged file's data section, as stored."""
    data = open(str(path), "rb").read()
    start = data.index(b"{WAVEDATA:")
    body = data.index(b";", start) + 1
    count = int(data[start + len(b"{WAVEDATA:"):body - 1]) // 4
    return np.frombuffer(data, dtype="<u4", count=count, offset=body)


def read_file(path):
    """The samples as the file holds them, decoded here from its bytes."""
    name = str(path)
    if name.endswith(".npy"):
        y = np.load(name)
        return (y[:, 0] + 1j * y[:, 1]) if y.ndim == 2 else y.astype(complex)
    if name.endswith(".i16"):
        raw = np.fromfile(name, dtype="<i2").astype(float)
        return raw[0::2] + 1j * raw[1::2]
    if name.endswith(".f32"):
        raw = np.fromfile(name, dtype="<f4").astype(float)
        return raw[0::2] + 1j * raw[1::2]
    if name.endswith(".wv"):
        # The quantiser puts 0.0 at code 8191.
        codes = (tagged_words(name) & 0x3FFF).astype(float) - 8191
        return codes[0::2] + 1j * codes[1::2]
    pairs = np.loadtxt(name, delimiter=",")
    return pairs[:, 0] + 1j * pairs[:, 1]


def papr_db(y):
    p = np.abs(y) ** 2
    return 10 * np.log10(p.max() / p.mean())


def evm_percent(x, y):
    g = np.vdot(x, y) / np.vdot(x, x)
    return 100 * np.sqrt(np.sum(np.abs(y - g * x) ** 2) / np.sum(np.abs(g * x) ** 2))


def band_power(y, fs, lower, upper):
    """Power in lower ... upper of the waveform's line spectrum, each bin by its share inside."""
    lines = np.abs(np.fft.fft(y)) ** 2
    freq = np.fft.fftfreq(len(y), 1 / fs)
    width = fs / len(y)
    total = 0.0
    for shift in (-fs, 0.0, fs):  # the spectrum repeats every fs
        edges_lo, edges_hi = freq + shift - width / 2, freq + shift + width / 2
        share = np.clip(np.minimum(edges_hi, upper) - np.maximum(edges_lo, lower), 0, None) / width
        total += np.sum(lines * share)
    return total


def aclr_dbc(y, fs, lower, upper, side):
    width = upper - lower
    return 10 * np.log10(band_power(y, fs, lower + side * width, upper + side * width) /
                         band_power(y, fs, lower, upper))


def exceeding(y, levels):
    p = np.abs(y) ** 2
    return [np.count_nonzero(p > p.mean() * 10 ** (level / 10)) / len(p) for level in levels]


def channel_bins(n, fs, channels):
    """The transform bins inside any of the (centre, width) channels, edges included."""
    freq = np.fft.fftfreq(n, 1 / fs)
    slack = 1e-9 * fs / n
    mask = np.zeros(n, bool)
    for centre, width in channels:
        mask |= (freq >= centre - width / 2 - slack) & (freq <= centre + width / 2 + slack)
    return mask


def fitted_evm_percent(x, y, mask):
    """RMS EVM in % of y against x over the transform bins of mask, after their best complex gain."""
    X, Y = np.fft.fft(x)[mask], np.fft.fft(y)[mask]
    g = np.vdot(X, Y) / np.vdot(X, X).real
    return 100 * np.linalg.norm(Y - g * X) / np.linalg.norm(g * X)


def tool(*args):
    """(exit status, the JSON reply or {}, standard error) of the built tool with --json."""
    run = subprocess.run([built("OSKEL_TOOL"), *map(str, args), "--json"], capture_output=True, text=True)
    return run.returncode, json.loads(run.stdout) if run.stdout.strip() else {}, run.stderr


def check_reported(results, x, y, fs):
    """Every figure the tool's JSON gives for the output equals the file's."""
    assert results["ccdf"]["output_papr_db"] == pytest.approx(papr_db(y), abs=0.05)
    assert results["ccdf"]["input_papr_db"] == pytest.approx(papr_db(x), abs=0.05)
    table = results["ccdf"]["exceeding_probability"]
    for level, expected in zip(LEVELS, exceeding(y, LEVELS)):
        assert table[str(level)]["output"] == pytest.approx(expected, abs=1e-12)
    assert "as written" in results["measured_on"]
    quality = results["quality"]
    assert quality["evm"]["rms_percent"] == pytest.approx(evm_percent(x, y), abs=0.05)
    channels = [(c["centre_hz"], c["width_hz"]) for c in quality["channels"]]
    if quality.get("in_band_evm_percent") is not None:
        assert quality["in_band_evm_percent"] == pytest.approx(
            fitted_evm_percent(x, y, channel_bins(len(x), fs, channels)), abs=0.05)
    for channel, (centre, width) in zip(quality["channels"], channels):
        if channel.get("evm_percent") is not None:
            assert channel["evm_percent"] == pytest.approx(
                fitted_evm_percent(x, y, channel_bins(len(x), fs, [(centre, width)])), abs=0.05)
        for adjacent in channel["adjacent"]:
            check_aclr(adjacent["output_dbc"], adjacent["offset_hz"], adjacent["coverage"], y, fs, centre, width)


def check_aclr(reported, offset, coverage, y, fs, centre, width):
    """An adjacent channel's ACLR wholly inside the band against numpy's; below -150 dBc both are noise."""
    side = round(offset / width)
    if reported is None or coverage < 1.0:
        return
    expected = aclr_dbc(y, fs, centre - width / 2, centre + width / 2, side)
    if expected < -150:
        assert reported < -150
    else:
        assert reported == pytest.approx(expected, abs=0.05)
