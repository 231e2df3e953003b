"""What the tool and the module report about an output is what its file holds.

Every figure is recomputed here with numpy from the bytes of the written
file, never from the module's own arrays: PAPR, EVM against the input,
adjacent-channel leakage, the power left in the band and the CCDF table.
"""
import warnings

import numpy as np
import pytest

import oskel
from support import LEVELS, aclr_dbc, band_power, check_reported, evm_percent, exceeding, papr_db, read_file, tool

FS = 61.44e6
N = 4096
# An occupied band away from 0 Hz: a given bandwidth ratio must still filter it.
LOWER, UPPER = 7.3152e6, 16.6848e6


def qam_ofdm(lower, upper, peak=1.0, seed=7):
    """64-QAM subcarriers filling lower ... upper, scaled to a largest component of peak."""
    rng = np.random.default_rng(seed)
    freq = np.fft.fftfreq(N, 1 / FS)
    used = (freq > lower + 0.1e6) & (freq < upper - 0.1e6)
    points = np.arange(-7, 8, 2)
    spectrum = np.zeros(N, complex)
    spectrum[used] = rng.choice(points, used.sum()) + 1j * rng.choice(points, used.sum())
    x = np.fft.ifft(spectrum)
    return x * peak / np.max(np.abs(np.r_[x.real, x.imag]))


# ---- the tool ----------------------------------------------------------------------------------

BAND = ["--fs", FS, "--band-lower", LOWER, "--band-upper", UPPER]

# (name, input peak, output file, options, what else the file must show)
TOOL_CASES = [
    ("off-centre band, given ratio", 1.0, "out.npy", ["--bandwidth-ratio", 13], "band kept"),
    ("off-centre band, derived ratio", 1.0, "out.npy", [], "band kept"),
    ("int16 of a normalised waveform", 1.0, "out.i16", [], "int16 full scale"),
    ("int16 with a stated back-off", 1.0, "out.i16", ["--backoff", 6], "int16 6 dB"),
    ("tagged 14-bit codes", 1.0, "out.wv", [], "tagged full scale"),
    ("raw job on a small input", 0.01, "out.txt", ["--raw"], None),
    ("text at a large level", 5000.0, "out.txt", [], "band kept"),
]


@pytest.mark.parametrize("name,peak,output,options,shows", TOOL_CASES, ids=[c[0] for c in TOOL_CASES])
def test_the_tool_reports_what_its_file_holds(tmp_path, name, peak, output, options, shows):
    x = qam_ofdm(LOWER, UPPER, peak)
    source = tmp_path / "in.npy"
    np.save(source, x)
    status, reply, stderr = tool("clip", source, tmp_path / output, *BAND, *options)
    assert status == 0, stderr
    y = read_file(tmp_path / output)
    check_reported(reply["results"], x, y, FS)
    if shows == "band kept":
        assert band_power(y, FS, LOWER, UPPER) / band_power(y, FS, -FS / 2, FS / 2) > 0.99
        assert papr_db(y) < papr_db(x) - 1.0
    elif shows == "int16 full scale":
        largest = np.max(np.abs(np.r_[y.real, y.imag]))
        assert largest == np.round(32767 * 10 ** (-1 / 20))
        gain = reply["results"]["int16_gain"]
        assert gain * np.max(np.abs(np.r_[read_back_values(tmp_path, x, options)])) == pytest.approx(largest, abs=0.5)
    elif shows == "int16 6 dB":
        assert np.max(np.abs(np.r_[y.real, y.imag])) == np.round(32767 * 10 ** (-6 / 20))
    elif shows == "tagged full scale":
        assert np.max(np.abs(np.r_[y.real, y.imag])) >= 8190


def read_back_values(tmp_path, x, options):
    """The same job written as complex128: the values before int16 rounding."""
    exact = tmp_path / "exact.npy"
    status, _, stderr = tool("clip", tmp_path / "in.npy", exact, *BAND, *options)
    assert status == 0, stderr
    y = np.load(exact)
    return np.r_[y.real, y.imag]


def test_a_given_ratio_without_centring_is_said_to_miss_the_band(tmp_path):
    x = qam_ofdm(LOWER, UPPER)
    np.save(tmp_path / "in.npy", x)
    status, reply, stderr = tool("clip", tmp_path / "in.npy", tmp_path / "out.npy", *BAND, "--bandwidth-ratio", 13,
                                 "--raw")
    assert status == 0
    assert reply["results"]["band_centred"] is False
    assert any("not centred for the filter" in w for w in reply["warnings"])
    # What the file holds is still what is reported.
    check_reported(reply["results"], x, read_file(tmp_path / "out.npy"), FS)


# (options, input peak, exit status, words on standard error)
KEEP_LEVEL_CASES = [
    (["--keep-level"], 1.0, 0, "span 2 bits"),
    (["--keep-level"], 1e6, 1, "does not fit a 16-bit integer"),
    (["--keep-level"], 100.0, 0, "% EVM"),
    ([], 1.0, 0, None),
]


@pytest.mark.parametrize("command", ["clip", "convert"])
@pytest.mark.parametrize("options,peak,status,words", KEEP_LEVEL_CASES)
def test_an_int16_output_at_its_own_level_is_refused_or_said_to_lose_bits(tmp_path, command, options, peak, status,
                                                                         words):
    x = qam_ofdm(LOWER, UPPER, peak)
    np.save(tmp_path / "in.npy", x)
    extra = BAND if command == "clip" else []
    code, reply, stderr = tool(command, tmp_path / "in.npy", tmp_path / "out.i16", *extra, *options)
    assert code == status, stderr
    said = " ".join(reply.get("warnings", [])) + " " + ((reply.get("error") or {}).get("message") or "")
    if words is None:
        assert "EVM" not in said and "bits" not in said
    else:
        assert words in said
    if code == 0 and command == "convert":
        # The values written are the input's: the quantisation's cost is the file's EVM against them.
        y = read_file(tmp_path / "out.i16")
        assert reply["results"]["quantisation_evm_percent"] == pytest.approx(evm_percent(x, y), abs=0.005)


def test_keep_level_belongs_to_int16_outputs(tmp_path):
    np.save(tmp_path / "in.npy", qam_ofdm(LOWER, UPPER))
    code, reply, _ = tool("convert", tmp_path / "in.npy", tmp_path / "out.npy", "--keep-level")
    assert code != 0
    assert "int16" in reply["error"]["message"]


# ---- Python ------------------------------------------------------------------------------------


def test_python_filters_the_band_it_is_given_with_a_given_ratio():
    x = qam_ofdm(LOWER, UPPER)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        y, result = oskel.clip(x, FS, band=(LOWER, UPPER), bandwidth_ratio=13)
    assert result.band_centred and result.bandwidth_ratio == 13
    assert band_power(y, FS, LOWER, UPPER) / band_power(y, FS, -FS / 2, FS / 2) > 0.99
    with pytest.warns(Warning, match="not centred for the filter"):
        _, raw = oskel.clip(x, FS, band=(LOWER, UPPER), bandwidth_ratio=13, raw=True)
    assert not raw.band_centred


def test_python_counts_the_ccdf_of_what_it_returns():
    x = qam_ofdm(LOWER, UPPER)
    y, result = oskel.clip(x, FS, band=(LOWER, UPPER))
    table = result.exceeding_probability
    assert sorted(table) == LEVELS
    for level, expected_in, expected_out in zip(LEVELS, exceeding(x, LEVELS), exceeding(y, LEVELS)):
        assert table[level] == pytest.approx((expected_in, expected_out), abs=1e-12)
    levels, probability = result.output_ccdf_curve
    assert probability[0] <= 1.0 and probability[-1] == 0.0
    assert probability == pytest.approx(exceeding(y, levels), abs=1e-12)


# (keywords, input peak, exit: "ok" or the error's words, warning words)
WRITE_CASES = [
    ({}, 1.0, "ok", None),
    ({"backoff_db": 3.0}, 1.0, "ok", None),
    ({"keep_level": True}, 1.0, "ok", "span 2 bits"),
    ({"keep_level": True}, 1e6, "does not fit a 16-bit integer", None),
]


@pytest.mark.parametrize("keywords,peak,outcome,warned", WRITE_CASES)
def test_python_writes_int16_at_its_range_and_reports_the_gain(tmp_path, keywords, peak, outcome, warned):
    x = qam_ofdm(LOWER, UPPER, peak)
    path = tmp_path / "out.i16"
    if outcome != "ok":
        with pytest.raises(ValueError, match=outcome):
            oskel.write_waveform(path, x, **keywords)
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        report = oskel.write_waveform(path, x, **keywords)
    said = " ".join(str(w.message) for w in caught)
    y = read_file(path)
    assert report["quantisation_evm_percent"] == pytest.approx(evm_percent(x, y), abs=0.005)
    if warned:
        assert warned in said and "% EVM" in said
    else:
        backoff = keywords.get("backoff_db", 1.0)
        assert np.max(np.abs(np.r_[y.real, y.imag])) == np.round(32767 * 10 ** (-backoff / 20))
        assert report["int16_gain"] == pytest.approx(np.round(32767 * 10 ** (-backoff / 20)), rel=1e-4)
        assert evm_percent(x, y) < 0.1 and said == ""
