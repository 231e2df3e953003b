"""The tool's budget method, checked on the file it writes with numpy."""
import json
import subprocess

import numpy as np
import pytest

from support import built

FS = 30.72e6
LOW, HIGH = (-6e6, 6e6), (8e6, 4e6)  # (centre, width) of two carriers with a gap


def tool(*args):
    run = subprocess.run([built("OSKEL_TOOL"), *map(str, args), "--json"], capture_output=True, text=True)
    return run.returncode, json.loads(run.stdout) if run.stdout.strip() else {}


def two_carriers(n=8192, seed=3):
    rng = np.random.default_rng(seed)
    f = np.fft.fftfreq(n, 1 / FS)
    spectrum = np.zeros(n, complex)
    for centre, width in (LOW, HIGH):
        bins = np.abs(f - centre) < width / 2
        spectrum[bins] = rng.choice([-1, 1], bins.sum()) + 1j * rng.choice([-1, 1], bins.sum())
    x = np.fft.ifft(spectrum)
    return x / np.abs(x).max()


def bins_of(n, centre, width):
    return np.abs(np.fft.fftfreq(n, 1 / FS) - centre) < width / 2


def channel_evm(x, y, centre, width):
    """RMS EVM in % of y against x within the channel, after the best complex gain."""
    b = bins_of(len(x), centre, width)
    X, Y = np.fft.fft(x)[b], np.fft.fft(y)[b]
    gain = np.vdot(Y, X) / np.vdot(Y, Y)
    return 100 * np.linalg.norm(X - gain * Y) / np.linalg.norm(X)


def aclr_db(y, centre, width):
    Y = np.abs(np.fft.fft(y)) ** 2
    main = Y[bins_of(len(y), centre, width)].sum()
    return [10 * np.log10(Y[bins_of(len(y), centre + s * width, width)].sum() / main) for s in (-1, 1)]


def papr_db(z):
    p = np.abs(z) ** 2
    return 10 * np.log10(p.max() / p.mean())


def test_each_carrier_keeps_its_own_budget_and_the_report_is_the_file(tmp_path):
    x = two_carriers()
    np.save(tmp_path / "in.npy", x)
    out = tmp_path / "out.npy"
    code, j = tool("clip", tmp_path / "in.npy", out, "--fs", FS, "--method", "budget",
                   "--channel", f"{LOW[0]}:{LOW[1]}:3", "--channel", f"{HIGH[0]}:{HIGH[1]}:8")
    assert code == 0, j
    y = np.load(out)
    assert channel_evm(x, y, *LOW) <= 3.0 + 0.01
    assert channel_evm(x, y, *HIGH) <= 8.0 + 0.01
    # The looser budget is spent, not left over.
    assert channel_evm(x, y, *HIGH) > 6.0
    budget = j["results"]["budget"]
    for reported, channel in zip(budget["channels"], (LOW, HIGH)):
        assert reported["evm_percent"] == pytest.approx(channel_evm(x, y, *channel), abs=0.05)
    assert j["results"]["ccdf"]["output_papr_db"] == pytest.approx(papr_db(y), abs=0.05)
    assert papr_db(y) < papr_db(x) - 2.0

    # One budget for both: the PAPR is higher than with the looser one.
    code, one = tool("clip", tmp_path / "in.npy", tmp_path / "one.npy", "--fs", FS, "--method", "budget",
                     "--channel", f"{LOW[0]}:{LOW[1]}", "--channel", f"{HIGH[0]}:{HIGH[1]}", "--max-evm", 3)
    assert code == 0, one
    assert papr_db(np.load(tmp_path / "one.npy")) > papr_db(y)


def test_an_aclr_allowance_is_held_and_lowers_the_papr(tmp_path):
    x = two_carriers(seed=5)
    x = np.fft.ifft(np.fft.fft(x) * bins_of(len(x), *LOW))  # one carrier
    np.save(tmp_path / "in.npy", x)
    results = {}
    for name, extra in (("tight", []), ("allowance", ["--max-aclr", -45])):
        code, j = tool("clip", tmp_path / "in.npy", tmp_path / f"{name}.npy", "--fs", FS, "--method", "budget",
                       "--channel", f"{LOW[0]}:{LOW[1]}", *extra)
        assert code == 0, j
        results[name] = np.load(tmp_path / f"{name}.npy")
    assert max(aclr_db(results["allowance"], *LOW)) <= -45 + 0.1
    assert max(aclr_db(results["tight"], *LOW)) < -100
    assert papr_db(results["allowance"]) < papr_db(results["tight"])


def test_a_mask_is_held_and_reported(tmp_path):
    x = two_carriers(seed=7)
    x = np.fft.ifft(np.fft.fft(x) * bins_of(len(x), *LOW))  # one carrier
    np.save(tmp_path / "in.npy", x)
    centre, width = LOW
    # -30 dBc at the channel's edge falling to -60 dBc one width further out.
    code, j = tool("clip", tmp_path / "in.npy", tmp_path / "out.npy", "--fs", FS, "--method", "budget",
                   "--channel", f"{centre}:{width}", "--mask", f"{width / 2}:-30,{1.5 * width}:-60")
    assert code == 0, j
    y = np.load(tmp_path / "out.npy")
    f = np.fft.fftfreq(len(y), 1 / FS)
    P = np.abs(np.fft.fft(y)) ** 2
    channel = P[bins_of(len(y), *LOW)].sum()
    offset = np.abs(f - centre)
    # Nothing beyond the mask; under it, each stretch of a sixteenth of the
    # width at most the mask's density there.
    assert P[offset > 1.5 * width + FS / len(y)].sum() <= 1e-20 * channel
    density = 10 ** ((-30 - 30 * (offset - width / 2) / width) / 10) * channel / (width * len(y) / FS)
    outside = offset > width / 2 + FS / len(y)
    assert P[outside].sum() <= density[outside].sum() * 1.001
    assert P[outside].sum() > 0.1 * density[outside].sum()
    budget = j["results"]["budget"]
    assert budget["mask"] == [[width / 2, -30.0], [1.5 * width, -60.0]]
    assert budget["channels"][0]["mask_margin_db"] <= 1e-9
    assert budget["iterations"] == budget["transform_pairs"] >= 1


@pytest.mark.parametrize("args", [
    ["--channel", "0:8e6:3"],                                   # a budget with the single pass
    ["--channel", "0:8e6", "--max-aclr", "-45"],               # an allowance with the single pass
    ["--channel", "0:8e6", "--method", "budget", "--clip-level", "3"],
    ["--channel", "0:8e6", "--method", "budget", "--ratio", "0.8"],
    ["--channel", "0:8e6:x", "--method", "budget"],
    ["--channel", "0:8e6", "--mask", "5e6:-40,9e6:-50"],         # a mask with the single pass
    ["--channel", "0:8e6", "--method", "budget", "--mask", "5e6:-40,9e6"],
])
def test_settings_that_do_not_belong_are_usage_errors(tmp_path, args):
    np.save(tmp_path / "in.npy", two_carriers(n=2048))
    code, j = tool("clip", tmp_path / "in.npy", tmp_path / "out.npy", "--fs", FS, *args)
    assert code == 2, j
    assert not (tmp_path / "out.npy").exists()


def test_a_length_beyond_one_transform_that_does_not_split_names_one_that_does(tmp_path):
    # 4194319 is prime and longer than one transform: no two factors take it.
    n = 4194319
    np.save(tmp_path / "in.npy", np.full(n, 0.1 + 0.05j, np.complex64))
    out = tmp_path / "out.npy"
    code, j = tool("clip", tmp_path / "in.npy", out, "--fs", FS, "--method", "budget", "--channel", "0:8e6")
    assert code == 1, j
    assert j["error"]["kind"] == "processing_error"
    [problem] = j["error"]["problems"]
    assert problem["value"] == n
    assert problem["limit"] == n - 1  # 2 x 2097159
    assert f"cut the waveform to {n - 1} samples" in j["error"]["message"]
    assert "single pass" in j["error"]["message"]
    assert not out.exists()
