"""oskel.reduce_peaks: the budgets hold when measured with numpy, the
report carries the figures, the output comes back in the caller's form,
and bad arguments raise."""
import numpy as np
import pytest

import oskel

N = 2048
FS = 2048.0  # 1 Hz per bin


def tones(bins, seed):
    """Random-phase tones on the given bins: a known spectrum."""
    rng = np.random.default_rng(seed)
    spectrum = np.zeros(N, complex)
    spectrum[np.array(bins) % N] = np.exp(2j * np.pi * rng.random(len(bins)))
    return np.fft.ifft(spectrum) * N


def band(lo, hi):
    return np.arange(lo, hi + 1)


def evm_percent(x, y, lo, hi):
    idx = band(lo, hi) % N
    X, Y = np.fft.fft(x)[idx], np.fft.fft(y)[idx]
    g = np.vdot(X, Y) / np.vdot(X, X)
    return 100 * np.linalg.norm(Y - g * X) / np.linalg.norm(g * X)


def papr_db(x):
    p = np.abs(x) ** 2
    return 10 * np.log10(p.max() / p.mean())


def interpolated_papr_db(x, factor=4):
    spectrum = np.fft.fft(x)
    big = np.zeros(len(x) * factor, complex)
    big[: N // 2], big[-(N // 2):] = spectrum[: N // 2], spectrum[N // 2:]
    return papr_db(np.fft.ifft(big))


CASES = [
    # channels as (centre, width[, evm]), allowance, true_peak
    ("one channel", [(0.0, 401.0)], None, False),
    ("one channel with an allowance", [(0.0, 401.0)], -45.0, False),
    ("two budgets", [(-400.0, 201.0, 3.0), (400.0, 201.0, 8.0)], None, False),
    ("true peak", [(0.0, 401.0)], None, True),
]


@pytest.mark.parametrize("name, channels, aclr, true_peak", CASES, ids=[c[0] for c in CASES])
def test_budgets_hold_and_the_report_says_so(name, channels, aclr, true_peak):
    bins = np.concatenate([band(int(c[0]) - int(c[1]) // 2, int(c[0]) + int(c[1]) // 2) for c in channels])
    x = tones(bins, 3)
    y, report = oskel.reduce_peaks(x, FS, channels, max_aclr_dbc=aclr, true_peak=true_peak)
    assert y.dtype == np.complex128 and y.shape == x.shape
    P = np.abs(np.fft.fft(y)) ** 2
    allowed = np.zeros(N, bool)
    for k, c in enumerate(channels):
        lo, hi = int(c[0]) - int(c[1]) // 2, int(c[0]) + int(c[1]) // 2
        budget = c[2] if len(c) == 3 else 3.0
        evm = evm_percent(x, y, lo, hi)
        assert evm <= budget * (1 + 1e-9)
        assert report.channels[k].evm_percent == pytest.approx(evm, abs=1e-6)
        assert report.channels[k].evm_budget_percent == budget
        allowed[band(lo, hi) % N] = True
        width = hi - lo + 1
        channel_power = P[band(lo, hi) % N].sum()
        for side, reported in ((-1, report.channels[k].aclr_lower_dbc), (1, report.channels[k].aclr_upper_dbc)):
            adj = band(lo - width, lo - 1) if side < 0 else band(hi + 1, hi + width)
            ratio = P[adj % N].sum() / channel_power
            if aclr is None:
                assert ratio < 1e-20
            else:
                assert 10 * np.log10(ratio) <= aclr + 1e-9
                assert reported == pytest.approx(10 * np.log10(ratio), abs=1e-6)
                allowed[adj % N] = True
    assert P[~allowed].sum() <= 1e-24 * P.sum()
    assert report.input_papr_db == pytest.approx(papr_db(x), abs=1e-9)
    assert report.output_papr_db == pytest.approx(papr_db(y), abs=1e-9)
    assert report.output_true_papr_db == pytest.approx(interpolated_papr_db(y), abs=1e-9)
    assert report.input_true_papr_db == pytest.approx(interpolated_papr_db(x), abs=1e-9)
    lowered = report.output_true_papr_db if true_peak else report.output_papr_db
    assert lowered < (report.input_true_papr_db if true_peak else report.input_papr_db) - 1.0
    assert 1 <= report.transform_pairs <= 8
    assert len(report.papr_db) == len(report.level_db) == report.transform_pairs
    assert report.aclr_allowance_dbc == aclr


def test_the_output_takes_the_callers_form_and_any_thread_count():
    x = tones(band(-300, 300), 9)
    y, _ = oskel.reduce_peaks(x, FS, [(0.0, 601.0)])
    i, q = np.ascontiguousarray(x.real), np.ascontiguousarray(x.imag)
    (yi, yq), _ = oskel.reduce_peaks((i, q), FS, [(0.0, 601.0)])
    np.testing.assert_array_equal(yi + 1j * yq, y)
    y4, _ = oskel.reduce_peaks(x, FS, [(0.0, 601.0)], threads=4)
    np.testing.assert_array_equal(y4, y)
    quiet, report = oskel.reduce_peaks(x, FS, [(0.0, 601.0)], measure_true_peak=False)
    np.testing.assert_array_equal(quiet, y)
    assert report.input_true_papr_db is None and report.output_true_papr_db is None
    unbounded, report = oskel.reduce_peaks(x, FS, [(0.0, 601.0)], measure_bound=False)
    np.testing.assert_array_equal(unbounded, y)
    assert report.papr_bound_db is None and report.bound_distance_db is None


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(channels=[(0.0,)]), ValueError),
        (dict(channels=["wide"]), TypeError),
        (dict(channels=[]), ValueError),
        (dict(channels=[(0.0, 401.0, 0.0)]), ValueError),
        (dict(max_evm_percent=-1.0), ValueError),
        (dict(max_aclr_dbc=3.0), ValueError),
        (dict(max_aclr_dbc="low"), TypeError),
        (dict(mask=[(300.0, -40.0)]), ValueError),
        (dict(mask=[(300.0, -40.0), (200.0, -50.0)]), ValueError),
        (dict(mask=[(300.0,), (400.0, -50.0)]), ValueError),
        (dict(max_transform_pairs=0), ValueError),
        (dict(threads=0), ValueError),
        (dict(fs=-1.0), ValueError),
    ],
)
def test_bad_arguments_raise(kwargs, error):
    args = dict(iq=tones(band(-10, 10), 1), fs=FS, channels=[(0.0, 401.0)])
    args.update(kwargs)
    with pytest.raises(error):
        oskel.reduce_peaks(**args)


def test_the_bound_holds_below_every_run():
    """No run of the reducer, however long, goes below the bound that a
    short run proves."""
    x = tones(band(-200, 200), 6)
    _, short = oskel.reduce_peaks(x, FS, [(0.0, 401.0)], max_transform_pairs=2)
    y, long = oskel.reduce_peaks(x, FS, [(0.0, 401.0)], max_transform_pairs=60)
    assert short.papr_bound_db < papr_db(y)
    assert long.papr_bound_db < papr_db(y) < long.papr_bound_db + 0.5
    assert long.bound_distance_db == pytest.approx(long.output_papr_db - long.papr_bound_db)
    assert long.iterations == long.transform_pairs


def rrc_qam(seed, sps=4, beta=0.22):
    """64-QAM at N / sps symbols, root-raised-cosine shaped over the whole
    period: a single carrier whose band is (1 + beta) FS / sps wide."""
    rng = np.random.default_rng(seed)
    levels = np.arange(8) * 2 - 7
    up = np.zeros(N, complex)
    up[::sps] = rng.choice(levels, N // sps) + 1j * rng.choice(levels, N // sps)
    f = np.abs(np.fft.fftfreq(N) * sps)
    h = np.where(f <= (1 - beta) / 2, 1.0, 0.0)
    roll = (f > (1 - beta) / 2) & (f <= (1 + beta) / 2)
    h[roll] = np.sqrt(0.5 * (1 + np.cos(np.pi / beta * (f[roll] - (1 - beta) / 2))))
    return np.fft.ifft(np.fft.fft(up) * h)


LONG_RUNS = [
    ("tones", lambda: tones(band(-200, 200), 6), 200),
    ("single carrier", lambda: rrc_qam(1), int(1.22 * N / 4) // 2),
]


@pytest.mark.parametrize("make, half", [c[1:] for c in LONG_RUNS], ids=[c[0] for c in LONG_RUNS])
@pytest.mark.parametrize("aclr", [None, -45.0])
def test_the_longest_run_keeps_the_gain_and_the_budget(make, half, aclr):
    """However many steps are taken, the correction stays orthogonal to the
    channel's signal: the output's best gain stays 1 and its EVM within the
    budget (steps longer than the projection's must not amplify rounding)."""
    x = make()
    y, report = oskel.reduce_peaks(x, FS, [(0.0, 2.0 * half + 1.0)], max_aclr_dbc=aclr,
                                   max_transform_pairs=100)
    idx = band(-half, half) % N
    X, Y = np.fft.fft(x)[idx], np.fft.fft(y)[idx]
    assert abs(np.vdot(X, Y) / np.vdot(X, X) - 1) < 1e-9
    assert evm_percent(x, y, -half, half) <= 3.0 * (1 + 1e-9)
    assert report.transform_pairs > 8


def test_a_mask_is_held_and_reported():
    """A flat -45 dBc mask over the adjacent channels holds them to -45 dBc
    (measured here) as the allowance does, and lowers the PAPR below the
    result without either."""
    x = tones(band(-200, 200), 4)
    tight, _ = oskel.reduce_peaks(x, FS, [(0.0, 401.0)])
    y, report = oskel.reduce_peaks(x, FS, [(0.0, 401.0)], mask=[(201.0, -45.0), (601.0, -45.0)])
    P = np.abs(np.fft.fft(y)) ** 2
    channel = P[band(-200, 200) % N].sum()
    for adjacent in (band(-601, -201), band(201, 601)):
        assert 10 * np.log10(P[adjacent % N].sum() / channel) <= -45 + 0.01
    assert P[band(602, N - 602) % N].sum() <= 1e-20 * channel
    assert report.channels[0].mask_margin_db <= 1e-9
    assert papr_db(y) < papr_db(tight) - 0.05
    assert evm_percent(x, y, -200, 200) <= 3.0 + 1e-6


def test_no_power_in_the_channels_warns():
    with pytest.warns(UserWarning, match="no power in the channels"):
        y, report = oskel.reduce_peaks(tones(band(600, 610), 2), FS, [(0.0, 401.0)])
    assert np.abs(y).max() < 1e-9
    assert report.transform_pairs == 0


def test_an_odd_length_keeps_its_top_bin_positive():
    # 2047 bins at 1 Hz: bins 0 ... 1023 are 0 ... +1023 Hz, 1024 ... 2046
    # are -1023 ... -1 Hz. Tones up to the top positive bin, interpolated
    # 4 times by zero-padding between the two halves.
    n = 2047
    rng = np.random.default_rng(5)
    spectrum = np.zeros(n, complex)
    top = np.arange(983, 1024)
    spectrum[top] = np.exp(2j * np.pi * rng.random(len(top)))
    x = np.fft.ifft(spectrum) * n
    big = np.zeros(4 * n, complex)
    big[:1024], big[-1023:] = spectrum[:1024], spectrum[1024:]
    expected = papr_db(np.fft.ifft(big))
    _, report = oskel.reduce_peaks(x, float(n), [(1003.0, 41.0)])
    assert report.input_true_papr_db == pytest.approx(expected, abs=1e-9)
