"""Waveform files: what each format keeps of the samples, files that the
oskel tool writes and reads in both directions, and errors as OSError or
ValueError with the file's name."""
import json
import os
import subprocess
import warnings

import numpy as np
import pytest

import oskel
from support import built, complex_input


def tool(*args):
    return subprocess.run([built("OSKEL_TOOL"), *map(str, args)], capture_output=True, text=True)


def tagged_codes(x):
    """The reals a tagged file gives back: the 14-bit codes less 8191, the code of 0.0."""
    peak = max(np.max(np.abs(x.real)), np.max(np.abs(x.imag)))

    def codes(v):
        return ((v / (peak + 1e-12) + 1.0) * 0.5 * 16383.0).astype(np.int64) - 8191

    return codes(x.real) + 1j * codes(x.imag)


def text_digits(x):
    return np.array([float("%15.10e" % v.real) + 1j * float("%15.10e" % v.imag) for v in x])


x = complex_input(300) * 123.456 + (0.001 + 0.002j)

# (file name, format argument, what reading it back gives)
FORMATS = [
    ("wave.npy", "auto", lambda v: v),
    ("wave.bin", "npy", lambda v: v),
    ("wave.txt", "auto", text_digits),
    ("wave.csv", "text", text_digits),
    ("wave.f32", "auto", lambda v: v.astype(np.complex64).astype(np.complex128)),
    ("wave.i16", "auto", lambda v: np.rint(v.real) + 1j * np.rint(v.imag)),
    ("wave.wv", "auto", tagged_codes),
    ("wave.dat", "tagged", tagged_codes),
]


@pytest.mark.parametrize("name,file_format,expected", FORMATS, ids=[f[0] + ":" + f[1] for f in FORMATS])
def test_each_format_keeps_what_it_can(tmp_path, name, file_format, expected):
    path = tmp_path / name
    # The values as they are: without keep_level an int16 file is scaled to its range.
    oskel.write_waveform(path, x, 10e6, format=file_format, **({"keep_level": True} if name.endswith(".i16") else {}))
    back, tags = oskel.read_waveform(str(path), format=file_format)
    assert back.dtype == np.complex128
    assert np.array_equal(back, expected(x))
    if file_format == "tagged" or name.endswith(".wv"):
        assert float(tags["SAMPLINGFREQ"]) == 10e6
    else:
        assert tags == {}


def test_tagged_files_read_back_to_their_codes_without_a_shift(tmp_path):
    rng = np.random.default_rng(7)
    wave = rng.normal(size=20000) + 1j * rng.normal(size=20000)
    first, second = tmp_path / "first.wv", tmp_path / "second.wv"
    oskel.write_waveform(first, wave, 30.72e6)
    read, _ = oskel.read_waveform(first)
    oskel.write_waveform(second, read, 30.72e6)
    again, _ = oskel.read_waveform(second)
    assert np.array_equal(again, read)
    data = lambda path: path.read_bytes()[path.read_bytes().index(b"{WAVEDATA:"):]
    assert data(first) == data(second)
    # The values read are the waveform at the 14-bit scale, to half a step
    # either way and without an offset (the codes' own truncation halved).
    peak = max(np.max(np.abs(wave.real)), np.max(np.abs(wave.imag)))
    error = read - wave * (16383 / 2) / peak
    assert np.max(np.abs(error.real)) <= 0.5 + 1e-9 and np.max(np.abs(error.imag)) <= 0.5 + 1e-9
    assert abs(np.mean(error.real)) < 0.02 and abs(np.mean(error.imag)) < 0.02


def test_text_helpers_and_pairs(tmp_path):
    path = tmp_path / "pairs.txt"
    oskel.write_text(path, (x.real.copy(), x.imag.copy()))
    assert np.array_equal(oskel.read_text(path), text_digits(x))
    assert path.read_text().splitlines()[0] == "%15.10e,%15.10e" % (x[0].real, x[0].imag)
    oskel.write_waveform(tmp_path / "c64.npy", x, npy_dtype="complex64")
    assert np.load(tmp_path / "c64.npy").dtype == np.complex64


def test_partial_text_keeps_the_pairs_before_the_damage(tmp_path):
    path = tmp_path / "damaged.txt"
    path.write_text("1.5,2.5\n-3,4\nnot a pair\n5,6\n")
    with pytest.raises(ValueError) as raised:
        oskel.read_text(path)
    assert "line 3" in str(raised.value) and "not a pair" in str(raised.value)
    with pytest.warns(UserWarning, match="kept the 2 pairs"):
        assert list(oskel.read_text(path, allow_partial=True)) == [1.5 + 2.5j, -3 + 4j]


def test_python_files_are_read_by_the_tool(tmp_path):
    wave = complex_input(1000) * 100
    path = tmp_path / "python.wv"
    with pytest.warns(UserWarning, match="odd"):
        oskel.write_waveform(path, wave, 61.44e6, markers=[("positive", 101, 200), None])
    run = tool("check", path, "--json")
    assert run.returncode == 0, run.stderr
    report = json.loads(run.stdout)["results"]
    assert report["samples"] == 1000
    assert report["sampling_frequency_hz"] == 61.44e6
    assert report["file_check_export"]["marker1"] == {"polarity": 1, "segment1": 100, "segment2": 200,
                                                      "segment3": 700}
    assert report["file_check_export"]["marker2"]["polarity"] == 0
    out = tmp_path / "clipped.txt"
    run = tool("clip", path, out, "--ratio", 0.8, "--mode", 0)
    assert run.returncode == 0, run.stderr
    assert len(oskel.read_text(out)) == 1000


def test_tool_files_are_read_by_python(tmp_path):
    run = tool("demo", "--out", tmp_path)
    assert run.returncode == 0, run.stderr
    for name in ("demo_input.wv", "demo_clipped.wv"):
        path = tmp_path / name
        report = json.loads(tool("check", path, "--json").stdout)["results"]
        samples, tags = oskel.read_waveform(path)
        check = oskel.check(path)
        assert len(samples) == report["samples"] == check.sample_count == check.export_sample_count
        assert float(tags["SAMPLINGFREQ"]) == report["sampling_frequency_hz"] == check.sampling_freq
        assert check.problem == "" and check.export_status == 0 and check.data_complete
        assert check.markers[0] == tuple(report["file_check_export"]["marker1"][k] for k in ("segment1", "segment2", "segment3",
                                                                            "polarity"))
        assert np.max(np.abs(samples.real)) <= 8192 and np.all(samples.real == np.round(samples.real))


def test_the_tool_and_the_module_state_one_version():
    run = tool("--version")
    assert run.returncode == 0
    assert run.stdout.strip() == oskel.__version__ == os.environ["OSKEL_VERSION"]


# File names as bytes: UTF-8 ones, bytes that are no UTF-8, and characters JSON must escape.
JSON_NAMES = [
    b"plain.txt",
    "caf\u00e9 \u6ce2\u5f62.txt".encode(),
    b"caf\xe9.txt",
    b"\xff\xfe half \xc3.txt",
    b'quote" back\\slash \x01 tab\t.txt',
]


@pytest.mark.parametrize("name", JSON_NAMES, ids=range(len(JSON_NAMES)))
def test_tool_json_is_utf8_whatever_the_file_names_hold(tmp_path, name):
    folder = bytes(tmp_path)
    source = os.path.join(folder, name)
    with open(source, "w") as f:
        f.write("1 2\n3 4\n")
    target = os.path.join(folder, b"out " + name + b".npy")
    missing = os.path.join(folder, b"missing " + name)
    # What the JSON gives for a name: the name itself when it is UTF-8, each
    # invalid sequence as U+FFFD otherwise (Python's own replacement decoding).
    shown = lambda path: path.decode("utf-8", "replace")
    for args, key, path in ((["convert", source, target], "input", source),
                            (["check", missing], None, missing)):
        run = subprocess.run([built("OSKEL_TOOL").encode(), *args, b"--json"], capture_output=True)
        out = json.loads(run.stdout.decode("utf-8"))
        if key is None:
            assert run.returncode == 1
            assert out["error"]["path"] == shown(path)
            assert shown(path) in out["error"]["message"]
        else:
            assert run.returncode == 0, run.stderr
            assert out["results"][key] == shown(path)
            assert out["results"]["output"] == shown(target)


def test_check_reports_a_damaged_file(tmp_path):
    path = tmp_path / "damaged.wv"
    oskel.write_waveform(path, x, 1e6)
    path.write_bytes(path.read_bytes()[:-20])
    report = oskel.check(path)
    assert report.problem
    assert report.export_status == -1
    assert not report.data_complete


BAD_FILES = [
    (lambda d: oskel.read_waveform(d / "missing.wv"), FileNotFoundError, "No such file or directory"),
    (lambda d: oskel.read_waveform(d, format="text"), IsADirectoryError, "Is a directory"),
    (lambda d: oskel.check(d / "missing.wv"), FileNotFoundError, "No such file or directory"),
    (lambda d: oskel.write_waveform(d / "no" / "such.npy", x), FileNotFoundError, "No such file or directory"),
    (lambda d: oskel.read_waveform(d / "wave.xyz"), ValueError, "wave.xyz"),
    (lambda d: oskel.write_waveform(d / "wave.npy", x, format="wav"), ValueError, 'format must be "auto"'),
    (lambda d: oskel.write_waveform(d / "wave.wv", x), ValueError, "sampling frequency above 0 Hz"),
    (lambda d: oskel.write_waveform(d / "wave.i16", x * 1e6, keep_level=True), ValueError, "does not fit a 16-bit integer"),
    (lambda d: oskel.write_waveform(d / "wave.wv", x, 1e6, markers=[("sideways", 2, 2)]), ValueError,
     "polarity must be"),
    (lambda d: oskel.write_waveform(d / "wave.wv", x, 1e6, markers=[None, None, None]), ValueError, "at most two"),
    (lambda d: oskel.write_waveform(d / "wave.wv", x, 1e6, markers=[("positive", "4", 2)]), TypeError,
     "marker segments must be integers"),
    (lambda d: oskel.write_waveform(d / "wave.wv", x, 1e6, markers=[("positive", 200, 200)]), ValueError, "marker"),
    (lambda d: oskel.write_waveform(d / "wave.npy", x, npy_dtype="float16"), ValueError, "npy_dtype"),
    (lambda d: oskel.write_waveform(d / "wave.npy", x[:0]), ValueError, "no samples to write"),
    (lambda d: oskel.write_text(d / "wave.txt", x[:0]), ValueError, "no samples to write"),
]

# Every call that takes a path, with a NUL inside it: the system would see
# only the part before the NUL ("a.npy"), the format the part after it.
NUL_PATHS = [
    lambda p: oskel.write_waveform(p, x),
    lambda p: oskel.read_waveform(p),
    lambda p: oskel.read_text(p),
    lambda p: oskel.write_text(p, x),
    lambda p: oskel.check(p),
]


@pytest.mark.parametrize("call", NUL_PATHS, ids=["write_waveform", "read_waveform", "read_text", "write_text", "check"])
@pytest.mark.parametrize("as_bytes", [False, True], ids=["str", "bytes"])
def test_paths_with_a_nul_are_refused_as_open_refuses_them(tmp_path, call, as_bytes):
    oskel.write_waveform(tmp_path / "a.npy", x)
    before = (tmp_path / "a.npy").read_bytes()
    path = str(tmp_path / "a.npy") + "\0.txt"
    with pytest.raises(ValueError) as ours:
        call(path.encode() if as_bytes else path)
    with pytest.raises(ValueError) as pythons:
        open(path, "rb")
    assert str(ours.value) == str(pythons.value)
    assert (tmp_path / "a.npy").read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.npy"]


@pytest.mark.parametrize("iq", [np.zeros(0, complex), np.array([1 + 1j, np.nan]), np.array([np.inf + 0j, 1j]),
                                (np.array([1.0, 2.0]), np.array([0.5, np.nan]))],
                         ids=["empty", "nan", "inf", "pair with a nan"])
def test_papr_of_no_number_is_refused(iq):
    with pytest.raises(ValueError) as raised:
        oskel.papr(iq)
    assert "papr: " in str(raised.value)


@pytest.mark.parametrize("call,error,message", BAD_FILES, ids=[b[2] for b in BAD_FILES])
def test_file_errors_name_the_file(tmp_path, call, error, message):
    with pytest.raises(error) as raised, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        call(tmp_path)
    assert message in str(raised.value)
    if isinstance(raised.value, OSError):
        assert raised.value.errno and str(tmp_path) in raised.value.filename
    if error is ValueError and "wave." in message:
        assert str(tmp_path) in str(raised.value)
