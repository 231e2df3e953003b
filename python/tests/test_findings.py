"""A waveform a person brings, through the built tool and through Python: what
is written or returned is what is reported, and nothing exits 0 with a
result that was not asked for.

One row per way a person meets each behaviour; every figure is recomputed
here with numpy from the written file's bytes (or the returned array), never
taken from the module's own measures.
"""
import os
import re
import subprocess
import warnings

import numpy as np
import pytest

import oskel
from support import (LEVELS, band_power, built, channel_bins, check_aclr, check_reported, evm_percent, exceeding,
                     fitted_evm_percent, papr_db, read_file, tagged_words, tool)

# Off-centre single carrier, 61.44 MHz.
SC_FS, SC_BAND = 61.44e6, (7.3152e6, 16.6848e6)
# NR: 100 MHz at 122.88 MHz. LTE: 4 x 20 MHz, the fourth carrier 10 dB down.
FS = 122.88e6
NR = [(0.0, 100e6)]
LTE = [(c, 20e6) for c in (-30e6, -10e6, 10e6, 30e6)]
LTE_LEVELS_DB = [0.0, 0.0, 0.0, -10.0]
# A 10 ms frame at 245.76 MHz.
FRAME_FS, FRAME_N, FRAME_BAND = 245.76e6, 2457600, (-50e6, 50e6)
PART_N = 65536


def carriers(fs, n, channels, levels_db=None, peak=1.0, seed=11):
    """64-QAM on the bins within 0.45 of each channel's width of its centre, largest component at peak."""
    rng = np.random.default_rng(seed)
    freq = np.fft.fftfreq(n, 1 / fs)
    points = np.arange(-7, 8, 2)
    spectrum = np.zeros(n, complex)
    for (centre, width), level in zip(channels, levels_db or [0.0] * len(channels)):
        used = np.abs(freq - centre) < 0.45 * width
        spectrum[used] = (rng.choice(points, used.sum()) + 1j * rng.choice(points, used.sum())) * 10 ** (level / 20)
    x = np.fft.ifft(spectrum)
    return x * peak / np.max(np.abs(np.r_[x.real, x.imag]))


def sc64(peak=1.0):
    lower, upper = SC_BAND
    return carriers(SC_FS, 4096, [((lower + upper) / 2, (upper - lower) / 0.9)], peak=peak)


def channel_options(channels):
    return [a for c, w in channels for a in ("--channel", f"{c}:{w}")]


def quietly(call, *args, **keywords):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = call(*args, **keywords)
    return out, [str(w.message) for w in caught]


def check_python(result, x, y, fs):
    """Every figure Python's result gives for the returned output equals numpy's of it."""
    assert result.input_papr.complex_envelope == pytest.approx(papr_db(x), abs=0.05)
    assert result.output_papr.complex_envelope == pytest.approx(papr_db(y), abs=0.05)
    for level, (_, out) in result.exceeding_probability.items():
        assert out == pytest.approx(exceeding(y, [level])[0], abs=1e-12)
    if result.quality is None:
        return
    assert result.evm_percent == pytest.approx(evm_percent(x, y), abs=0.05)
    channels = [(c.centre, c.width) for c in result.quality.channels]
    if result.in_band_evm_percent is not None:
        assert result.in_band_evm_percent == pytest.approx(
            fitted_evm_percent(x, y, channel_bins(len(x), fs, channels)), abs=0.05)
    for own, figures, channel in zip(result.channel_evm_percent, result.quality.channels, channels):
        if own is not None:
            assert own == pytest.approx(fitted_evm_percent(x, y, channel_bins(len(x), fs, [channel])), abs=0.05)
        for adjacent in figures.adjacent:
            check_aclr(adjacent.output_dbc, adjacent.offset, adjacent.coverage, y, fs, *channel)


def run_tool(tmp_path, x, output, *options):
    """Saves x as in.npy, runs oskel clip on it; the reply and the written file, which must exist."""
    np.save(tmp_path / "in.npy", x)
    code, reply, stderr = tool("clip", tmp_path / "in.npy", tmp_path / output, *options)
    assert code == 0, stderr
    return reply, read_file(tmp_path / output)


def report_text(tmp_path, *options):
    """The tool's printed report for the same run (standard output, no JSON)."""
    run = subprocess.run([built("OSKEL_TOOL"), "clip", *map(str, options)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return run.stdout


# ---- the band named is the band filtered ------------------------------------------------------


def tool_off_centre_band(tmp_path):
    x = sc64()
    band = ["--fs", SC_FS, "--band-lower", SC_BAND[0], "--band-upper", SC_BAND[1]]
    reply, y = run_tool(tmp_path, x, "out.npy", *band, "--bandwidth-ratio", 13)
    check_reported(reply["results"], x, y, SC_FS)
    assert band_power(y, SC_FS, *SC_BAND) / band_power(y, SC_FS, -SC_FS / 2, SC_FS / 2) > 0.99
    assert papr_db(y) < papr_db(x) - 1.0


def python_off_centre_band(tmp_path):
    x = sc64()
    (y, result), _ = quietly(oskel.clip, x, SC_FS, band=SC_BAND, bandwidth_ratio=13, quality=True)
    check_python(result, x, y, SC_FS)
    assert result.band_centred
    assert band_power(y, SC_FS, *SC_BAND) / band_power(y, SC_FS, -SC_FS / 2, SC_FS / 2) > 0.99
    assert papr_db(y) < papr_db(x) - 1.0


# ---- quantised outputs use their range, and the figures are the file's -------------------


def tool_int16(tmp_path):
    x = carriers(FS, 8192, NR)
    band = ["--fs", FS, "--band-lower", -50e6, "--band-upper", 50e6]
    reply, y = run_tool(tmp_path, x, "out.i16", *band)
    check_reported(reply["results"], x, y, FS)
    assert np.max(np.abs(np.r_[y.real, y.imag])) == np.round(32767 * 10 ** (-1 / 20))
    # The same job unquantised: the integers hold it all but rounding.
    _, exact = run_tool(tmp_path, x, "exact.npy", *band)
    assert evm_percent(exact, y) < 0.01
    assert reply["results"]["quantisation_evm_percent"] == pytest.approx(evm_percent(exact, y), abs=0.005)
    # And converted: the input itself at the int16 range.
    code, reply, stderr = tool("convert", tmp_path / "in.npy", tmp_path / "converted.i16")
    assert code == 0, stderr
    y = read_file(tmp_path / "converted.i16")
    assert np.max(np.abs(np.r_[y.real, y.imag])) == np.round(32767 * 10 ** (-1 / 20))
    assert reply["results"]["quantisation_evm_percent"] == pytest.approx(evm_percent(x, y), abs=0.005)
    assert evm_percent(x, y) < 0.1


def python_int16(tmp_path):
    x = carriers(FS, 8192, NR)
    report, said = quietly(oskel.write_waveform, tmp_path / "out.i16", x)
    y = read_file(tmp_path / "out.i16")
    assert np.max(np.abs(np.r_[y.real, y.imag])) == np.round(32767 * 10 ** (-1 / 20))
    assert report["quantisation_evm_percent"] == pytest.approx(evm_percent(x, y), abs=0.005)
    assert evm_percent(x, y) < 0.1 and said == []


def tool_tagged(tmp_path):
    x = sc64()
    reply, y = run_tool(tmp_path, x, "out.wv", "--fs", SC_FS, "--band-lower", SC_BAND[0], "--band-upper", SC_BAND[1])
    # The leakage too is the 14-bit codes', not the unquantised values'.
    check_reported(reply["results"], x, y, SC_FS)
    assert "14-bit" in reply["results"]["measured_on"]
    assert np.max(np.abs(np.r_[y.real, y.imag])) >= 8190


def python_tagged(tmp_path):
    x = carriers(FS, 8192, NR)
    report, _ = quietly(oskel.write_waveform, tmp_path / "out.wv", x, FS)
    y = read_file(tmp_path / "out.wv")
    assert report["quantisation_evm_percent"] == pytest.approx(evm_percent(x, y), abs=0.005)


# ---- a target is met or the miss is stated -----------------------------------------------------


def tool_target(tmp_path):
    x = carriers(FS, 8192, NR)
    for target in (papr_db(x) - 2.0, 0.5):
        reply, y = run_tool(tmp_path, x, "out.npy", "--fs", FS, "--method", "iterative", *channel_options(NR),
                            "--target-papr", target)
        check_reported(reply["results"], x, y, FS)
        iterative = reply["results"]["iterative"]
        assert iterative["target_distance_db"] == pytest.approx(papr_db(y) - target, abs=0.05)
        met = bool(papr_db(y) <= target + 0.02)
        assert iterative["target_met"] is met
        if target > 0.5:
            assert met and papr_db(y) >= target - 0.02
        else:
            assert not met and any("missed" in w for w in reply["warnings"])
        text = report_text(tmp_path, tmp_path / "in.npy", tmp_path / "again.npy", "--fs", FS, "--method", "iterative",
                           *channel_options(NR), "--target-papr", target)
        assert f"target PAPR {target:.2f} dB, {'met' if met else 'MISSED'}" in text


def python_target(tmp_path):
    x = carriers(FS, 8192, NR)
    for target in (papr_db(x) - 2.0, 0.5):
        (y, result), said = quietly(oskel.clip, x, FS, method="iterative", channels=NR, target_papr_db=target)
        check_python(result, x, y, FS)
        report = result.iterative
        assert report.target_distance_db == pytest.approx(papr_db(y) - target, abs=1e-9)
        assert report.target_met is bool(papr_db(y) <= target + 0.02)
        if target > 0.5:
            assert report.target_met and papr_db(y) >= target - 0.02 and said == []
        else:
            assert not report.target_met and any("missed" in w for w in said)


# ---- each channel's own EVM decides the limit ----------------------------------------------------


def tool_weak_carrier(tmp_path):
    x = carriers(FS, 8192, LTE, LTE_LEVELS_DB)
    options = ["--fs", FS, "--method", "iterative", *channel_options(LTE), "--clip-level", 8, "--iterations", 10,
               "--max-evm", 3]
    reply, y = run_tool(tmp_path, x, "out.npy", *options)
    check_reported(reply["results"], x, y, FS)
    own = [fitted_evm_percent(x, y, channel_bins(len(x), FS, [c])) for c in LTE]
    assert max(own) <= 3.0 + 1e-6 and papr_db(y) < papr_db(x) - 1.0
    # The weak carrier's own EVM, which the figure over all channels hides, is the worst.
    assert own[3] == max(own) and own[3] > reply["results"]["quality"]["in_band_evm_percent"]
    text = report_text(tmp_path, tmp_path / "in.npy", tmp_path / "again.npy", *options)
    assert "EVM, worst channel" in text
    for number, (centre, width) in enumerate(LTE, start=1):
        assert f"channel {number}: centre {centre / 1e6:.3f} MHz, width {width / 1e6:.3f} MHz\n" in text


def python_weak_carrier(tmp_path):
    x = carriers(FS, 8192, LTE, LTE_LEVELS_DB)
    (y, result), _ = quietly(oskel.clip, x, FS, method="iterative", channels=LTE, clip_level_db=8.0, iterations=10,
                             max_evm_percent=3.0, quality=True)
    check_python(result, x, y, FS)
    own = [fitted_evm_percent(x, y, channel_bins(len(x), FS, [c])) for c in LTE]
    assert max(own) <= 3.0 + 1e-6 and papr_db(y) < papr_db(x) - 1.0
    assert result.worst_channel_evm_percent == pytest.approx(max(own), abs=0.05)


# ---- the raw job's figures and the CCDF are the output's -----------------------------------------


def tool_raw(tmp_path):
    x = sc64(peak=0.01)
    band = ["--fs", SC_FS, "--band-lower", SC_BAND[0], "--band-upper", SC_BAND[1]]
    reply, y = run_tool(tmp_path, x, "out.txt", *band, "--raw")
    check_reported(reply["results"], x, y, SC_FS)
    text = report_text(tmp_path, tmp_path / "in.npy", tmp_path / "again.txt", *band, "--raw")
    shown = float(re.search(r"\n  output +(-?[\d.]+) dB", text).group(1))
    assert shown == pytest.approx(papr_db(y), abs=0.005)


def python_raw(tmp_path):
    x = sc64(peak=0.01)
    (y, result), _ = quietly(oskel.clip, x, SC_FS, band=SC_BAND, raw=True)
    check_python(result, x, y, SC_FS)


def tool_ccdf(tmp_path):
    x = carriers(FS, 8192, NR)
    options = ["--fs", FS, "--band-lower", -50e6, "--band-upper", 50e6]
    reply, y = run_tool(tmp_path, x, "out.npy", *options)
    check_reported(reply["results"], x, y, FS)
    # The printed table: the exact shares, to the three digits printed.
    text = report_text(tmp_path, tmp_path / "in.npy", tmp_path / "again.npy", *options)
    rows = re.findall(r"\n +(\d+) dB +([\d.e+-]+) +([\d.e+-]+)", text)
    assert [int(level) for level, _, _ in rows] == LEVELS
    for (level, shown_in, shown_out), expected_in, expected_out in zip(rows, exceeding(x, LEVELS),
                                                                      exceeding(y, LEVELS)):
        assert float(shown_in) == pytest.approx(expected_in, rel=5e-3, abs=1e-12)
        assert float(shown_out) == pytest.approx(expected_out, rel=5e-3, abs=1e-12)
    curve = reply["results"]["ccdf"]["output_curve"]
    levels, probability = (curve["level_db"], curve["probability"]) if isinstance(curve, dict) else zip(*curve)
    assert max(probability) <= 1.0
    assert list(probability) == pytest.approx(exceeding(y, list(levels)), abs=1e-12)


def python_ccdf(tmp_path):
    x = carriers(FS, 8192, NR)
    (y, result), _ = quietly(oskel.clip, x, FS, band=(-50e6, 50e6))
    check_python(result, x, y, FS)
    levels, probability = result.output_ccdf_curve
    assert probability.max() <= 1.0
    assert probability == pytest.approx(exceeding(y, levels), abs=1e-12)


# ---- nothing lost ------------------------------------------------------------------------------------


def tool_nothing_lost(tmp_path):
    x = carriers(FS, 8192, NR)
    np.savetxt(tmp_path / "a.csv", np.c_[x.real, x.imag], delimiter=",")
    before = (tmp_path / "a.csv").read_bytes()
    os.symlink(tmp_path / "a.csv", tmp_path / "link.csv")
    band = ["--fs", FS, "--band-lower", -50e6, "--band-upper", 50e6]
    for output in ("a.csv", "link.csv"):
        code, reply, _ = tool("clip", tmp_path / "a.csv", tmp_path / output, *band)
        assert code == 2 and "--in-place" in reply["error"]["message"]
        assert (tmp_path / "a.csv").read_bytes() == before
    code, _, stderr = tool("clip", tmp_path / "a.csv", tmp_path / "a.csv", *band, "--in-place")
    assert code == 0, stderr
    assert papr_db(read_file(tmp_path / "a.csv")) < papr_db(x) - 1.0
    # Tagged to tagged, twice: the same codes and marker tags.
    code, _, stderr = tool("convert", tmp_path / "a.csv", tmp_path / "x.wv", "--fs", FS, "--marker1", "pos",
                           "--marker1-segments", 100, 200)
    assert code == 0, stderr
    for source, target in (("x.wv", "y.wv"), ("y.wv", "z.wv")):
        code, _, stderr = tool("convert", tmp_path / source, tmp_path / target)
        assert code == 0, stderr
    assert np.array_equal(tagged_words(tmp_path / "z.wv"), tagged_words(tmp_path / "x.wv"))
    marker = re.compile(rb"\{MARKER1:[^}]*\}")
    assert marker.findall((tmp_path / "z.wv").read_bytes()) == marker.findall((tmp_path / "x.wv").read_bytes()) != []


def python_nothing_lost(tmp_path):
    x = carriers(FS, 8192, NR)
    oskel.write_waveform(tmp_path / "x.wv", x, FS, markers=[("positive", 100, 200)])
    first = read_file(tmp_path / "x.wv")
    values, tags = oskel.read_waveform(tmp_path / "x.wv")
    # Centred on the quantiser's zero: each value is its code less 8191.
    assert np.array_equal(values, first)
    assert "MARKER1" in tags
    # Written and read again and again, the waveform gains no offset.
    path = tmp_path / "x.wv"
    for k in range(3):
        values, _ = oskel.read_waveform(path)
        path = tmp_path / f"pass{k}.wv"
        oskel.write_waveform(path, values, FS)
    again = read_file(path)
    assert abs(np.mean(again - first)) < 0.01 and np.max(np.abs(again - first)) <= 1


# ---- a 10 ms frame at 245.76 MHz --------------------------------------------------------------------


@pytest.fixture(scope="module")
def frame():
    return carriers(FRAME_FS, FRAME_N, [(0.0, 100e6)], seed=5)


def tool_frame(tmp_path, x):
    band = ["--fs", FRAME_FS, "--band-lower", FRAME_BAND[0], "--band-upper", FRAME_BAND[1]]
    np.save(tmp_path / "in.npy", x)
    code, reply, _ = tool("clip", tmp_path / "in.npy", tmp_path / "out.f32", *band)
    assert code == 2 and not (tmp_path / "out.f32").exists()
    assert "--high-rate" in reply["error"]["message"] and "iterative method" in reply["error"]["message"]
    # The single pass's bound is the rate, not the length: a part of the frame shows it.
    np.save(tmp_path / "part.npy", x[:PART_N])
    for source, options in (("part.npy", ["--high-rate"]),
                            ("in.npy", ["--method", "iterative", "--iterations", 2, "--channel", "0:100e6"])):
        given = np.load(tmp_path / source)
        code, reply, stderr = tool("clip", tmp_path / source, tmp_path / "out.f32", *band, *options)
        assert code == 0, stderr
        y = read_file(tmp_path / "out.f32")
        assert len(y) == len(given)
        assert reply["results"]["ccdf"]["output_papr_db"] == pytest.approx(papr_db(y), abs=0.05)
        assert reply["results"]["quality"]["evm"]["rms_percent"] == pytest.approx(evm_percent(given, y), abs=0.05)
        assert papr_db(y) < papr_db(given) - 1.0


def python_frame(tmp_path, x):
    with pytest.raises(ValueError, match="high_rate.*iterative method"):
        oskel.clip(x[:8192], FRAME_FS, band=FRAME_BAND)
    with pytest.raises(ValueError, match="high_rate: goes with the single pass only"):
        oskel.clip(x[:8192], FRAME_FS, band=FRAME_BAND, method="iterative", high_rate=True)
    for part, keywords in ((x[:PART_N], dict(high_rate=True)), (x, dict(method="iterative", iterations=2))):
        (y, result), _ = quietly(oskel.clip, part, FRAME_FS, band=FRAME_BAND, **keywords)
        assert len(y) == len(part)
        check_python(result, part, y, FRAME_FS)
        assert papr_db(y) < papr_db(part) - 1.0


# ---- the settings each method takes, the figures shown, a file that is not tagged ----------


# The settings of the reducers, and which methods take them.
ITERATIVE_ONLY = [("--target-papr", 7, "target_papr_db", "the iterative method only"),
                  ("--max-evm", 3, "max_evm_percent", "the iterative and budget methods only"),
                  ("--clip-level", 6, "clip_level_db", "the iterative method only"),
                  ("--iterations", 4, "iterations", "the iterative and budget methods only")]


def tool_iterative_flags(tmp_path):
    np.save(tmp_path / "in.npy", carriers(FS, 2048, NR))
    for option, value, _, methods in ITERATIVE_ONLY:
        code, reply, _ = tool("clip", tmp_path / "in.npy", tmp_path / "out.npy", "--fs", FS, "--band-lower", -50e6,
                              "--band-upper", 50e6, option, value)
        assert code == 2 and f"{option}: goes with {methods}" in reply["error"]["message"]
        assert not (tmp_path / "out.npy").exists()


def python_iterative_flags(tmp_path):
    x = carriers(FS, 2048, NR)
    for _, value, keyword, methods in ITERATIVE_ONLY:
        with pytest.raises(ValueError, match=f"{keyword}: goes with {methods}"):
            oskel.clip(x, FS, band=(-50e6, 50e6), **{keyword: value})


def tool_in_channel_evm(tmp_path):
    x = carriers(FS, 8192, NR)
    reply, y = run_tool(tmp_path, x, "out.npy", "--fs", FS, "--band-lower", -50e6, "--band-upper", 50e6)
    check_reported(reply["results"], x, y, FS)
    expected = fitted_evm_percent(x, y, channel_bins(len(x), FS, NR))
    assert reply["results"]["quality"]["in_band_evm_percent"] == pytest.approx(expected, abs=0.05)


def python_in_channel_evm(tmp_path):
    x = carriers(FS, 8192, NR)
    (y, result), _ = quietly(oskel.clip, x, FS, band=(-50e6, 50e6), quality=True)
    check_python(result, x, y, FS)
    expected = fitted_evm_percent(x, y, channel_bins(len(x), FS, NR))
    assert result.in_band_evm_percent == pytest.approx(expected, abs=0.05)
    assert result.in_band_evm_percent != pytest.approx(result.evm_percent, abs=0.05)
    assert "EVM in the channels" in repr(result)


def best_fit_checks(x, y, target_met, distance, limit):
    """A target beyond the EVM limit: the best clip within the limit, and the miss stated."""
    own = [fitted_evm_percent(x, y, channel_bins(len(x), FS, [c])) for c in NR]
    assert max(own) <= limit + 1e-6
    assert max(own) > 0.8 * limit  # the limit is spent, not left over
    assert papr_db(y) < papr_db(x) - 1.0
    assert target_met is False and distance == pytest.approx(papr_db(y) - 6.0, abs=0.05)


def tool_target_and_limit(tmp_path):
    x = carriers(FS, 8192, NR)
    reply, y = run_tool(tmp_path, x, "out.npy", "--fs", FS, "--method", "iterative", *channel_options(NR),
                        "--target-papr", 6, "--max-evm", 3)
    check_reported(reply["results"], x, y, FS)
    iterative = reply["results"]["iterative"]
    best_fit_checks(x, y, iterative["target_met"], iterative["target_distance_db"], 3.0)
    assert any("EVM limit" in w for w in reply["warnings"])


def python_target_and_limit(tmp_path):
    x = carriers(FS, 8192, NR)
    (y, result), said = quietly(oskel.clip, x, FS, method="iterative", channels=NR, target_papr_db=6.0,
                                max_evm_percent=3.0)
    check_python(result, x, y, FS)
    best_fit_checks(x, y, result.iterative.target_met, result.iterative.target_distance_db, 3.0)
    assert any("EVM limit" in w for w in said)


def tool_check_excerpt(tmp_path):
    np.save(tmp_path / "file.npy", carriers(FS, 32768, NR))
    run = subprocess.run([built("OSKEL_TOOL"), "check", str(tmp_path / "file.npy")], capture_output=True)
    assert run.returncode == 1
    said = run.stdout + run.stderr
    assert len(said) < 1024
    assert all(byte in b"\n" or 0x20 <= byte < 0x7F for byte in said)


def tool_no_noise_figures(tmp_path):
    # A target the input already meets: the output is the input, EVM 0 and no leakage.
    x = carriers(FS, 8192, NR)
    options = ["--fs", FS, "--method", "iterative", *channel_options(NR), "--target-papr", 30]
    reply, y = run_tool(tmp_path, x, "out.npy", *options)
    check_reported(reply["results"], x, y, FS)
    assert np.array_equal(y, x)
    text = report_text(tmp_path, tmp_path / "in.npy", tmp_path / "again.npy", *options)
    assert "below -150" in text
    figures = [float(f) for f in re.findall(r"-\d+\.\d+(?= dB)|-\d+\.\d+(?=;| ->|\n)", text)]
    assert figures == [] or min(figures) >= -150
    assert "(0.0 dB)" not in text


CASES = [
    ("off-centre band, given ratio", "tool", tool_off_centre_band),
    ("off-centre band, given ratio", "python", python_off_centre_band),
    ("int16 of a normalised waveform", "tool", tool_int16),
    ("int16 of a normalised waveform", "python", python_int16),
    ("tagged figures are the 14-bit file's", "tool", tool_tagged),
    ("tagged figures are the 14-bit file's", "python", python_tagged),
    ("target met or stated", "tool", tool_target),
    ("target met or stated", "python", python_target),
    ("a weak carrier's own EVM", "tool", tool_weak_carrier),
    ("a weak carrier's own EVM", "python", python_weak_carrier),
    ("raw job on a small input", "tool", tool_raw),
    ("raw job on a small input", "python", python_raw),
    ("exact CCDF", "tool", tool_ccdf),
    ("exact CCDF", "python", python_ccdf),
    ("same file and tagged to tagged", "tool", tool_nothing_lost),
    ("tagged values centred, no offset", "python", python_nothing_lost),
    ("iterative flags with the single pass", "tool", tool_iterative_flags),
    ("iterative flags with the single pass", "python", python_iterative_flags),
    ("EVM in the channels", "tool", tool_in_channel_evm),
    ("EVM in the channels", "python", python_in_channel_evm),
    ("target and EVM limit: best clip that fits", "tool", tool_target_and_limit),
    ("target and EVM limit: best clip that fits", "python", python_target_and_limit),
    ("check of a file that is not tagged", "tool", tool_check_excerpt),
    ("no noise figures in the report", "tool", tool_no_noise_figures),
]


@pytest.mark.parametrize("name,face,case", CASES, ids=[f"{n} ({f})" for n, f, _ in CASES])
def test_each_case_gives_what_was_asked_and_reports_what_was_written(tmp_path, name, face, case):
    case(tmp_path)


@pytest.mark.parametrize("face,case", [("tool", tool_frame), ("python", python_frame)])
def test_a_ten_millisecond_frame_at_245_mhz_runs_both_ways(tmp_path, frame, face, case):
    case(tmp_path, frame)
