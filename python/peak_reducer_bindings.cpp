// oskel.reduce_peaks: the lowest PAPR within per-channel EVM budgets and an
// ACLR allowance, with its report.
#include <pybind11/stl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "oskel/peak_reducer.hpp"
#include "python/array_support.h"

namespace oskel_python {

namespace {

using namespace oskel::api;

// Channels as (centre, width) or (centre, width, evm_percent) in Hz and %.
std::vector<Budget_Channel> Budget_Channels_Of(const py::object& channels) {
    // Keeps the caller's order, on which the report's channel list relies. An empty iterable gives
    // an empty list, but None is not iterable and raises TypeError, unlike the mask below, where
    // None is allowed.
    std::vector<Budget_Channel> out;
    for (const py::handle item : channels) {
        // The cast checks only that the item is a sequence of numbers. It accepts any length, so
        // the count has to be checked separately before values is indexed.
        const auto values = Cast_Argument<std::vector<double>>(
            item, "each channel must be (centre, width) in Hz or (centre, width, evm_percent)");
        if (values.size() != 2 && values.size() != 3) {
            throw py::value_error("each channel must be (centre, width) in Hz or (centre, width, evm_percent)");
        }
        Budget_Channel c;
        c.centre = values[0];
        c.width = values[1];
        // With two values the field keeps its default, which marks a channel without its own
        // budget: (0, 20e6) falls under max_evm_percent, while (0, 20e6, 5) has a budget of 5 %.
        if (values.size() == 3) c.evm_percent = values[2];
        out.push_back(c);
    }
    return out;
}

// A mask as (offset Hz, dBc) pairs.
std::vector<Mask_Point> Mask_Of(const py::object& mask) {
    std::vector<Mask_Point> out;
    // None becomes an empty list of points, which is how the settings express that there is no
    // mask.
    if (mask.is_none()) return out;
    for (const py::handle item : mask) {
        const auto values = Cast_Argument<std::vector<double>>(item, "each mask point must be (offset Hz, dBc)");
        // Exactly two values are needed, since both are read by index on the next line. The order
        // of the offsets is not looked at here.
        if (values.size() != 2) throw py::value_error("each mask point must be (offset Hz, dBc)");
        out.push_back(Mask_Point{values[0], values[1]});
    }
    return out;
}

// Wraps the library's result as the Python report. The rule is that i and q in it are empty by the
// time Python sees it: reduce_peaks hands the samples out as a separate array, so keeping a report
// does not keep a long waveform in memory.
struct Reduction {
    Peak_Reducer_Result result;  // without the samples
};

// Each call makes a new array with its own memory. Changing an array read from the report leaves
// the report as it was, and the array stays valid after the report is gone. A script that reads
// one in a loop should keep it in a variable, as each access copies again.
py::array Reals_Of(const std::vector<double>& v) {
    Real_Array out = New_Real(v.size());
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

}  // namespace

// The classes come before reduce_peaks so that pybind11 knows them when it writes the function
// signatures. ChannelBudget also has to be registered for PeakReduction.channels to work, as that
// property converts a vector of these reports into a Python list on each access.
void Bind_Peak_Reducer(py::module_& m) {
    py::class_<Channel_Budget_Report>(m, "ChannelBudget", "One channel's budgets and what the output spent.")
        .def_property_readonly(
            "centre", [](const Channel_Budget_Report& c) { return c.channel.centre; }, "Hz")
        .def_property_readonly(
            "width", [](const Channel_Budget_Report& c) { return c.channel.width; }, "Hz")
        .def_readonly("evm_budget_percent", &Channel_Budget_Report::evm_budget_percent, "%")
        .def_readonly("evm_percent", &Channel_Budget_Report::evm_percent,
                      "RMS EVM after the channel's best complex gain, against the input's part in it, %")
        .def_readonly("aclr_lower_dbc", &Channel_Budget_Report::aclr_lower_dbc, "at -1 width, dBc, or None")
        .def_readonly("aclr_upper_dbc", &Channel_Budget_Report::aclr_upper_dbc, "at +1 width, dBc, or None")
        .def_readonly("mask_margin_db", &Channel_Budget_Report::mask_margin_db,
                      "the most a piece of the mask around the channel carries over its limit, dB (<= 0: "
                      "within), or None without a mask")
        .def("__repr__", [](const Channel_Budget_Report& c) {
            // Six significant digits keep the centre short: 10 MHz with 2.5 % spent of 3 % reads
            // "ChannelBudget(centre=1e+07 Hz, evm=2.500 % of 3.000 %)".
            return "ChannelBudget(centre=" + Format_Number("%.6g", c.channel.centre) +
                   " Hz, evm=" + Format_Number("%.3f", c.evm_percent) + " % of " +
                   Format_Number("%.3f", c.evm_budget_percent) + " %)";
        });

    // The properties are lambdas because the figures sit one level down, in r.result, where
    // def_readonly on Reduction cannot reach. The iteration count is not stored separately: it is
    // the length of papr_db, which has one entry per iteration.
    py::class_<Reduction>(m, "PeakReduction", "What the budget-driven peak reducer reached.")
        .def_property_readonly(
            "input_papr_db", [](const Reduction& r) { return r.result.input_papr_db; }, "peak over mean power, dB")
        .def_property_readonly(
            "output_papr_db", [](const Reduction& r) { return r.result.output_papr_db; }, "dB")
        .def_property_readonly(
            "input_true_papr_db", [](const Reduction& r) { return r.result.input_true_papr_db; },
            "on the 4x interpolated waveform, dB, or None when not measured")
        .def_property_readonly(
            "output_true_papr_db", [](const Reduction& r) { return r.result.output_true_papr_db; },
            "on the 4x interpolated waveform, dB, or None when not measured")
        .def_property_readonly(
            "papr_bound_db", [](const Reduction& r) { return r.result.papr_bound_db; },
            "no waveform within the budgets has a PAPR below this (weak duality), dB, or None")
        .def_property_readonly(
            "bound_distance_db", [](const Reduction& r) { return r.result.bound_distance_db; },
            "the output's PAPR on the same grid over the bound, dB: at least its distance to the optimum, or None")
        .def_property_readonly(
            "iterations", [](const Reduction& r) { return r.result.papr_db.size(); }, "iterations run")
        .def_property_readonly(
            "channels", [](const Reduction& r) { return r.result.channels; }, "per channel, in the order given")
        .def_property_readonly(
            "aclr_allowance_dbc", [](const Reduction& r) { return r.result.aclr_allowance_dbc; }, "dBc, or None")
        .def_property_readonly(
            "transform_pairs", [](const Reduction& r) { return r.result.transform_pairs; },
            "forward and inverse transform pairs spent in iterations")
        .def_property_readonly(
            "level_db", [](const Reduction& r) { return Reals_Of(r.result.level_db); },
            "clip level of each iteration over the mean power, dB")
        .def_property_readonly(
            "papr_db", [](const Reduction& r) { return Reals_Of(r.result.papr_db); },
            "PAPR after each iteration (on the grid clipped), dB")
        .def_property_readonly(
            "warnings", [](const Reduction& r) { return r.result.warnings; })
        .def("__repr__", [](const Reduction& r) {
            // The true PAPR is optional and is read only when present. With it the text is
            // "PeakReduction(PAPR 10.50 -> 7.20 dB, true 7.60 dB, 8 pairs)", without it the middle
            // part drops out.
            return "PeakReduction(PAPR " + Format_Number("%.2f", r.result.input_papr_db) + " -> " +
                   Format_Number("%.2f", r.result.output_papr_db) + " dB, " +
                   (r.result.output_true_papr_db
                        ? "true " + Format_Number("%.2f", *r.result.output_true_papr_db) + " dB, "
                        : std::string()) +
                   std::to_string(r.result.transform_pairs) + " pairs)";
        });

    // Runs in a fixed order: settings and samples are taken from Python objects under the GIL, the
    // reduction runs without it, then errors, warnings and results go back to Python with the GIL
    // held.
    m.def(
        "reduce_peaks",
        [](const py::object& iq_arg, double fs, const py::object& channels, double max_evm_percent,
           const py::object& max_aclr_dbc, bool true_peak, int32_t max_transform_pairs, int32_t threads,
           bool measure_true_peak, const py::object& mask, bool measure_bound) {
            Peak_Reducer_Settings settings;
            settings.sampling_freq = fs;
            settings.channels = Budget_Channels_Of(channels);
            settings.max_evm_percent = max_evm_percent;
            // When None is given the settings keep their own default, which stands for no
            // allowance in the adjacent channels. It is not the same as 0, which would allow as
            // much power there as in the channel. Casting by hand gives the caller a message that
            // names the argument.
            if (!max_aclr_dbc.is_none()) {
                settings.max_aclr_dbc = Cast_Argument<double>(max_aclr_dbc, "max_aclr_dbc must be a number of dBc");
            }
            settings.mask = Mask_Of(mask);
            settings.true_peak = true_peak;
            settings.measure_true_peak = measure_true_peak;
            settings.measure_bound = measure_bound;
            settings.max_transform_pairs = max_transform_pairs;
            settings.threads = threads;
            // Has to be built before the GIL is released, as it reads Python objects, and has to
            // live until Output is called, which uses it to return the samples in the form they
            // came in.
            const Iq_Input iq(iq_arg, "iq");
            Reduction reduction;
            Error error;
            {
                // Reduce_Peaks gets only plain C++ settings and pointers into the input. An (i, q)
                // pair of float64 arrays is used in place, so another Python thread must not write
                // to those arrays while this runs.
                py::gil_scoped_release unlocked;
                error = Reduce_Peaks({iq.i(), iq.size()}, {iq.q(), iq.size()}, settings, &reduction.result);
            }
            // Comes before any use of the result, so a failed run raises and returns neither
            // samples nor a report.
            Raise_If(error);
            // If the user's warning filter turns warnings into errors, this throws and the
            // finished output is dropped with the report.
            Warn_All(reduction.result.warnings);
            // The sample vectors are handed over as rvalues, so that Output can take their memory
            // instead of copying a long waveform.
            py::object out = iq.Output(std::move(reduction.result.i), std::move(reduction.result.q));
            // std::move by itself empties nothing, so clearing both vectors makes sure the report
            // holds no samples, whatever Output did with them.
            reduction.result.i.clear();
            reduction.result.q.clear();
            // Moving the report into the tuple lets the new Python object own its vectors without
            // a second copy.
            return py::make_tuple(std::move(out), std::move(reduction));
        },
        py::arg("iq"), py::arg("fs"), py::arg("channels"), py::arg("max_evm_percent") = 3.0,
        py::arg("max_aclr_dbc") = py::none(), py::arg("true_peak") = false, py::arg("max_transform_pairs") = 8,
        py::arg("threads") = 1, py::arg("measure_true_peak") = true, py::arg("mask") = py::none(),
        py::arg("measure_bound") = true,
        R"(The lowest PAPR found within the budgets: returns (output, PeakReduction).

iq: complex samples (or an (i, q) pair), taken as one period of a periodic
signal. fs: sampling frequency in Hz. channels: (centre, width) in Hz or
(centre, width, evm_percent), inside -fs/2 ... fs/2 and not overlapping;
the output carries nothing outside them but what the ACLR allowance lets
into the adjacent channels. max_evm_percent: the EVM budget of channels
without their own (> 0, <= 100). max_aclr_dbc: power each adjacent channel
(same width at +-1 width) may carry over its channel's, -150 ... 0 dBc;
None: nothing. true_peak: reduce the peaks of the 4x interpolated output.
max_transform_pairs: iterations, 1 ... 100. threads: 1 ... 64; the output
is the same for any count. measure_true_peak: report the 4x interpolated
PAPR of input and output (two long transforms; None in the report when
off). mask: (offset Hz from a channel's centre, dBc) points, offsets
ascending, linear in dB between them: power may reach that far over the
channel's (as a density over its width) in the bins outside every
channel between the first offset and the last; None: no mask.
measure_bound: find papr_bound_db (two long transforms; None when off).)");
}

}  // namespace oskel_python
