"""oskel.signal: the same results as the C++ routines, the numbers the
routines stand for, and the exceptions of bad arguments."""
import concurrent.futures

import numpy as np
import pytest

import oskel.signal as sig
from support import complex_input, imag_input, real_input

x = real_input(256)
y = imag_input(256)
rrc = sig.root_raised_cosine(33, 4, 0.25)
levels16 = 2.0 * ((np.arange(16) * 7) % 4) - 3.0  # -3, -1, 1, 3


def qam16_points():
    bits = sig.pn_sequence(23, 96, 0x7FFFFF)[0]
    return sig.qam_map(bits, "qam16")


def noise24():
    return sig.gaussian_noise(24, -7)[0]


# name in the reference program's output -> the same call through Python
SAME_AS_CPP = [
    ("root_raised_cosine", lambda: sig.root_raised_cosine(33, 4, 0.25)),
    ("raised_cosine", lambda: sig.raised_cosine(41, 8, 0.5)),
    ("gaussian", lambda: sig.gaussian(25, 8, 0.3)),
    ("apply_window", lambda: sig.apply_window(rrc, "hann")),
    ("normalise_taps", lambda: sig.normalise_taps(rrc)),
    ("filter_cyclic", lambda: sig.filter_cyclic(x[:64], rrc)),
    ("filter_linear", lambda: sig.filter_linear(x[:64], rrc)),
    ("interpolate", lambda: sig.interpolate(x[:16], rrc, 4)),
    ("interpolate_hold", lambda: sig.interpolate(x[:16], rrc, 4, hold=True)),
    ("fft48_re", lambda: sig.fft(complex_input(48)).real),
    ("fft48_im", lambda: sig.fft(complex_input(48)).imag),
    ("ifft64_re", lambda: sig.ifft(complex_input(64)).real),
    ("ifft64_im", lambda: sig.ifft(complex_input(64)).imag),
    ("pn9", lambda: sig.pn_sequence(9, 100, 0x1FF)[0]),
    ("pn9_state", lambda: [sig.pn_sequence(9, 100, 0x1FF)[1]]),
    ("pn23_bits", lambda: sig.pn_sequence(23, 96, 0x7FFFFF)[0]),
    ("qam16_re", lambda: qam16_points().real),
    ("qam16_im", lambda: qam16_points().imag),
    ("noise_re", lambda: noise24().real),
    ("noise_im", lambda: noise24().imag),
    ("noise_seed", lambda: [sig.gaussian_noise(24, -7)[1]]),
    ("scale_noise_re", lambda: sig.scale_noise(complex_input(24), noise24(), 10.0, 1.5, 2).real),
    ("scale_noise_im", lambda: sig.scale_noise(complex_input(24), noise24(), 10.0, 1.5, 2).imag),
    ("offset_re", lambda: sig.frequency_offset(complex_input(64), 1.5e6, 61.44e6).real),
    ("offset_im", lambda: sig.frequency_offset(complex_input(64), 1.5e6, 61.44e6).imag),
    ("offset_fm_re", lambda: sig.frequency_offset(complex_input(64), 1e6, 61.44e6, -1, 2e5, 3e4).real),
    ("offset_fm_im", lambda: sig.frequency_offset(complex_input(64), 1e6, 61.44e6, -1, 2e5, 3e4).imag),
    ("cpfsk_re", lambda: sig.cpfsk(levels16, 8, 0.5, phase=0.25, start=3)[0].real),
    ("cpfsk_im", lambda: sig.cpfsk(levels16, 8, 0.5, phase=0.25, start=3)[0].imag),
    ("cpfsk_phase", lambda: [sig.cpfsk(levels16, 8, 0.5, phase=0.25, start=3)[1]]),
    ("cpm_re", lambda: sig.cpm(levels16, sig.gaussian(33, 16, 0.3), 8, 0.5)[0].real),
    ("cpm_im", lambda: sig.cpm(levels16, sig.gaussian(33, 16, 0.3), 8, 0.5)[0].imag),
    ("cpm_phase", lambda: [sig.cpm(levels16, sig.gaussian(33, 16, 0.3), 8, 0.5)[1]]),
    ("cyclic_prefix", lambda: sig.add_cyclic_prefix(x[:128], 32)),
    ("window_edges", lambda: sig.window_edges(sig.add_cyclic_prefix(x[:128], 32), 32)),
]


@pytest.mark.parametrize("name,call", SAME_AS_CPP, ids=[c[0] for c in SAME_AS_CPP])
def test_results_equal_the_cpp_routines_bit_for_bit(reference, name, call):
    got = np.asarray(call())
    want = reference[name]
    assert got.shape == want.shape
    # Equal bit patterns: no tolerance, and -0.0 differs from 0.0.
    if got.dtype.kind == "f":
        assert got.tobytes() == want.astype(np.float64).tobytes()
    else:
        assert np.array_equal(got, want)


@pytest.mark.parametrize("n", [4, 5, 48, 64, 1000, 1024])
def test_fft_matches_a_direct_dft(n):
    rng = np.random.default_rng(n)
    v = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    k = np.arange(n)
    dft = np.exp(-2j * np.pi * np.outer(k, k) / n) @ v
    assert np.allclose(sig.fft(v), dft, rtol=0, atol=1e-9 * n)
    assert np.allclose(sig.ifft(sig.fft(v)), v, rtol=0, atol=1e-12)


@pytest.mark.parametrize("dtype", [np.float64, np.complex128])
def test_filters_match_numpy_convolution(dtype):
    v = complex_input(100).astype(dtype) if dtype == np.complex128 else real_input(100)
    h = np.array([0.1, -0.3, 0.5, 0.7, 0.2])
    assert np.allclose(sig.filter_linear(v, h), np.convolve(v, h), rtol=0, atol=1e-14)
    # Cyclic: y[i] = sum_k h[k] v[(i + 2 - k) mod n], the centre tap at zero delay.
    cyclic = sum(h[k] * np.roll(v, k - 2) for k in range(5))
    got = sig.filter_cyclic(v, h)
    assert got.dtype == dtype
    assert np.allclose(got, cyclic, rtol=0, atol=1e-14)


def test_raised_cosine_follows_its_closed_form_off_the_singular_points():
    taps, sps, alpha = 41, 8, 0.35
    t = (np.arange(taps) - (taps - 1) / 2) / sps
    closed = np.sinc(t) * np.cos(np.pi * alpha * t) / (1 - (2 * alpha * t) ** 2)
    assert np.allclose(sig.raised_cosine(taps, sps, alpha), closed, rtol=0, atol=1e-12)


@pytest.mark.parametrize("order", [7, 9, 11])
def test_pn_sequences_are_maximal_length(order):
    period = 2**order - 1
    bits, _ = sig.pn_sequence(order, 2 * period)
    assert bits.dtype == np.int32
    assert np.array_equal(bits[:period], bits[period:])
    assert bits[:period].sum() == 2 ** (order - 1)


def test_pn_state_continues_a_sequence():
    whole, _ = sig.pn_sequence(15, 200)
    first, state = sig.pn_sequence(15, 120)
    rest, _ = sig.pn_sequence(15, 80, state)
    assert np.array_equal(np.concatenate([first, rest]), whole)


@pytest.mark.parametrize("modulation,bits,points", [("qpsk", 2, 4), ("qam16", 4, 16), ("qam64", 6, 64),
                                                    ("qam256", 8, 256)])
def test_constellations_have_unit_power_and_odd_levels(modulation, bits, points):
    symbols = np.tile(np.arange(points), 2)
    unit = sig.map_symbols(symbols, modulation)
    assert np.isclose(np.mean(np.abs(unit) ** 2), 1.0, rtol=0, atol=1e-12)
    levels = sig.map_symbols(symbols, modulation, normalise=False)
    side = 2 ** (bits // 2)
    assert set(np.unique(levels.real)) == set(range(-(side - 1), side, 2))
    assert len(set(levels)) == points


def test_gray_map_inverts_the_gray_code():
    s = np.arange(256)
    assert np.array_equal(sig.gray_map(s) ^ (sig.gray_map(s) >> 1), s)


def test_bits_pack_most_significant_first():
    bits = np.array([1, 0, 1, 1, 0, 0, 0, 1] * 3)
    assert list(sig.pack_bits(bits, "qam16")) == [11, 1] * 3
    assert list(sig.pack_bits(bits, sig.QPSK, symbol_count=6)) == [2, 3, 0, 1, 2, 3]


def test_differential_encoding_continues_from_previous():
    symbols = np.array([1, 2, 3, 0, 1, 1])
    out, last = sig.differential_encode(symbols, "qpsk", previous=2)
    assert list(out) == [3, 1, 0, 0, 1, 2]
    assert last == 2


def test_ofdm_helpers_place_prefix_and_taper():
    spectrum = sig.place_on_bins([1 + 2j, 3j, -1], [1, -1, 5], 32, 4)
    expected = np.zeros(128, complex)
    expected[[1, 127, 5]] = [1 + 2j, 3j, -1]
    assert np.array_equal(spectrum, expected)
    block = complex_input(200)
    prefixed = sig.add_cyclic_prefix(block, 40)
    assert np.array_equal(prefixed, np.concatenate([block[-40:], block]))
    tapered = sig.window_edges(block, 20)
    assert np.array_equal(tapered[10:-10], block[10:-10])
    d = np.arange(10)
    weight = np.sin(np.pi / 2 * (d / 20 + 0.5)) ** 2
    assert np.allclose(tapered[:10], weight * block[:10], rtol=0, atol=1e-15)


def test_frequency_offset_turns_each_sample_and_keeps_the_pair_form():
    v = complex_input(100)
    k = np.arange(100)
    want = v * np.exp(-2j * np.pi * 1e6 * k / 10e6)
    assert np.allclose(sig.frequency_offset(v, 1e6, 10e6), want, rtol=0, atol=1e-12)
    i, q = sig.frequency_offset((v.real.copy(), v.imag.copy()), 1e6, 10e6)
    assert i.dtype == np.float64 and q.dtype == np.float64
    assert np.array_equal(i + 1j * q, sig.frequency_offset(v, 1e6, 10e6))
    columns = sig.frequency_offset(np.column_stack([v.real, v.imag]).astype(np.float32), 1e6, 10e6)
    v32 = v.real.astype(np.float32).astype(float) + 1j * v.imag.astype(np.float32).astype(float)
    assert columns.shape == (100, 2)
    assert np.array_equal(columns[:, 0] + 1j * columns[:, 1], sig.frequency_offset(v32, 1e6, 10e6))


def test_noise_repeats_from_a_seed_and_continues_from_the_returned_one():
    a, seed = sig.gaussian_noise(1000, -3)
    b, _ = sig.gaussian_noise(1000, -3)
    assert np.array_equal(a, b)
    c, _ = sig.gaussian_noise(1000, seed)
    assert not np.array_equal(a, c)
    assert 0.9 < np.var(a.real) < 1.1 and 0.9 < np.var(a.imag) < 1.1


def test_continuous_phase_signals_keep_a_constant_envelope_and_continue():
    samples, phase = sig.cpfsk(levels16, 8, 0.5)
    assert samples.shape == (128,)
    assert np.allclose(np.abs(samples), 1.0, rtol=0, atol=1e-12)
    # Within each symbol the phase turns by pi h level / samples_per_symbol a sample.
    steps = np.angle(samples[1:] / samples[:-1]) / (np.pi * 0.5 / 8)
    for k, level in enumerate(levels16[:-1]):
        assert np.allclose(steps[8 * k + 1:8 * k + 6], level, rtol=0, atol=1e-9)
    assert abs(phase) < np.pi
    gmsk, _ = sig.cpm(levels16, sig.gaussian(33, 16, 0.3), 8, 0.5)
    assert np.allclose(np.abs(gmsk), 1.0, rtol=0, atol=1e-12)


def test_windows_are_symmetric_and_named():
    for kind, value in [("hamming", sig.HAMMING), ("hann", sig.HANN), ("blackman", sig.BLACKMAN)]:
        w = sig.window(31, kind)
        assert np.array_equal(w, w[::-1])
        assert np.array_equal(w, sig.window(31, value))
        assert np.isclose(w[15], 1.0)


@pytest.mark.parametrize("convert", [
    lambda v: v.astype(np.complex64).astype(np.complex128),
    lambda v: list(v),
    lambda v: np.repeat(v, 2)[::2],  # a strided view
])
def test_other_layouts_and_types_give_the_same_results(convert):
    v = complex_input(64)
    assert np.array_equal(sig.fft(convert(v)), sig.fft(v))
    assert np.array_equal(sig.filter_cyclic(convert(v), rrc), sig.filter_cyclic(v, rrc))


def test_concurrent_transforms_give_the_results_of_one_thread():
    inputs = [complex_input(n) for n in (48, 64, 100, 128, 1000, 1024)] * 4
    alone = [sig.fft(v) for v in inputs]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(sig.fft, inputs))
    for a, b in zip(alone, together):
        assert np.array_equal(a, b)


BAD_CALLS = [
    (lambda: sig.raised_cosine(3, 8, 0.5), ValueError, "taps must lie between 4 and 2561"),
    (lambda: sig.raised_cosine(41, 0, 0.5), ValueError, "samples_per_symbol must not be 0"),
    (lambda: sig.root_raised_cosine(33, 4, 1.0), ValueError, "rolloff must lie between 0.01 and 0.99"),
    (lambda: sig.root_raised_cosine(33, 4, float("nan")), ValueError, "rolloff"),
    (lambda: sig.gaussian(25, 300, 0.3), ValueError, "samples_per_symbol must lie between 4 and 256"),
    (lambda: sig.gaussian(25, 8, 20.0), ValueError, "bt must lie between 0.1 and 10"),
    (lambda: sig.normalise_taps([1.0, -1.0, 1.0, -1.0]), ValueError, "sum to zero"),
    (lambda: sig.apply_window(rrc, "triangle"), ValueError, "window must be"),
    (lambda: sig.apply_window(rrc, 7), ValueError, "window must be hamming (0)"),
    (lambda: sig.filter_cyclic(x[:4], np.ones(10)), ValueError, "h must hold 1 ... 2 len(x) + 1 taps"),
    (lambda: sig.filter_cyclic([], rrc), ValueError, "x must hold at least one value"),
    (lambda: sig.filter_linear(x, []), ValueError, "h must hold at least one tap"),
    (lambda: sig.interpolate(x[:5], rrc, 4), ValueError, "symbols must hold 6 ... 1048576 values"),
    (lambda: sig.interpolate(x[:16], rrc, 2), ValueError, "samples_per_symbol must lie between 4 and 128"),
    (lambda: sig.interpolate(x[:16], rrc, 2**30), ValueError, "samples_per_symbol"),
    (lambda: sig.fft([1, 2, 3]), ValueError, "x must hold 4 ... 2097152 samples"),
    (lambda: sig.pn_sequence(8, 100), ValueError, "order must be 7, 9, 11, 15, 19, 20 or 23"),
    (lambda: sig.pn_sequence(7, 5), ValueError, "count must lie between 6 and 8388608"),
    (lambda: sig.pack_bits(np.ones(10, int), "qam16", 6), ValueError, "fewer than symbol_count"),
    (lambda: sig.pack_bits(np.ones(40, int), "qam32"), ValueError, "modulation must be"),
    (lambda: sig.pack_bits(np.ones(40), "qpsk"), TypeError, "bits must be an array of integers"),
    (lambda: sig.gray_map(np.arange(10) + 250), ValueError, "a symbol lies outside 0 ... 255"),
    (lambda: sig.gray_map(np.arange(10, dtype=np.int64) + 2**32), ValueError, "beyond the 32-bit range"),
    (lambda: sig.gray_map(np.arange(10, dtype=np.uint64) + 2**63), ValueError, "beyond the 32-bit range"),
    (lambda: sig.map_symbols(np.arange(6) + 12, "qam16"), ValueError, "a symbol lies outside 0 ... 2^bits - 1"),
    (lambda: sig.cpfsk(levels16[:5], 8, 0.5), ValueError, "symbols must hold 6 ... 1048576 values"),
    (lambda: sig.cpfsk(levels16, 8, 3.0), ValueError, "modulation_index must lie between 0.1 and 2.0"),
    (lambda: sig.cpfsk(levels16, 8, 0.5, start=256), ValueError, "start must lie between 0 and"),
    (lambda: sig.cpm(levels16, np.ones(3), 8, 0.5), ValueError, "pulse must hold 4 ... 5121 taps"),
    (lambda: sig.gaussian_noise(10), ValueError, "count must lie between 24 and 4194304"),
    (lambda: sig.scale_noise(complex_input(24), np.zeros(24, complex), 10.0), ValueError, "the noise has no power"),
    (lambda: sig.scale_noise(complex_input(24), noise24(), 90.0), ValueError, "ratio_db must lie between -3 and 80"),
    (lambda: sig.scale_noise(complex_input(24), noise24()[:23], 9.0), ValueError, "differ in length"),
    (lambda: sig.frequency_offset(complex_input(64), 1e6, 3e8), ValueError, "fs must lie above 0"),
    (lambda: sig.frequency_offset(complex_input(64), 1e6, 1e7, 0), ValueError, "sign must be +1 or -1"),
    (lambda: sig.frequency_offset(complex_input(64), 1e6, 1e7, 1, 1e3, 0.0), ValueError, "mod_freq must not be 0"),
    (lambda: sig.frequency_offset((x, y[:10]), 1e6, 1e7), ValueError, "differ in length"),
    (lambda: sig.frequency_offset(complex_input(64).reshape(8, 8), 1e6, 1e7), ValueError, "one-dimensional"),
    (lambda: sig.place_on_bins([1j], [0], 16, 4), ValueError, "subcarriers must lie between 32 and 1024"),
    (lambda: sig.place_on_bins([1j], [128], 32, 4), ValueError, "an index lies outside"),
    (lambda: sig.place_on_bins([1j, 2], [1], 32, 4), ValueError, "differ in length"),
    (lambda: sig.add_cyclic_prefix(x[:100], 32), ValueError, "block must hold at least 128 samples"),
    (lambda: sig.add_cyclic_prefix(x[:128], 200), ValueError, "prefix_length must lie between 32 and len(block)"),
    (lambda: sig.window_edges(x[:128], 128), ValueError, "ramp_length must lie between 1 and len(block) - 1"),
    (lambda: sig.filter_cyclic(x, rrc + 1j), TypeError, "h must be real"),
    (lambda: sig.fft(None), TypeError, "x must be an array"),
]


@pytest.mark.parametrize("call,error,message", BAD_CALLS, ids=[c[2] for c in BAD_CALLS])
def test_bad_arguments_raise_naming_the_argument(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)
