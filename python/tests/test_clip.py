"""oskel.clip, ccdf and papr: the export's job bit for bit on the same
samples, the level normalisation, the forms of the input and output, the
iterative method, and errors in words."""
import concurrent.futures
import json
import re
import subprocess
import warnings

import numpy as np
import pytest

import oskel
from support import built, export_clip, ofdm_waveform, text_lines

SPACING = 15e3


@pytest.fixture(scope="module")
def wave():
    x, bins = ofdm_waveform()
    # At the 14-bit scale the tagged files carry, where the job is meant to work.
    return x * (8191 / np.max(np.abs(np.concatenate([x.real, x.imag])))), bins * SPACING


# (ratio, mode, band, bandwidth_ratio, if_freq)
EXPORT_JOBS = [
    (0.8, 1, (-300e3, 300e3), 0, None),
    (0.7, 1, (-300e3, 300e3), 0, None),
    (1.0, 1, (-300e3, 300e3), 0, None),
    (0.8, 1, (100e3, 700e3), 0, None),  # off centre: moved to 0 Hz around the engine
    (0.9, 1, (0.0, 0.0), 8, None),
    (0.75, 0, (0.0, 0.0), 0, None),
    (0.8, 1, (-300e3, 300e3), 0, 500e3),  # real IF output
]


@pytest.mark.parametrize("ratio,mode,band,bandwidth_ratio,if_freq", EXPORT_JOBS)
def test_raw_job_equals_the_export_on_the_same_file(tmp_path, wave, ratio, mode, band, bandwidth_ratio, if_freq):
    x, fs = wave
    source = tmp_path / "in.txt"
    source.write_text(text_lines(x.real, x.imag))
    # The samples exactly as the export reads them from the file.
    pairs = [line.split(",") for line in source.read_text().splitlines()]
    i = np.array([float(p[0]) for p in pairs])
    q = np.array([float(p[1]) for p in pairs])

    status, record, probability, level_db = export_clip(source, tmp_path / "out.txt", fs, ratio, mode, band,
                                                        bandwidth_ratio, if_freq)
    assert status == 0
    out, result = oskel.clip((i, q), fs, ratio, mode, band if band != (0.0, 0.0) else None, bandwidth_ratio,
                             if_freq, raw=True)
    assert result.status == 0
    assert result.bandwidth_ratio == record.Bandwidth_Ratio
    assert (result.input_gain, result.output_gain) == (1.0, 1.0)
    # The CCDF the export hands its host, bit for bit.
    assert result.output_ccdf.probability.tobytes() == probability.tobytes()
    assert result.output_ccdf.level_db.tobytes() == level_db.tobytes()
    # The samples, through the export's own text format.
    if if_freq is None:
        out_i, out_q = out
        # oskel.ccdf measures as the export does.
        level, measured = oskel.ccdf(out)
        assert measured.tobytes() == probability.tobytes() and level.tobytes() == level_db.tobytes()
    else:
        out_i, out_q = out, np.zeros_like(out)
    assert text_lines(out_i, out_q) == (tmp_path / "out.txt").read_text()


def without_date(data):
    """A tagged file with its DATE tag's value blanked: it names the second of writing."""
    return re.sub(rb"\{DATE:[^}]*\}", b"{DATE:}", data)


@pytest.mark.parametrize("ratio,markers", [(0.8, None), (0.7, [("positive", 100, 300), ("negative", 0, 50)])])
def test_tagged_job_of_a_python_file_equals_the_export_byte_for_byte(tmp_path, wave, ratio, markers):
    x, fs = wave
    source, exported, written = tmp_path / "in.wv", tmp_path / "export.wv", tmp_path / "python.wv"
    oskel.write_waveform(source, x, fs)
    status, record, _, _ = export_clip(source, exported, fs, ratio, 1, (-300e3, 300e3), input_format=0,
                                       output_format=0, markers=markers)
    assert status == 0
    samples, tags = oskel.read_waveform(source)
    assert float(tags["SAMPLINGFREQ"]) == fs
    # The export reads each code less 8192, one below the module's reading
    # (less 8191, the code of 0.0).
    samples = samples - (1 + 1j)
    out, _ = oskel.clip(samples, fs, ratio, band=(-300e3, 300e3), raw=True)
    oskel.write_waveform(written, out, fs, markers=markers)
    assert without_date(written.read_bytes()) == without_date(exported.read_bytes())
    # The PAPR the export writes into the file is oskel.papr of the output.
    papr = oskel.papr(out)
    stated = oskel.read_waveform(exported)[1]["PAPR"]
    assert stated == "%f;%f;%f" % (papr.complex_envelope, papr.in_phase, papr.quadrature)


def test_complex_input_gives_the_pair_inputs_result_as_complex(wave):
    x, fs = wave
    out, result = oskel.clip(x, fs, 0.8, band=(-300e3, 300e3))
    (i, q), pair_result = oskel.clip((x.real.copy(), x.imag.copy()), fs, 0.8, band=(-300e3, 300e3))
    assert out.dtype == np.complex128
    assert i.dtype == np.float64 and q.dtype == np.float64
    assert np.array_equal(out, i + 1j * q)
    assert result.output_ccdf.probability.tobytes() == pair_result.output_ccdf.probability.tobytes()
    out64, _ = oskel.clip(x.astype(np.complex64), fs, 0.8, band=(-300e3, 300e3))
    assert out64.dtype == np.complex128 and out64.shape == x.shape
    columns, _ = oskel.clip(np.column_stack([x.real, x.imag]), fs, 0.8, band=(-300e3, 300e3))
    assert columns.shape == (len(x), 2) and columns.dtype == np.float64
    assert np.array_equal(columns[:, 0] + 1j * columns[:, 1], out)


def test_normalised_jobs_do_not_depend_on_the_input_level(wave):
    x, fs = wave
    small = x / 8191 * 0.01
    out, result = oskel.clip(small, fs, 0.8, band=(-300e3, 300e3))
    reference, raw_result = oskel.clip(x, fs, 0.8, band=(-300e3, 300e3), raw=True)
    peak = np.max(np.abs(np.concatenate([small.real, small.imag])))
    assert result.input_gain == pytest.approx(8191 / peak, rel=1e-15)
    # The output at the input's RMS level, shaped as the job shapes a 14-bit input.
    assert np.sqrt(np.mean(np.abs(out) ** 2)) == pytest.approx(np.sqrt(np.mean(np.abs(small) ** 2)), rel=1e-12)
    shape = reference / np.sqrt(np.mean(np.abs(reference) ** 2))
    assert np.allclose(out / np.sqrt(np.mean(np.abs(out) ** 2)), shape, rtol=0, atol=1e-9)
    assert result.output_papr.complex_envelope == pytest.approx(raw_result.output_papr.complex_envelope, abs=1e-9)
    assert result.papr_reduction_db > 0.5


def test_statistics_equal_the_jobs(wave):
    x, fs = wave
    _, result = oskel.clip(x, fs, 0.8, band=(-300e3, 300e3), raw=True)
    level, probability = oskel.ccdf(x)
    assert level.tobytes() == result.input_ccdf.level_db.tobytes()
    assert probability.tobytes() == result.input_ccdf.probability.tobytes()
    papr = oskel.papr((x.real.copy(), x.imag.copy()))
    p = np.abs(x) ** 2
    assert papr.complex_envelope == result.input_papr.complex_envelope
    assert papr.complex_envelope == pytest.approx(10 * np.log10(p.max() / p.mean()), abs=1e-9)
    assert papr.in_phase == pytest.approx(10 * np.log10(np.max(x.real**2) / np.mean(x.real**2)), abs=1e-9)
    assert len(level) == oskel.CCDF_BINS
    assert not oskel.ccdf(np.zeros(100, complex)).valid


def test_quality_figures_of_the_output(wave):
    x, fs = wave
    out, result = oskel.clip(x, fs, 0.7, band=(-300e3, 300e3), quality=True)
    assert result.quality is not None
    fitted = np.vdot(x, out) / np.vdot(x, x)
    evm = 100 * np.sqrt(np.mean(np.abs(out - fitted * x) ** 2) / np.mean(np.abs(fitted * x) ** 2))
    assert result.evm_percent == pytest.approx(evm, rel=1e-9)
    assert result.aclr_dbc == result.quality.worst_output_aclr_dbc
    channel = result.quality.channels[0]
    assert (channel.centre, channel.width) == (0.0, 600e3)
    _, plain = oskel.clip(x, fs, 0.7, band=(-300e3, 300e3))
    assert plain.quality is None and plain.evm_percent is None
    # Without a band there is no channel: EVM, but no ACLR.
    _, unbanded = oskel.clip(x, fs, 0.7, bandwidth_ratio=8, quality=True)
    assert unbanded.evm_percent > 0 and unbanded.aclr_dbc is None and unbanded.quality.channels == []


def test_iterative_method_reports_its_iterates(wave):
    x, fs = wave
    out, result = oskel.clip(x, fs, method="iterative", band=(-300e3, 300e3), clip_level_db=5.0, iterations=4)
    assert result.method == "iterative"
    report = result.iterative
    assert report.iterations == 4 and report.chosen == 4 and report.stop == "iterations"
    assert len(report.papr_db) == 4 and len(report.evm_percent) == 4
    p = np.abs(out) ** 2
    assert report.papr_db[-1] == pytest.approx(10 * np.log10(p.max() / p.mean()), abs=1e-9)
    assert result.output_papr.complex_envelope < result.input_papr.complex_envelope
    _, target = oskel.clip(x, fs, method="iterative", band=(-300e3, 300e3), target_papr_db=1e3)
    assert target.iterative.stop == "target_met" and target.iterative.chosen == 0


def test_threads_give_the_results_of_one_thread(wave):
    x, fs = wave
    settings = [(0.7, (-300e3, 300e3)), (0.8, (-300e3, 300e3)), (0.9, (100e3, 700e3)), (1.0, (-200e3, 200e3))]
    alone = [oskel.clip(x, fs, r, band=b)[0] for r, b in settings] * 2
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda s: oskel.clip(x, fs, s[0], band=s[1])[0], settings * 2))
    for a, b in zip(alone, together):
        assert np.array_equal(a, b)


def test_any_thread_count_writes_the_same_files(wave, tmp_path):
    x, fs = wave
    # Long enough for every pass of the job to be split over 8 threads.
    long = np.tile(x, 300000 // len(x) + 1)
    first = None
    for threads in range(1, 9):
        out, _ = oskel.clip(long, fs, 0.75, band=(100e3, 700e3), threads=threads)
        tagged, text = tmp_path / "out.wv", tmp_path / "out.txt"
        oskel.write_waveform(str(tagged), out, fs=fs)
        oskel.write_waveform(str(text), out)
        files = (without_date(tagged.read_bytes()), text.read_bytes())
        if first is None:
            first = files
        else:
            assert files == first, f"{threads} threads"
    # The default is the tool's: the processors available, at most 8.
    default, _ = oskel.clip(long[:5000], fs, 0.75, band=(100e3, 700e3))
    one, _ = oskel.clip(long[:5000], fs, 0.75, band=(100e3, 700e3), threads=1)
    assert np.array_equal(default, one)
    for bad in (0, 65):
        with pytest.raises(ValueError, match="threads must lie between 1 and 64"):
            oskel.clip(long[:1000], fs, band=(100e3, 700e3), threads=bad)


BAD_JOBS = [
    (dict(ratio=0.5), ValueError, "clip ratio must lie between 0.7 and 1.0"),
    (dict(band=None), ValueError, "band, bandwidth_ratio: both band edges are zero"),
    (dict(band=(300e3, -300e3)), ValueError, "lower band edge lies above the upper band edge"),
    (dict(mode=2), ValueError, "clip mode must be 0 (clip) or 1 (filter)"),
    (dict(fs=3e8), ValueError, "sampling frequency is above 200 MHz"),
    (dict(fs=-1.0), ValueError, "sampling frequency must be a positive number of Hz"),
    (dict(ratio=0.5, mode=2), ValueError, "ratio: clip ratio must lie between 0.7 and 1.0; mode: clip mode must be 0"),
    (dict(if_freq=5e6), ValueError, "beyond half the sampling frequency"),
    (dict(iq=np.zeros(50, complex)), RuntimeError, "too short"),
    (dict(iq=np.full(200, np.nan + 0j)), RuntimeError, "NaN or infinite"),
    (dict(iq=(np.zeros(200), np.zeros(100))), ValueError, "differ in length"),
    (dict(iq=np.zeros((2, 100), complex)), ValueError, "one-dimensional"),
    (dict(iq="samples"), TypeError, "iq must be an array of complex samples"),
    (dict(band=4.5e6), TypeError, "band must be (lower, upper) in Hz"),
    (dict(method="twice"), ValueError, 'method must be "single" or "iterative"'),
    (dict(method="iterative", ratio=0.8), ValueError, "ratio: goes with the single pass only"),
    (dict(target_papr_db=6.0), ValueError, "target_papr_db: goes with the iterative method only"),
    (dict(clip_level_db=3.0), ValueError, "clip_level_db: goes with the iterative method only"),
    (dict(iterations=4), ValueError, "iterations: goes with the iterative and budget methods only"),
    (dict(method="iterative", ratio=None, clip_level_db=50.0), ValueError, "clip level"),
    (dict(quality=True, if_freq=1e5), ValueError, "an IF output has none"),
]


@pytest.mark.parametrize("change,error,message", BAD_JOBS, ids=[b[2] for b in BAD_JOBS])
def test_bad_jobs_raise_what_the_tool_says(wave, change, error, message):
    x, fs = wave
    job = dict(iq=x, fs=fs, ratio=0.8, band=(-300e3, 300e3))
    job.update(change)
    with pytest.raises(error) as raised:
        oskel.clip(**job)
    assert message in str(raised.value)


@pytest.mark.parametrize("change,error,status", [
    (dict(ratio=0.5, mode=2), ValueError, 0x80000000 | 0x002 | 0x020),
    (dict(iq=np.zeros(50, complex)), RuntimeError, 300),
    (dict(iq=np.full(200, np.inf + 0j)), RuntimeError, 400),
])
def test_errors_carry_the_exports_status_beside_their_words(wave, change, error, status):
    x, fs = wave
    job = dict(iq=x, fs=fs, ratio=0.8, band=(-300e3, 300e3))
    job.update(change)
    with pytest.raises(error) as raised:
        oskel.clip(**job)
    assert raised.value.status & 0xFFFFFFFF == status
    assert str(status) not in str(raised.value)


# (keywords, keyword named, value, limit at sampling frequency fs): settings out
# of range as the library reports them.
OUT_OF_RANGE = [
    (dict(ratio=0.5), "ratio", 0.5, lambda fs: 0.7),
    (dict(ratio=1.25), "ratio", 1.25, lambda fs: 1.0),
    (dict(fs=3e8), "fs", 3e8, lambda fs: 2e8),
    (dict(band=(300e3, -300e3)), "band", 300e3, lambda fs: -300e3),
    (dict(band=None, bandwidth_ratio=1), "bandwidth_ratio", 1, lambda fs: 2),
    (dict(if_freq=-5e6), "if_freq", -5e6, lambda fs: -fs / 2),
    (dict(method="iterative", ratio=None, clip_level_db=50.0), "clip_level_db", 50.0, lambda fs: 30.0),
    (dict(method="iterative", ratio=None, iterations=0), "iterations", 0, lambda fs: 1),
    # The lower edge is checked first: -5e8 Hz against -fs/2.
    (dict(method="iterative", ratio=None, channels=[(0.0, 1e9)]), "channels", -5e8, lambda fs: -fs / 2),
]


@pytest.mark.parametrize("change,field,value,limit", OUT_OF_RANGE, ids=[str(c[0]) for c in OUT_OF_RANGE])
def test_settings_out_of_range_name_the_keyword_its_value_and_limit(wave, change, field, value, limit):
    x, fs = wave
    job = dict(iq=x, fs=fs, ratio=0.8, band=(-300e3, 300e3))
    job.update(change)
    with pytest.raises(ValueError) as raised:
        oskel.clip(**job)
    e = raised.value
    assert (e.field, e.value, e.limit) == (field, value, limit(fs))
    # The words name keywords, never the tool's options or the library's own field names.
    assert str(e).startswith(field)
    assert "--" not in str(e) and "clip_ratio" not in str(e) and "band_lower" not in str(e)


def tool(*args):
    return subprocess.run([built("OSKEL_TOOL"), *map(str, args)], capture_output=True, text=True)


# (tool options, keywords): one job asked of both, everything else left to the defaults.
SAME_JOBS = [
    ([], {}),
    (["--ratio", 0.7, "--mode", 0], dict(ratio=0.7, mode=0)),
    (["--bandwidth-ratio", 8], dict(bandwidth_ratio=8)),
    (["--raw"], dict(raw=True)),
    (["--method", "iterative"], dict(method="iterative")),
    (["--method", "iterative", "--clip-level", 4.5, "--iterations", 3], dict(method="iterative", clip_level_db=4.5,
                                                                             iterations=3)),
    (["--method", "iterative", "--target-papr", 7.5], dict(method="iterative", target_papr_db=7.5)),
    (["--method", "iterative", "--max-evm", 20.0], dict(method="iterative", max_evm_percent=20.0)),
]


@pytest.mark.parametrize("options,keywords", SAME_JOBS, ids=[" ".join(map(str, j[0])) or "defaults" for j in SAME_JOBS])
def test_the_tool_and_python_give_the_same_output_for_the_same_job(tmp_path, wave, options, keywords):
    x, fs = wave
    source, target = tmp_path / "in.npy", tmp_path / "out.npy"
    oskel.write_waveform(source, x, fs)
    run = tool("clip", source, target, "--fs", fs, "--band-lower", -300e3, "--band-upper", 300e3, "--quiet",
               *options)
    assert run.returncode == 0, run.stderr
    from_tool, _ = oskel.read_waveform(target)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from_python, _ = oskel.clip(x, fs, band=(-300e3, 300e3), **keywords)
    assert np.array_equal(from_tool, from_python)
    # The job did something: none of these settings leaves the waveform as it was.
    assert not np.array_equal(from_python, x)


def test_the_tool_names_its_options_where_python_names_keywords(tmp_path, wave):
    x, fs = wave
    source = tmp_path / "in.npy"
    oskel.write_waveform(source, x, fs)
    run = tool("clip", source, tmp_path / "out.npy", "--fs", fs, "--ratio", 0.5, "--json")
    assert run.returncode == 2
    error = json.loads(run.stdout)["error"]
    assert error["message"].startswith("--ratio: clip ratio must lie between 0.7 and 1.0; "
                                       "--band-lower, --band-upper, --bandwidth-ratio: both band edges are zero")
    ratio, edges = error["problems"]
    assert ratio == {"fields": ["clip_ratio"], "options": ["--ratio"], "value": 0.5, "limit": 0.7,
                     "reason": "clip ratio must lie between 0.7 and 1.0"}
    assert edges["fields"] == ["band_lower", "band_upper", "bandwidth_ratio"]
    with pytest.raises(ValueError) as raised:
        oskel.clip(x, fs, ratio=0.5)
    assert str(raised.value).startswith("ratio: clip ratio must lie between 0.7 and 1.0; "
                                        "band, bandwidth_ratio: both band edges are zero")


def test_the_iterative_method_takes_none_of_the_single_pass_settings(tmp_path, wave):
    x, fs = wave
    source = tmp_path / "in.npy"
    oskel.write_waveform(source, x, fs)
    for option in (["--ratio", 0.8], ["--mode", 0], ["--bandwidth-ratio", 8], ["--raw"], ["--if-output"]):
        run = tool("clip", source, tmp_path / "out.npy", "--fs", fs, "--channel", "0:6e5", "--method", "iterative",
                   *option)
        assert run.returncode == 2 and option[0] in run.stderr, run.stderr
        assert not (tmp_path / "out.npy").exists()


def test_a_waveform_without_power_is_clipped_without_its_ccdf():
    out, result = oskel.clip(np.zeros(200, complex), 1e6, 0.8, mode=0)
    assert result.status == oskel.CLIP_STATUS_CCDF
    assert not result.output_ccdf.valid and not result.input_ccdf.valid
    assert np.array_equal(out, np.zeros(200, complex))


def test_surprising_settings_warn(wave):
    x, fs = wave
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _, result = oskel.clip(x, fs, 0.8, bandwidth_ratio=2, band=None)
    assert result.warnings and "nothing is band-limited" in result.warnings[0]
    assert [str(w.message) for w in caught] == result.warnings
