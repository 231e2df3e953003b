"""oskel.fft and oskel.ifft against numpy.fft, at every kind of length,
with their threads and their plan cache."""
import concurrent.futures

import numpy as np
import pytest

import oskel

# Powers of two, 2-3-5 lengths, primes and other odd factors, and the
# smallest lengths.
LENGTHS = [1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 16, 49, 97, 100, 121, 169, 1000, 1024, 1999, 4096,
           30720, 65537]


def random_complex(n, seed):
    rng = np.random.default_rng(seed)
    return rng.standard_normal(n) + 1j * rng.standard_normal(n)


def relative_rms(a, b):
    return np.sqrt(np.sum(np.abs(a - b) ** 2) / np.sum(np.abs(b) ** 2))


@pytest.mark.parametrize("n", LENGTHS)
def test_matches_numpy_forward_and_inverse(n):
    x = random_complex(n, n)
    kept = x.copy()
    assert relative_rms(oskel.fft(x), np.fft.fft(x)) < 1e-14
    assert relative_rms(oskel.ifft(x), np.fft.ifft(x)) < 1e-14
    assert relative_rms(oskel.ifft(oskel.fft(x)), x) < 1e-14
    assert np.array_equal(x, kept), "the input is left as it was"


def test_results_are_new_complex_arrays_of_the_input_length():
    y = oskel.fft(np.arange(10.0))
    assert y.dtype == np.complex128 and y.shape == (10,)
    assert relative_rms(y, np.fft.fft(np.arange(10.0))) < 1e-15


@pytest.mark.parametrize("convert", [
    lambda v: list(v),
    lambda v: v.astype(np.complex64).astype(np.complex128),
    lambda v: np.repeat(v, 2)[::2],  # a strided view
])
def test_other_layouts_give_the_same_bits(convert):
    v = random_complex(300, 3).astype(np.complex64).astype(np.complex128)  # exact in single precision too
    assert np.array_equal(oskel.fft(convert(v)), oskel.fft(v))


def test_a_tone_lands_in_its_bin_at_a_long_prime_length():
    n, b = 1000003, 4321
    x = np.exp(2j * np.pi * ((np.arange(n, dtype=np.int64) * b) % n) / n)
    y = oskel.fft(x)
    assert abs(abs(y[b]) - n) < 1e-6 * n
    y[b] = 0
    assert np.max(np.abs(y)) < 1e-7 * n


@pytest.mark.parametrize("n", [262144, 307200, 150001])
def test_any_thread_count_gives_the_same_bits(n):
    x = random_complex(n, 7)
    one = oskel.fft(x)
    for threads in (2, 3, 8):
        assert np.array_equal(oskel.fft(x, threads=threads), one)
        assert np.array_equal(oskel.ifft(one, threads=threads), oskel.ifft(one))


def test_concurrent_calls_give_the_results_of_one_thread():
    inputs = [random_complex(n, n) for n in (64, 100, 997, 1024, 4096, 30720)] * 4
    alone = [oskel.fft(v) for v in inputs]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(oskel.fft, inputs))
    for a, b in zip(alone, together):
        assert np.array_equal(a, b)


def test_the_plan_cache_can_be_released():
    oskel.release_fft_plans()
    assert oskel.fft_cache() == (0, 0)
    for n in (100, 1000, 4096):
        oskel.fft(random_complex(n, n))
    plans, size = oskel.fft_cache()
    assert plans == 3 and size > 16 * (100 + 1000 + 4096)
    oskel.release_fft_plans()
    assert oskel.fft_cache() == (0, 0)
    # Still usable after the release.
    x = random_complex(1000, 1)
    assert relative_rms(oskel.fft(x), np.fft.fft(x)) < 1e-14


BAD_CALLS = [
    (lambda: oskel.fft(np.zeros(0, complex)), ValueError, "transform length must lie between 1 and 4194304"),
    (lambda: oskel.fft(np.zeros((4, 4), complex)), ValueError, "x must be"),
    (lambda: oskel.fft(None), TypeError, "x must be an array"),
    (lambda: oskel.fft(np.zeros(8, complex), threads=0), ValueError, "thread count must lie between 1 and 64"),
    (lambda: oskel.ifft(np.zeros(8, complex), threads=65), ValueError, "thread count"),
    (lambda: oskel.fft(np.zeros(8, complex), 2), TypeError, ""),  # threads is keyword-only
]


@pytest.mark.parametrize("call, error, text", BAD_CALLS)
def test_bad_calls_raise(call, error, text):
    with pytest.raises(error, match=text):
        call()
