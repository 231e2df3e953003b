// oskel.quality: what a change to a waveform cost (peak figures, EVM,
// adjacent-channel leakage, flatness, power spectra), and the Papr figures
// shared with the clipping results.
#include <pybind11/stl.h>

#include <string>

#include "oskel/quality.hpp"
#include "python/array_support.h"

namespace oskel_python {

namespace {

using namespace oskel::api;

// The array owns its copy, so it outlives the curve or spectrum it was read from, and writing to
// it does not change that object. Each property access copies again.
py::array Copy_Vector(const std::vector<double>& v) {
    Real_Array out = New_Real(v.size());
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

}  // namespace

// Stands outside the unnamed namespace, so other binding files can link to it. None and an empty
// iterable both give no channels, for which quality measures neither ACLR nor flatness.
std::vector<Channel> Channels_Of(const py::object& channels) {
    std::vector<Channel> out;
    if (channels.is_none()) return out;
    for (const py::handle item : channels) {
        // The pair cast itself demands exactly two values, so no length check follows: (0, 20e6,
        // 3), which reduce_peaks would take, is refused here with this message.
        const auto c = Cast_Argument<std::pair<double, double>>(item, "each channel must be (centre, width) in Hz");
        out.push_back(Channel{c.first, c.second});
    }
    return out;
}

// Needs the GIL, so callers run it after their unlocked block. When the user's filter turns a
// warning into an exception, the loop stops there and the remaining warnings are not issued.
void Warn_All(const Warnings& warnings) {
    for (const std::string& w : warnings) {
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) != 0) throw py::error_already_set();
    }
}

// Types are registered from the inside out: Papr before PowerFigures, which holds one,
// AdjacentChannel before ChannelFigures, and Quality last. pybind11 then knows each nested type by
// its Python name when it writes the signatures of the types that use it.
void Bind_Quality(py::module_& m) {
    py::class_<Papr>(m, "Papr", "Peak-to-average power ratios in dB.")
        .def_readonly("complex_envelope", &Papr::complex_envelope, "of I^2 + Q^2, dB")
        .def_readonly("in_phase", &Papr::in_phase, "of I^2, dB")
        .def_readonly("quadrature", &Papr::quadrature, "of Q^2, dB")
        .def("__repr__", [](const Papr& p) {
            // Two decimals are for reading only. A peak of ten times the mean power shows as 10.00
            // dB.
            return "Papr(complex_envelope=" + Format_Number("%.2f", p.complex_envelope) +
                   " dB, in_phase=" + Format_Number("%.2f", p.in_phase) +
                   " dB, quadrature=" + Format_Number("%.2f", p.quadrature) + " dB)";
        });

    py::class_<Power_Figures>(m, "PowerFigures", "Power figures of one waveform; the mean is over all samples.")
        .def_readonly("has_power", &Power_Figures::has_power, "False for an all-zero waveform (every figure 0)")
        .def_readonly("mean_power", &Power_Figures::mean_power, "mean of I^2 + Q^2, squared sample units")
        .def_readonly("papr", &Power_Figures::papr, "peak over mean power, dB")
        .def_readonly("level_1e4_db", &Power_Figures::level_1e4_db,
                      "dB over the mean power that at most 1e-4 of the samples lie strictly above")
        .def("__repr__", [](const Power_Figures& f) {
            return "PowerFigures(mean_power=" + Format_Number("%.6g", f.mean_power) +
                   ", papr=" + Format_Number("%.2f", f.papr.complex_envelope) +
                   " dB, level_1e4=" + Format_Number("%.2f", f.level_1e4_db) + " dB)";
        });

    // Both vectors are copied out as arrays of equal use: entry k of probability belongs to entry
    // k of level_db.
    py::class_<Ccdf_Curve>(m, "CcdfCurve",
                           "P(power > level) on a 0.05 dB grid of levels over the mean power. Unpacks as "
                           "(level_db, probability).")
        .def_property_readonly(
            "level_db", [](const Ccdf_Curve& c) { return Copy_Vector(c.level_db); }, "dB over the mean power")
        .def_property_readonly(
            "probability", [](const Ccdf_Curve& c) { return Copy_Vector(c.probability); }, "P(power > level)")
        .def("__iter__",
             [](const Ccdf_Curve& c) {
                 // Iterates over a tuple of the two arrays, not over the points of the curve. That
                 // makes "level, probability = curve" work, but a for loop over a curve runs just
                 // twice. The iterator holds the tuple, so the temporary stays alive.
                 return py::iter(py::make_tuple(Copy_Vector(c.level_db), Copy_Vector(c.probability)));
             })
        .def("__repr__",
             [](const Ccdf_Curve& c) { return "CcdfCurve(" + std::to_string(c.level_db.size()) + " levels)"; });

    // The gain is fitted before the error is taken, so a pure change of level or phase costs
    // nothing: for y = 2x, g is 2 and y - g x is zero. An error of 1 % RMS is 20 log10(0.01) = -40
    // dB.
    py::class_<Evm_Figures>(m, "Evm",
                            "Error vector magnitude of the output y against the input x after the complex gain "
                            "g = (x^H y) / (x^H x); percentages of the RMS of g x.")
        .def_readonly("defined", &Evm_Figures::defined, "False when the input or g x has no power")
        .def_readonly("rms_percent", &Evm_Figures::rms_percent, "%")
        .def_readonly("rms_db", &Evm_Figures::rms_db, "20 log10(rms_percent / 100), dB")
        .def_readonly("peak_percent", &Evm_Figures::peak_percent, "largest error over the RMS of g x, %")
        .def_property_readonly(
            "gain", [](const Evm_Figures& e) { return std::complex<double>(e.gain_re, e.gain_im); }, "g")
        .def("__repr__", [](const Evm_Figures& e) {
            // Tested first because the percentages mean nothing without power. The explicit
            // std::string is needed: both returns of the lambda must have one type, and a bare
            // literal would not match the other.
            if (!e.defined) return std::string("Evm(undefined)");
            return "Evm(rms=" + Format_Number("%.3f", e.rms_percent) +
                   " %, peak=" + Format_Number("%.3f", e.peak_percent) + " %)";
        });

    py::class_<Psd>(m, "Psd", "Welch power spectral density, periodic Hann window, 50 % overlap.")
        .def_property_readonly(
            "freq", [](const Psd& p) { return Copy_Vector(p.freq); }, "Hz, ascending from -fs/2")
        .def_property_readonly(
            "density", [](const Psd& p) { return Copy_Vector(p.density); }, "squared sample units per Hz")
        .def_readonly("segment", &Psd::segment, "segment length")
        .def_readonly("segments", &Psd::segments, "segments averaged")
        .def("__repr__", [](const Psd& p) {
            // Prints sizes in place of the data, as a spectrum can have many thousands of bins.
            return "Psd(" + std::to_string(p.freq.size()) + " bins, segment=" + std::to_string(p.segment) +
                   ", segments=" + std::to_string(p.segments) + ")";
        });

    py::class_<Adjacent_Channel>(m, "AdjacentChannel", "An adjacent channel of the same width.")
        .def_readonly("offset", &Adjacent_Channel::offset, "Hz from the channel's centre")
        .def_readonly("coverage", &Adjacent_Channel::coverage, "fraction inside -fs/2 ... fs/2")
        .def_readonly("input_dbc", &Adjacent_Channel::input_dbc, "adjacent over in-channel power, dBc, or None")
        .def_readonly("output_dbc", &Adjacent_Channel::output_dbc, "adjacent over in-channel power, dBc, or None")
        .def("__repr__", [](const Adjacent_Channel& a) {
            // Tests whether a value is present, not whether it is non-zero, so a leakage of 0 dBc
            // prints as "0.00 dBc" and only a missing figure prints as "None", the same word
            // Python shows for the property.
            auto dbc = [](const std::optional<double>& v) {
                return v ? Format_Number("%.2f", *v) + " dBc" : std::string("None");
            };
            return "AdjacentChannel(offset=" + Format_Number("%.6g", a.offset) + " Hz, input=" + dbc(a.input_dbc) +
                   ", output=" + dbc(a.output_dbc) + ")";
        });

    py::class_<Channel_Figures>(m, "ChannelFigures", "Leakage and flatness of one channel.")
        .def_property_readonly(
            "centre", [](const Channel_Figures& c) { return c.channel.centre; }, "Hz")
        .def_property_readonly(
            "width", [](const Channel_Figures& c) { return c.channel.width; }, "Hz")
        .def_property_readonly(
            "adjacent",
            [](const Channel_Figures& c) {
                // The fixed array is copied into a vector because pybind11 turns a vector into a
                // Python list. The order is kept: for a 20 MHz channel the offsets are -40, -20,
                // +20 and +40 MHz, so adjacent[1] and adjacent[2] are the direct neighbours.
                return std::vector<Adjacent_Channel>(std::begin(c.adjacent), std::end(c.adjacent));
            },
            "the channels at -2, -1, +1 and +2 widths")
        .def_readonly("flatness_db", &Channel_Figures::flatness_db,
                      "max - min of output over input density in the channel, dB, or None")
        .def_readonly("input_power_db", &Channel_Figures::input_power_db, "dB over the mean power, or None")
        .def_readonly("output_power_db", &Channel_Figures::output_power_db, "dB over the mean power, or None")
        .def_readonly("evm_percent", &Channel_Figures::evm_percent,
                      "the channel's own RMS EVM after its own complex gain, %, or None")
        .def("__repr__", [](const Channel_Figures& c) {
            // Flatness is left out of the text when it was not measured, rather than printed as
            // None.
            return "ChannelFigures(centre=" + Format_Number("%.6g", c.channel.centre) +
                   " Hz, width=" + Format_Number("%.6g", c.channel.width) + " Hz" +
                   (c.flatness_db ? ", flatness=" + Format_Number("%.3f", *c.flatness_db) + " dB" : "") + ")";
        });

    py::class_<Quality>(m, "Quality", "What a change to a waveform cost.")
        .def_readonly("input", &Quality::input)
        .def_readonly("output", &Quality::output)
        .def_readonly("input_ccdf", &Quality::input_ccdf)
        .def_readonly("output_ccdf", &Quality::output_ccdf)
        .def_readonly("evm", &Quality::evm)
        .def_readonly("channels", &Quality::channels, "per channel given, in order")
        .def_readonly("in_band_evm_percent", &Quality::in_band_evm_percent,
                      "RMS EVM over the bins inside the channels, %, or None")
        .def_readonly("worst_channel_evm_percent", &Quality::worst_channel_evm_percent,
                      "the highest of the channels' own EVMs, %, or None")
        .def_readonly("input_psd", &Quality::input_psd)
        .def_readonly("output_psd", &Quality::output_psd)
        .def_readonly("worst_output_aclr_dbc", &Quality::worst_output_aclr_dbc,
                      "the highest output ACLR over every adjacent channel measured, dBc, or None")
        .def_readonly("warnings", &Quality::warnings)
        .def("__repr__", [](const Quality& q) {
            // Starts with the PAPR change, which is there for each result, and adds the rest when
            // it exists. A full text reads "Quality(PAPR 10.50 -> 8.00 dB, EVM 2.000 %, ACLR
            // -45.00 dBc)"; without channels it ends after the EVM.
            std::string text = "Quality(PAPR " + Format_Number("%.2f", q.input.papr.complex_envelope) + " -> " +
                               Format_Number("%.2f", q.output.papr.complex_envelope) + " dB";
            if (q.evm.defined) text += ", EVM " + Format_Number("%.3f", q.evm.rms_percent) + " %";
            if (q.worst_output_aclr_dbc) text += ", ACLR " + Format_Number("%.2f", *q.worst_output_aclr_dbc) + " dBc";
            return text + ")";
        });

    // Follows the same order as reduce_peaks: convert under the GIL, measure without it, then
    // raise, warn and return with it held again.
    m.def(
        "quality",
        [](const py::object& input_arg, const py::object& output_arg, double fs, const py::object& channels,
           int32_t psd_segment) {
            // These two objects have to outlive the unlocked block, since Measure_Quality reads
            // through the pointers they give out. Arrays used in place must not be changed by
            // another thread in the meantime.
            const Iq_Input input(input_arg, "input");
            const Iq_Input output(output_arg, "output");
            Quality_Options options;
            options.sampling_freq = fs;
            options.channels = Channels_Of(channels);
            options.psd_segment = psd_segment;
            Quality quality;
            Error error;
            {
                // The figures touch no state of the signal library (their
                // transform plans are guarded by the API): several threads
                // may measure at once.
                py::gil_scoped_release unlocked;
                error = Measure_Quality({input.i(), input.size()}, {input.q(), input.size()},
                                        {output.i(), output.size()}, {output.q(), output.size()}, options, &quality);
            }
            // Raises before quality is read, so a failed measurement gives no warnings and no
            // half-filled figures.
            Raise_If(error);
            // The texts also stay in quality.warnings, so a script can still read them when the
            // filter hides or merges the Python warnings.
            Warn_All(quality.warnings);
            return quality;
        },
        py::arg("input"), py::arg("output"), py::arg("fs"), py::arg("channels") = py::none(),
        py::arg("psd_segment") = 0,
        R"(What the change from input to output cost (a Quality): PAPR and power
figures of both, their CCDF curves, EVM, and per channel the adjacent
channel leakage (ACLR) and in-band flatness, from Welch power spectra.

input, output: complex samples (or (i, q) pairs) of equal length, at least
16. fs: sampling frequency in Hz, > 0. channels: (centre, width) pairs in
Hz, each inside -fs/2 ... fs/2 (none: no ACLR or flatness). psd_segment:
spectrum segment length, 0 to choose one, else a power of two 16 ... 65536.
Every figure is level-independent.)");
}

}  // namespace oskel_python
