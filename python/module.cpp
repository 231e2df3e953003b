// The oskel Python module: the clipping job, its statistics, the waveform
// files and the multi-carrier planner on numpy arrays, and the signal
// library in oskel.signal.
#include "oskel/version.h"
#include "python/array_support.h"


namespace oskel_python {
void Bind_Fft(py::module_& m);  // python/fft_bindings.cpp
}

PYBIND11_MODULE(oskel, m) {
    using namespace oskel_python;
    m.doc() =
        "Waveform tools for I/Q signal generators on numpy arrays: PAPR reduction by clipping and filtering, "
        "CCDF and PAPR measurements, waveform files, the multi-carrier planner, and (in oskel.signal) the "
        "baseband routines to build waveforms with.\n\nI/Q samples are complex128 arrays (other complex or real "
        "dtypes are converted), a tuple (i, q) of two float64 arrays, which are used in place, or reals of shape "
        "(N, 2); results come back in the same form.";
    m.attr("__version__") = OSKEL_VERSION_STRING;

    py::module_ signal = m.def_submodule("signal");
    Bind_Signal(signal);
    // "import oskel.signal" finds the submodule.
    py::module_::import("sys").attr("modules")["oskel.signal"] = signal;

    Bind_Quality(m);
    Bind_Waveform(m);
    Bind_Clip(m);
    Bind_Plan(m);
    Bind_Fft(m);
    Bind_Peak_Reducer(m);
}
