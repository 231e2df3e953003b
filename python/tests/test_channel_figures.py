"""Each channel's own EVM: a weak carrier beside strong ones is judged on its own.

The expectations are computed here with numpy from the transforms of the
two waveforms: per channel, the complex gain that best maps the input's
bins in the channel onto the output's, and the error left over.
"""
import json
import subprocess

import numpy as np
import pytest

import oskel
from support import built

FS = 122.88e6
N = 8192
WIDTH = 20e6
CENTRES = [-30e6, -10e6, 10e6, 30e6]
CHANNELS = [(c, WIDTH) for c in CENTRES]
# The fourth carrier 10 dB below the others.
LEVELS_DB = [0.0, 0.0, 0.0, -10.0]


def carriers(seed=11):
    """Four 64-QAM multi-carrier signals filling 18 of each channel's 20 MHz."""
    rng = np.random.default_rng(seed)
    freq = np.fft.fftfreq(N, 1 / FS)
    points = np.arange(-7, 8, 2)
    spectrum = np.zeros(N, complex)
    for centre, level in zip(CENTRES, LEVELS_DB):
        used = np.abs(freq - centre) < 9e6
        symbols = rng.choice(points, used.sum()) + 1j * rng.choice(points, used.sum())
        spectrum[used] = symbols * 10 ** (level / 20)
    return np.fft.ifft(spectrum)


def hard_clip(x, level_db):
    """The envelope clipped at level_db over the RMS, nothing filtered."""
    limit = np.sqrt(np.mean(np.abs(x) ** 2)) * 10 ** (level_db / 20)
    magnitude = np.abs(x)
    return np.where(magnitude > limit, x * limit / np.maximum(magnitude, 1e-300), x)


def bins_in(centre, width):
    freq = np.fft.fftfreq(N, 1 / FS)
    slack = 1e-9 * FS / N
    return (freq >= centre - width / 2 - slack) & (freq <= centre + width / 2 + slack)


def fitted_evm(x, y, mask):
    """RMS EVM in % of y against x over the bins of mask, after their best complex gain."""
    X, Y = np.fft.fft(x)[mask], np.fft.fft(y)[mask]
    g = np.vdot(X, Y) / np.vdot(X, X).real
    return 100 * np.linalg.norm(Y - g * X) / np.linalg.norm(g * X)


def channel_evms(x, y):
    return [fitted_evm(x, y, bins_in(c, w)) for c, w in CHANNELS]


def union_mask():
    mask = np.zeros(N, bool)
    for c, w in CHANNELS:
        mask |= bins_in(c, w)
    return mask


@pytest.mark.parametrize("level_db", [3.0, 5.0, 7.0])
def test_quality_gives_each_channel_its_own_evm(level_db):
    x = carriers()
    y = hard_clip(x, level_db)
    q = oskel.quality(x, y, FS, channels=CHANNELS)
    expected = channel_evms(x, y)
    got = [c.evm_percent for c in q.channels]
    assert got == pytest.approx(expected, rel=1e-6)
    assert q.worst_channel_evm_percent == pytest.approx(max(expected), rel=1e-6)
    assert q.in_band_evm_percent == pytest.approx(fitted_evm(x, y, union_mask()), rel=1e-6)
    # The clipping noise falls on every carrier alike: the weak one's own
    # EVM is about 10 dB (x 3.16) worse, which the figure over all channels hides.
    assert expected[3] > 2 * q.in_band_evm_percent


def test_each_channel_fits_its_own_gain():
    # A carrier scaled and turned on its own is no error in its channel.
    x = carriers()
    X = np.fft.fft(x)
    X[bins_in(*CHANNELS[1])] *= 0.5 * np.exp(1j * 0.7)
    y = np.fft.ifft(X)
    q = oskel.quality(x, y, FS, channels=CHANNELS)
    assert [c.evm_percent for c in q.channels] == pytest.approx([0, 0, 0, 0], abs=1e-9)
    assert q.in_band_evm_percent > 10


def test_the_worst_channel_decides_the_evm_limit():
    x = carriers()
    limit = 3.0
    y, result = oskel.clip(x, FS, method="iterative", channels=CHANNELS, clip_level_db=8.0, iterations=10,
                           max_evm_percent=limit, quality=True)
    report = result.iterative
    assert report.chosen >= 1
    own = channel_evms(x, y)
    assert max(own) <= limit
    assert report.worst_evm_percent[report.chosen - 1] == pytest.approx(max(own), rel=1e-6)
    assert report.channel_evm_percent[report.chosen - 1] == pytest.approx(own, rel=1e-6)
    if report.stop == "evm_limit":
        # The iterate refused went over the limit in some channel.
        assert report.worst_evm_percent[report.chosen] > limit
    # What the limit alone on the figure over all channels would have let
    # through: the weak carrier beyond its limit.
    over_all = [e for e, w in zip(report.evm_percent, report.worst_evm_percent) if e <= limit < w]
    assert over_all, "the fixture should have an iterate that only the per-channel figure refuses"


def test_the_tool_reports_each_channel(tmp_path):
    x = carriers()
    np.save(tmp_path / "in.npy", x)
    args = [built("OSKEL_TOOL"), "clip", tmp_path / "in.npy", tmp_path / "out.npy", "--fs", FS,
            "--method", "iterative", "--clip-level", 8, "--iterations", 10, "--max-evm", 3]
    for c, w in CHANNELS:
        args += ["--channel", f"{c}:{w}"]
    run = subprocess.run([str(a) for a in args] + ["--json"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    reply = json.loads(run.stdout)
    y = np.load(tmp_path / "out.npy")
    y = y[:, 0] + 1j * y[:, 1] if y.ndim == 2 else y
    own = channel_evms(x, y)
    channels = reply["results"]["quality"]["channels"]
    assert [c["evm_percent"] for c in channels] == pytest.approx(own, abs=0.05)
    assert max(own) <= 3.0
    text = subprocess.run([str(a) for a in args], capture_output=True, text=True).stdout
    assert "EVM, worst channel" in text


def papr_db(y):
    p = np.abs(y) ** 2
    return 10 * np.log10(p.max() / p.mean())


@pytest.mark.parametrize("drop_db", [1.0, 2.0, 3.0])
def test_a_target_is_reached_within_tolerance(drop_db):
    x = carriers()
    target = papr_db(x) - drop_db
    y, result = oskel.clip(x, FS, method="iterative", channels=CHANNELS, target_papr_db=target)
    report = result.iterative
    assert report.target_met is True
    assert target - 0.02 <= papr_db(y) <= target + 0.02
    assert report.target_distance_db == pytest.approx(papr_db(y) - target, abs=1e-9)


def test_a_missed_target_is_stated(tmp_path):
    x = carriers()
    target = 1.0  # below what the lowest clip level reaches
    with pytest.warns(UserWarning, match="missed"):
        y, result = oskel.clip(x, FS, method="iterative", channels=CHANNELS, target_papr_db=target)
    assert result.iterative.target_met is False
    assert result.iterative.target_distance_db == pytest.approx(papr_db(y) - target, abs=1e-9)

    np.save(tmp_path / "in.npy", x)
    args = [built("OSKEL_TOOL"), "clip", tmp_path / "in.npy", tmp_path / "out.npy", "--fs", FS,
            "--method", "iterative", "--target-papr", target]
    for c, w in CHANNELS:
        args += ["--channel", f"{c}:{w}"]
    run = subprocess.run([str(a) for a in args] + ["--json"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    iterative = json.loads(run.stdout)["results"]["iterative"]
    y = np.load(tmp_path / "out.npy")
    y = y[:, 0] + 1j * y[:, 1] if y.ndim == 2 else y
    assert iterative["target_met"] is False
    assert iterative["target_distance_db"] == pytest.approx(papr_db(y) - target, abs=0.05)
    text = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    assert "target PAPR 1.00 dB, MISSED" in text.stdout
