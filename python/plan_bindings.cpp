// oskel.plan: the multi-carrier planner in 64-bit arithmetic.
#include <string>

#include "oskel/planner.hpp"
#include "python/array_support.h"

namespace oskel_python {

namespace {

using oskel::api::Plan;
using oskel::api::Plan_Request;

// Accepts the rule by name or by number. Names are matched exactly, so "Highest" raises
// ValueError. A number is only checked to be an integer that fits: its value goes into the request
// as given.
int32_t Rule_Of(const py::object& rule) {
    // Strings are handled first so that a misspelt name is quoted back to the caller; the integer
    // cast below could only give the general message.
    if (py::isinstance<py::str>(rule)) {
        const std::string name = rule.cast<std::string>();
        if (name == "highest") return 0;
        if (name == "lowest") return 1;
        throw py::value_error("rule must be \"highest\" or \"lowest\", not \"" + name + "\"");
    }
    return Cast_Argument<int32_t>(rule, "rule must be \"highest\", \"lowest\", 0 or 1");
}

// Fills a request, runs the search and sorts the outcome into three cases: an error raises, a
// fallback plan is returned with a warning, and a plan that met the rule is returned silently.
Plan Plan_Waveform(double base_rate, int64_t base_length, double spacing, double max_rate, int64_t max_length,
                   const py::object& rule, double min_rate, const py::object& second_rate) {
    Plan_Request request;
    request.base_sampling_freq = base_rate;
    request.base_length = base_length;
    request.carrier_spacing = spacing;
    request.max_output_freq = max_rate;
    request.max_length = max_length;
    request.output_freq_rule = Rule_Of(rule);
    request.min_output_freq = min_rate;
    // Mode and second frequency are set together, or both keep their defaults. With 4 MHz as
    // base_rate and 6 MHz as second_rate, the working rate is their least common multiple, 12 MHz.
    if (!second_rate.is_none()) {
        request.rate_mode = 2;
        request.second_sampling_freq = Cast_Argument<double>(second_rate, "second_rate must be a number of Hz");
    }
    Plan plan;
    oskel::api::Error error;
    {
        // request, plan and error are C++ locals, and the Python arguments have been converted by
        // now, so the search needs no Python object.
        py::gil_scoped_release unlocked;
        error = oskel::api::Plan_Multicarrier(request, &plan);
    }
    Raise_If(error);
    // PyErr_WarnEx returns non-zero when the warning filter makes the warning an exception.
    // Python's error is then already set, and it has to be thrown on instead of returning the
    // plan. The && keeps the warning to fallback plans.
    if (plan.status == ASSIST_FALLBACK &&
        PyErr_WarnEx(PyExc_UserWarning, "no candidate met the rule; this is the fallback plan", 1) != 0) {
        throw py::error_already_set();
    }
    return plan;
}

}  // namespace

// Plan is registered before the plan function, whose signature and return value refer to it.
void Bind_Plan(py::module_& m) {
    py::class_<Plan>(m, "Plan", "A multi-carrier waveform plan.")
        .def_readonly("status", &Plan::status, "0, or -50 (ASSIST_FALLBACK) for the fallback plan")
        .def_property_readonly(
            "fallback", [](const Plan& p) { return p.status == ASSIST_FALLBACK; },
            "True when no candidate met the rule and this is the fallback plan")
        .def_readonly("output_sampling_freq", &Plan::output_sampling_freq, "Hz")
        .def_readonly("freq_resolution", &Plan::freq_resolution, "Hz: output_sampling_freq / total_length")
        .def_readonly("total_length", &Plan::total_length, "samples at output_sampling_freq")
        .def_readonly("block_count", &Plan::block_count, "repetitions of the base block")
        .def_readonly("interpolation_factor", &Plan::interpolation_factor,
                      "output_sampling_freq / the working sampling frequency")
        .def("__repr__", [](const Plan& p) {
            // Rates use six significant digits, so 122.88 MHz shows as 1.2288e+08. With a total
            // length of 1228800 samples the resolution shown is 122880000 / 1228800 = 100 Hz.
            // Scripts should read the properties, which are not rounded.
            return "Plan(output_sampling_freq=" + Format_Number("%.6g", p.output_sampling_freq) +
                   " Hz, total_length=" + std::to_string(p.total_length) +
                   ", block_count=" + std::to_string(p.block_count) +
                   ", interpolation_factor=" + std::to_string(p.interpolation_factor) +
                   ", freq_resolution=" + Format_Number("%.6g", p.freq_resolution) + " Hz" +
                   (p.status == ASSIST_FALLBACK ? ", fallback" : "") + ")";
        });
    // Lets scripts compare plan.status with a name instead of the bare number.
    m.attr("ASSIST_FALLBACK") = ASSIST_FALLBACK;

    m.def("plan", &Plan_Waveform, py::arg("base_rate"), py::arg("base_length"), py::arg("spacing"), py::arg("max_rate"),
          py::arg("max_length"), py::arg("rule") = "highest", py::arg("min_rate") = 0.0,
          py::arg("second_rate") = py::none(),
          R"(Plans the output sampling frequency, length and block count of a
multi-carrier waveform built from repetitions of a base block (a Plan).

The search of the Ondrel library in 64-bit arithmetic, so LTE and NR rates
and lengths fit.

base_rate: sampling frequency of the base block, Hz.
base_length: samples of the base block at base_rate, at least 1.
spacing: carrier spacing, Hz.
max_rate: highest output sampling frequency, Hz.
max_length: most samples of the output.
rule: "highest" rate not above max_rate, or "lowest" not below min_rate.
min_rate: lowest output sampling frequency for rule "lowest", Hz.
second_rate: a second sampling frequency, Hz (whole numbers): the working
    rate is then the least common multiple of the two.

Raises ValueError when no plan exists (the message says why); warns when
the plan is the fallback.)");
}

}  // namespace oskel_python
