// oskel.fft and oskel.ifft: the in-memory API's fast transform of any
// length on complex numpy arrays, with its plan cache.
#include <algorithm>
#include <complex>

#include "oskel/fft.hpp"
#include "python/array_support.h"

namespace oskel_python {

namespace {

using oskel::api::Fft_Direction;

// Both directions share this path: x is converted, its samples are copied into a new array and the
// transform runs in place on that copy, so the caller's array keeps its values. Length limits are
// left to Fft, whose Error comes back through Raise_If.
py::array Transform(const py::object& x, Fft_Direction direction, int32_t threads) {
    const Complex_Array in = As_Complex(x, "x");
    const auto n = static_cast<size_t>(in.size());
    Complex_Array out = New_Complex(n);
    // Declared outside the block because it is set without the GIL but turned into a Python
    // exception only once the GIL is held again.
    oskel::api::Error error;
    {
        // The copy and the transform work on raw sample buffers, which in and out keep alive, so
        // other Python threads can run during a long transform.
        py::gil_scoped_release unlocked;
        std::copy(in.data(), in.data() + n, out.mutable_data());
        error = oskel::api::Fft({out.mutable_data(), n}, direction, threads);
    }
    Raise_If(error);
    return out;
}

}  // namespace

void Bind_Fft(py::module_& m) {
    m.def(
        "fft", [](const py::object& x, int32_t threads) { return Transform(x, Fft_Direction::Forward, threads); },
        py::arg("x"), py::kw_only(), py::arg("threads") = 1,
        "Discrete Fourier transform of a 1-D array of n complex samples (1 <= n <= 4194304, any length): "
        "X[k] = sum_m x[m] exp(-2j pi m k / n), unscaled, bin k >= n/2 standing for k - n (numpy.fft.fft's "
        "convention). Returns a new complex128 array; x is converted when it is not complex128. threads "
        "(1 ... 64) splits long transforms over that many threads, with the same result for any count.");
    // Differs from fft only in the direction passed. With x = [1, 1], fft gives [2, 0] and ifft of
    // that gives [1, 1] again, the factor 1/2 being applied here and not in fft.
    m.def(
        "ifft", [](const py::object& x, int32_t threads) { return Transform(x, Fft_Direction::Inverse, threads); },
        py::arg("x"), py::kw_only(), py::arg("threads") = 1,
        "Inverse of fft: x[m] = (1/n) sum_k X[k] exp(+2j pi m k / n) (numpy.fft.ifft's convention).");
    m.def(
        "release_fft_plans",
        [] {
            py::gil_scoped_release unlocked;
            oskel::api::Release_Fft_Plans();
        },
        "Frees the transform plans that fft and ifft keep between calls (at most 128 MiB, least recently "
        "used first out).");
    m.def(
        "fft_cache",
        [] {
            const oskel::api::Fft_Cache_Usage usage = oskel::api::Fft_Cache_State();
            return py::make_tuple(usage.plans, usage.bytes);
        },
        "The plans that fft and ifft keep, as (count, bytes).");
}

}  // namespace oskel_python
