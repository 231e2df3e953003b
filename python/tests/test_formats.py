"""The formats other tools write: SigMF recordings and MATLAB files made
by numpy and scipy alone, numpy's and MATLAB's complex text, (2, N)
arrays and time columns; through the module and the oskel tool, with
files of those formats that are refused."""
import json
import os
import subprocess
import threading

import numpy as np
import pytest
import scipy.io

import oskel
from support import built, complex_input


def tool(*args):
    return subprocess.run([built("OSKEL_TOOL"), *map(str, args)], capture_output=True, text=True)


def ok(run):
    assert run.returncode == 0, run.stderr
    return run


x = complex_input(2000) * 3.0 + (0.01 - 0.02j)

SIGMF_TYPES = [("ci16_le", np.dtype([("re", "<i2"), ("im", "<i2")])), ("cf32_le", np.dtype("<c8")),
               ("cf64_le", np.dtype("<c16"))]


def samples_as(datatype, dtype, wave):
    if datatype == "ci16_le":
        scaled = np.rint(wave * 1000.0)
        out = np.empty(len(wave), dtype)
        out["re"], out["im"] = scaled.real, scaled.imag
        return out
    return wave.astype(dtype)


def as_complex(data):
    if data.dtype.names:
        return data["re"].astype(np.float64) + 1j * data["im"].astype(np.float64)
    return data.astype(np.complex128)


def write_recording(base, datatype, dtype, rate=1.25e6):
    """A SigMF recording as a script writes one with numpy and json only."""
    data = samples_as(datatype, dtype, x)
    data.tofile(str(base) + ".sigmf-data")
    meta = {
        "global": {"core:datatype": datatype, "core:sample_rate": rate, "core:version": "1.0.0",
                   "core:description": "a test recording", "vendor:gain_db": 12.5},
        "captures": [{"core:sample_start": 0, "core:frequency": 915e6}],
        "annotations": [{"core:sample_start": 100, "core:sample_count": 500, "core:label": "burst",
                         "core:freq_lower_edge": 914.5e6, "core:freq_upper_edge": 915.5e6}],
    }
    with open(str(base) + ".sigmf-meta", "w") as f:
        json.dump(meta, f, indent=2)
    return data, meta


def clip_args(input_path, output_path):
    return ["clip", input_path, output_path, "--ratio", 0.7, "--mode", 1, "--band-lower", -0.2e6,
            "--band-upper", 0.2e6]


@pytest.mark.parametrize("datatype,dtype", SIGMF_TYPES, ids=[t[0] for t in SIGMF_TYPES])
def test_a_sigmf_recording_copies_exactly_and_clips_as_its_samples_do(tmp_path, datatype, dtype):
    data, meta = write_recording(tmp_path / "rec", datatype, dtype)
    # Either name of the recording; a copy keeps the samples' bytes and the metadata.
    for name in ("rec.sigmf-meta", "rec.sigmf-data"):
        ok(tool("convert", tmp_path / name, tmp_path / "copy.sigmf-meta"))
        assert (tmp_path / "copy.sigmf-data").read_bytes() == (tmp_path / "rec.sigmf-data").read_bytes()
        assert json.loads((tmp_path / "copy.sigmf-meta").read_text()) == meta

    # Clipped, the recording gives the samples the same job gives from an
    # .npy file of its samples, in its own datatype and with its annotations.
    np.save(tmp_path / "same.npy", as_complex(data))
    ok(tool(*clip_args(tmp_path / "rec.sigmf-meta", tmp_path / "out.sigmf-meta")))
    ok(tool(*clip_args(tmp_path / "same.npy", tmp_path / "out.npy"), "--fs", meta["global"]["core:sample_rate"]))
    expected = np.load(tmp_path / "out.npy")
    if datatype == "ci16_le":
        expected = np.rint(expected.real) + 1j * np.rint(expected.imag)
    else:
        expected = expected.astype(dtype).astype(np.complex128)
    assert np.array_equal(as_complex(np.fromfile(tmp_path / "out.sigmf-data", dtype)), expected)
    out_meta = json.loads((tmp_path / "out.sigmf-meta").read_text())
    assert out_meta["annotations"] == meta["annotations"]
    assert out_meta["global"]["core:datatype"] == datatype
    assert out_meta["global"]["core:sample_rate"] == meta["global"]["core:sample_rate"]

    # The module reads the recording and writes it back with its metadata.
    samples, read_meta = oskel.read_waveform(tmp_path / "rec.sigmf-meta")
    assert np.array_equal(samples, as_complex(data))
    assert read_meta == meta
    oskel.write_waveform(tmp_path / "again.sigmf-data", samples, fs=2e6, metadata=read_meta)
    assert (tmp_path / "again.sigmf-data").read_bytes() == (tmp_path / "rec.sigmf-data").read_bytes()
    again = json.loads((tmp_path / "again.sigmf-meta").read_text())
    assert again["annotations"] == meta["annotations"] and again["global"]["core:sample_rate"] == 2e6


MAT_FILES = [
    ("column, v5", lambda: {"sig": x.reshape(-1, 1), "fs": 30.72e6}, {}, 30.72e6),
    ("row, compressed", lambda: {"sig": x.reshape(1, -1)}, {"do_compression": True}, None),
    ("single, 1-D as a row", lambda: {"burst": x.astype(np.complex64)}, {"oned_as": "row"}, None),
    ("single, 1-D as a column, and a rate", lambda: {"burst": x.astype(np.complex64), "fs": 1e6},
     {"oned_as": "column", "do_compression": True}, 1e6),
]


@pytest.mark.parametrize("name,variables,options,rate", MAT_FILES, ids=[m[0] for m in MAT_FILES])
def test_a_scipy_mat_file_reads_copies_and_clips_exactly(tmp_path, name, variables, options, rate):
    contents = variables()
    scipy.io.savemat(tmp_path / "in.mat", contents, **options)
    wave = next(v for k, v in contents.items() if k != "fs").ravel().astype(np.complex128)
    samples, details = oskel.read_waveform(tmp_path / "in.mat")
    assert np.array_equal(samples, wave)
    assert details == ({"fs": rate} if rate else {})

    ok(tool("convert", tmp_path / "in.mat", tmp_path / "copy.mat", "--output-variable", "wave"))
    copy = scipy.io.loadmat(tmp_path / "copy.mat")
    assert copy["wave"].shape == (len(wave), 1) and copy["wave"].dtype == np.complex128
    assert np.array_equal(copy["wave"].ravel(), wave)
    assert ("fs" in copy) == (rate is not None)
    if rate:
        assert copy["fs"][0, 0] == rate

    np.save(tmp_path / "same.npy", wave)
    ok(tool(*clip_args(tmp_path / "in.mat", tmp_path / "out.mat"), *([] if rate else ["--fs", 5e6])))
    ok(tool(*clip_args(tmp_path / "same.npy", tmp_path / "out.npy"), "--fs", rate or 5e6))
    assert np.array_equal(scipy.io.loadmat(tmp_path / "out.mat")["iq"].ravel(), np.load(tmp_path / "out.npy"))


def test_matlab_files_written_by_the_module_read_in_scipy(tmp_path):
    for compressed in (False, True):
        oskel.write_waveform(tmp_path / "w.mat", x, fs=8e6, variable="y", mat_compressed=compressed)
        back = scipy.io.loadmat(tmp_path / "w.mat")
        assert np.array_equal(back["y"].ravel(), x) and back["fs"][0, 0] == 8e6
    samples, _ = oskel.read_waveform(tmp_path / "w.mat", variable="y")
    assert np.array_equal(samples, x)


def test_numpy_and_matlab_complex_text_read_exactly(tmp_path):
    np.savetxt(tmp_path / "np.txt", x)  # " (re+imj)" with 19 significant digits
    np.savetxt(tmp_path / "header.txt", x, header="samples\nof a burst", comments="")
    with open(tmp_path / "matlab.txt", "w") as f:
        for v in x:
            f.write("%.17g %s %.17gi\n" % (v.real, "-" if v.imag < 0 else "+", abs(v.imag)))
    for name in ("np.txt", "header.txt", "matlab.txt"):
        samples, details = oskel.read_waveform(tmp_path / name)
        assert np.array_equal(samples, x), name
        assert details == {}
    run = ok(tool("clip", tmp_path / "np.txt", tmp_path / "out.npy", "--ratio", 0.8, "--mode", 0, "--json"))
    assert json.loads(run.stdout)["results"]["samples"] == len(x)


def test_rows_and_a_time_column_read_without_options(tmp_path):
    rows = np.vstack((x.real, x.imag))
    np.savetxt(tmp_path / "rows.txt", rows)
    np.savetxt(tmp_path / "rows.csv", rows, delimiter=",", header="I and Q rows")
    for dtype in (np.float64, np.float32, np.int16):
        for order in ("C", "F"):
            np.save(tmp_path / ("rows_%s_%s.npy" % (np.dtype(dtype).name, order)),
                    np.asarray(rows, dtype=dtype, order=order))
    for name in ("rows.txt", "rows.csv"):
        samples, _ = oskel.read_waveform(tmp_path / name)
        assert np.array_equal(samples, x), name
    for dtype in (np.float64, np.float32, np.int16):
        typed = rows.astype(dtype).astype(np.float64)
        for order in ("C", "F"):
            samples, _ = oskel.read_waveform(tmp_path / ("rows_%s_%s.npy" % (np.dtype(dtype).name, order)))
            assert np.array_equal(samples, typed[0] + 1j * typed[1]), (dtype, order)

    fs = 7.68e6
    t = np.arange(len(x)) / fs
    np.savetxt(tmp_path / "tiq.txt", np.column_stack((t, x.real, x.imag)), header="t I Q")
    samples, details = oskel.read_waveform(tmp_path / "tiq.txt")
    assert np.array_equal(samples, x)
    assert details["fs"] == pytest.approx(fs, rel=1e-9)
    # The rate the time column gives is the tagged output's.
    ok(tool("convert", tmp_path / "tiq.txt", tmp_path / "tiq.wv"))
    assert oskel.check(tmp_path / "tiq.wv").sampling_freq == pytest.approx(fs, rel=1e-9)


def write_meta(path, global_fields, data=b"\0" * 8):
    (path / "bad.sigmf-meta").write_text(json.dumps({"global": global_fields, "captures": [], "annotations": []}))
    (path / "bad.sigmf-data").write_bytes(data)
    return path / "bad.sigmf-meta"


def savemat(path, contents, **options):
    scipy.io.savemat(path / "bad.mat", contents, **options)
    return path / "bad.mat"


def write_text(path, text, name="bad.txt"):
    (path / name).write_text(text)
    return path / name


MALFORMED = [
    ("a SigMF datatype not read", lambda p: write_meta(p, {"core:datatype": "ri8"}), {}, ValueError,
     "\"ri8\", which is not read"),
    ("SigMF of two channels", lambda p: write_meta(p, {"core:datatype": "cf32_le", "core:num_channels": 2}), {},
     ValueError, "2 channels"),
    ("SigMF cut in a sample", lambda p: write_meta(p, {"core:datatype": "cf64_le"}, b"\0" * 24), {}, ValueError,
     "not a whole number"),
    ("SigMF metadata not JSON", lambda p: write_text(p, "{'global': 1}", "bad.sigmf-meta"), {}, ValueError,
     "is not JSON"),
    ("SigMF without its data", lambda p: write_text(p, json.dumps({"global": {"core:datatype": "cf32_le"}}),
                                                    "bad.sigmf-meta"), {}, OSError, "bad.sigmf-data"),
    ("a .mat file of two vectors", lambda p: savemat(p, {"a": x, "b": x}), {}, ValueError, "name the one to read"),
    ("a .mat variable not there", lambda p: savemat(p, {"a": x}), {"variable": "b"}, ValueError,
     "holds no variable \"b\" (it holds a)"),
    ("a real .mat vector", lambda p: savemat(p, {"a": x.real}), {}, ValueError, "\"a\", a real double (1, 2000)"),
    ("a complex .mat matrix", lambda p: savemat(p, {"a": x.reshape(40, 50)}), {}, ValueError,
     "a complex double (40, 50)"),
    ("a .mat struct", lambda p: savemat(p, {"s": {"iq": x}}), {}, ValueError, "a real struct"),
    ("a .mat string", lambda p: savemat(p, {"s": "text"}), {}, ValueError, "a real char"),
    ("a .mat rate that is no rate", lambda p: savemat(p, {"a": x, "fs": -1.0}), {}, ValueError,
     "\"fs\" is not a rate"),
    ("not a .mat file", lambda p: write_text(p, "1,2\n", "bad.mat"), {}, ValueError, "is not a MATLAB .mat file"),
    ("complex text then a pair", lambda p: write_text(p, "(1+2j)\n3,4\n"), {}, ValueError,
     "line 2: \"3,4\" is not a complex number"),
    ("rows of unequal length", lambda p: write_text(p, "1 2 3 4\n1 2 3\n"), {}, ValueError,
     "line 2: \"1 2 3\" does not hold 4 numbers"),
    ("a time column that falls", lambda p: write_text(p, "0 1 1\n1 2 2\n0.5 3 3\n"), {}, ValueError,
     "line 3: \"0.5 3 3\" has a time"),
]


@pytest.mark.parametrize("name,make,options,error,message", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_malformed_files_are_refused_naming_the_fault(tmp_path, name, make, options, error, message):
    path = make(tmp_path)
    with pytest.raises(error) as raised:
        oskel.read_waveform(path, **options)
    assert message in str(raised.value)
    run = tool("convert", path, tmp_path / "out.npy",
               *(["--input-variable", options["variable"]] if "variable" in options else []))
    assert run.returncode in (1, 2) and message in run.stderr
    assert not (tmp_path / "out.npy").exists()


def test_sigmf_settings_are_checked(tmp_path):
    with pytest.raises(ValueError, match="sigmf_datatype"):
        oskel.write_waveform(tmp_path / "w.sigmf-meta", x, sigmf_datatype="ri8")
    with pytest.raises(ValueError, match="16-bit integer"):
        oskel.write_waveform(tmp_path / "w.sigmf-meta", x * 1e5, sigmf_datatype="ci16_le")
    assert not (tmp_path / "w.sigmf-meta").exists() and not (tmp_path / "w.sigmf-data").exists()
    run = tool("convert", "-", "-", "--input-format", "sigmf")
    assert run.returncode == 2 and "two files" in run.stderr


def test_the_tool_names_the_output_type_and_carries_the_rate_between_formats(tmp_path):
    fs = 3.84e6
    np.savetxt(tmp_path / "tiq.txt", np.column_stack((np.arange(len(x)) / fs, x.real, x.imag)))
    # A text time column's rate becomes the recording's core:sample_rate.
    for datatype, dtype in SIGMF_TYPES[1:]:
        ok(tool("convert", tmp_path / "tiq.txt", tmp_path / "r.sigmf-data", "--sigmf-type", datatype))
        meta = json.loads((tmp_path / "r.sigmf-meta").read_text())
        assert meta["global"]["core:datatype"] == datatype
        assert meta["global"]["core:sample_rate"] == pytest.approx(fs, rel=1e-9)
        assert meta["annotations"] == [] and meta["captures"] == [{"core:sample_start": 0}]
        assert np.array_equal(np.fromfile(tmp_path / "r.sigmf-data", dtype), x.astype(dtype))
    # The recording's rate becomes the .mat file's fs, compressed or not.
    sizes = []
    for compress in ([], ["--mat-compress"]):
        ok(tool("convert", tmp_path / "r.sigmf-meta", tmp_path / "r.mat", *compress))
        back = scipy.io.loadmat(tmp_path / "r.mat")
        assert np.array_equal(back["iq"].ravel(), x) and back["fs"][0, 0] == pytest.approx(fs, rel=1e-9)
        sizes.append((tmp_path / "r.mat").stat().st_size)
    assert sizes[1] < sizes[0]
    # A value a 16-bit integer cannot hold leaves no recording behind.
    run = tool("convert", tmp_path / "r.mat", tmp_path / "big.sigmf-meta", "--sigmf-type", "ci16_le")
    assert run.returncode == 0  # samples of a few units round into range
    big = tmp_path / "big.npy"
    np.save(big, x * 1e5)
    run = tool("convert", big, tmp_path / "over.sigmf-meta", "--sigmf-type", "ci16_le")
    assert run.returncode == 1 and "16-bit integer" in run.stderr
    assert not (tmp_path / "over.sigmf-meta").exists() and not (tmp_path / "over.sigmf-data").exists()


def test_a_mat_file_from_standard_input_or_a_pipe_reads(tmp_path):
    scipy.io.savemat(tmp_path / "in.mat", {"sig": x, "fs": 2e6}, do_compression=True)
    with open(tmp_path / "in.mat", "rb") as f:
        run = subprocess.run([built("OSKEL_TOOL"), "convert", "-", str(tmp_path / "out.npy"), "--json"], stdin=f,
                             capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["results"]["sampling_frequency_hz"] == 2e6
    assert np.array_equal(np.load(tmp_path / "out.npy"), x)

    pipe = tmp_path / "pipe.mat"
    os.mkfifo(pipe)
    feeder = threading.Thread(target=lambda: pipe.write_bytes((tmp_path / "in.mat").read_bytes()))
    feeder.start()
    samples, details = oskel.read_waveform(pipe)
    feeder.join()
    assert np.array_equal(samples, x) and details == {"fs": 2e6}
