// oskel.clip, oskel.ccdf and oskel.papr: the clipping job and its
// statistics on arrays, through the in-memory API.
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "oskel/clipping.hpp"
#include "oskel/iterative_reducer.hpp"
#include "oskel/quality.hpp"
#include "python/array_support.h"

namespace oskel_python {

namespace {

using oskel::api::Ccdf;
using oskel::api::Clip_Result;
using oskel::api::Clip_Settings;
using oskel::api::Papr;

// Python gets an array with its own storage, so it can outlive or be changed without touching the
// C++ object that v points into. With n of 0 nothing is copied and an empty array comes back.
py::array Copy_Reals(const double* v, size_t n) {
    Real_Array out = New_Real(n);
    std::copy(v, v + n, out.mutable_data());
    return out;
}

// The output in the form of the input; a real IF signal as one real array.
py::object Output_Of(const Iq_Input& iq, std::vector<double>&& i, std::vector<double>&& q, bool real) {
    // The vector i becomes the array without a copy. The vector q is not taken on this path, so it
    // keeps its contents until Clip clears it.
    if (real) return Adopt(std::move(i));
    return iq.Output(std::move(i), std::move(q));
}

// These strings are what Python code sees in IterativeReport.stop and may compare with, so they
// have to agree with the list in that property's docstring.
const char* Stop_Name(oskel::api::Stop_Reason stop) {
    switch (stop) {
        case oskel::api::Stop_Reason::Iterations: return "iterations";
        case oskel::api::Stop_Reason::Target_Met: return "target_met";
        case oskel::api::Stop_Reason::Evm_Limit: return "evm_limit";
        case oskel::api::Stop_Reason::No_Power: return "no_power";
    }
    // Reached just for a value outside the enumerators. The switch has no default label, which
    // lets a compiler point out an enumerator added later without a case here.
    return "iterations";
}

// What the iterative method reports beyond the clipping job's figures.
struct Iterative_Report {
    // Run_Iterative fills this struct by position, so the order of the fields is part of the
    // contract. Swapping two neighbours of one type, such as papr_db and evm_percent, would still
    // compile and exchange their values.
    int32_t iterations = 0;
    int32_t chosen = 0;
    std::string stop;
    double clip_amplitude = 0.0;
    std::vector<double> papr_db, evm_percent;
    std::vector<std::vector<double>> channel_evm_percent;
    std::vector<double> worst_evm_percent;
    double clip_level_db = 0.0;
    int32_t search_passes = 0;
    // Empty when the run had no target. The optional casters of pybind11/stl.h turn an empty value
    // into None.
    std::optional<bool> target_met;
    std::optional<double> target_distance_db;
};

// A clipping result as Python sees it: the job's figures, the iterative
// method's report, and the quality figures when they were asked for.
struct Job_Result {
    // While the job runs this also holds the output samples i and q. Clip moves them out and
    // clears both before the result reaches Python, which leaves the figures.
    Clip_Result clip;
    std::string method;
    // Set by Run_Iterative alone, and there after success; it stays empty for the single method.
    std::optional<Iterative_Report> iterative;
    std::optional<oskel::api::Quality> quality;
    // Counted from the input and the output returned.
    std::vector<double> input_exceeding, output_exceeding;
    // Both stay empty when the waveform has fewer than QUALITY_MIN_SAMPLES samples.
    oskel::api::Ccdf_Curve input_curve, output_curve;
};

// The table's levels, dB over the mean power.
const std::vector<double>& Table_Levels() {
    // Built on the first call and kept for the life of the process. C++ makes that first
    // initialisation thread-safe, which matters because Count_Ccdfs comes here without the GIL.
    // Position k here also indexes input_exceeding and output_exceeding, so the counting and the
    // exceeding_probability table have to share this list.
    static const std::vector<double> levels = {2, 4, 6, 8, 10, 12};
    return levels;
}

// The exact CCDFs of the input and of the output returned.
oskel::api::Error Count_Ccdfs(const Iq_Input& iq, Job_Result* r) {
    // The spans view the caller's samples without copying. This function runs with the GIL
    // released, so it works on raw pointers and C++ vectors and touches no Python object.
    const std::span<const double> in_i{iq.i(), iq.size()}, in_q{iq.q(), iq.size()};
    // The first failure ends the counting and is handed back for Clip to raise once it holds the
    // GIL again.
    if (oskel::api::Error e = oskel::api::Exceeding_Probabilities(in_i, in_q, Table_Levels(), &r->input_exceeding)) {
        return e;
    }
    if (oskel::api::Error e =
            oskel::api::Exceeding_Probabilities(r->clip.i, r->clip.q, Table_Levels(), &r->output_exceeding)) {
        return e;
    }
    // A short waveform is no error: the probabilities above are kept, the curves stay empty and
    // success is returned.
    if (iq.size() < oskel::api::QUALITY_MIN_SAMPLES) return {};
    // A scratch value that the second measurement overwrites; the curves are what is kept from
    // both calls.
    oskel::api::Power_Figures figures;
    if (oskel::api::Error e = oskel::api::Measure_Power_Figures(in_i, in_q, &figures, &r->input_curve)) return e;
    return oskel::api::Measure_Power_Figures(r->clip.i, r->clip.q, &figures, &r->output_curve);
}

// Each read of a curve property comes through here and yields two fresh arrays, so a caller who
// edits one does not change the stored result.
py::tuple Curve_Of(const oskel::api::Ccdf_Curve& c) {
    return py::make_tuple(Copy_Reals(c.level_db.data(), c.level_db.size()),
                          Copy_Reals(c.probability.data(), c.probability.size()));
}

// What the caller gave; unset values take the API's defaults.
struct Job_Options {
    // The one number without a default on the Python side.
    double fs = 0.0;
    // An optional keeps "not given" apart from a value that equals the default. Clip relies on
    // this when it lists the settings given: ratio=0.8 counts as given although 0.8 is also the
    // default.
    std::optional<double> ratio;
    std::optional<int32_t> mode;
    std::optional<std::pair<double, double>> band;
    std::optional<int32_t> bandwidth_ratio;
    std::optional<double> if_freq;
    std::string method;
    bool raw = false;
    bool high_rate = false;
    // Filled from the channels argument or, failing that, from the band. The iterative method and
    // the quality measurement both read it.
    std::vector<oskel::api::Channel> channels;
    std::optional<double> clip_level_db;
    std::optional<int32_t> iterations;
    std::optional<double> target_papr_db, max_evm_percent;
    int32_t threads = 1;
};

// Copies just the values that were given, so every other field keeps the default that
// Clip_Settings starts with. Called without the GIL, it reports failure through the returned Error
// and does not throw a Python exception itself.
oskel::api::Error Run_Single(const Iq_Input& iq, const Job_Options& o, Job_Result* r) {
    Clip_Settings settings;
    settings.sampling_freq = o.fs;
    if (o.ratio) settings.clip_ratio = *o.ratio;
    if (o.mode) settings.mode = *o.mode;
    if (o.bandwidth_ratio) settings.bandwidth_ratio = *o.bandwidth_ratio;
    // The one raw flag switches off two steps, this scaling of the level and the centring of the
    // band on the next line.
    settings.normalise_level = !o.raw;
    settings.centre_band = !o.raw;
    settings.allow_high_rate = o.high_rate;
    settings.threads = o.threads;
    // Both edges are set together or not at all, so a given edge is not combined with a default
    // one.
    if (o.band) {
        settings.band_lower = o.band->first;
        settings.band_upper = o.band->second;
    }
    // The test is for presence, not for a nonzero number: if_freq=0 still asks for a real IF
    // output, while None leaves complex baseband.
    if (o.if_freq) {
        settings.if_output = true;
        settings.if_freq = *o.if_freq;
    }
    return oskel::api::Clip({iq.i(), iq.size()}, {iq.q(), iq.size()}, settings, &r->clip);
}

// The counterpart of Run_Single for the iterative method. The band has no field here; it takes
// effect through o.channels, where Clip has already turned it into a channel when none was given.
oskel::api::Error Run_Iterative(const Iq_Input& iq, const Job_Options& o, Job_Result* r) {
    oskel::api::Iterative_Settings settings;
    settings.sampling_freq = o.fs;
    settings.channels = o.channels;
    // The level and the iteration count are unwrapped when present so that the library's defaults
    // survive. The two limits below are assigned as optionals, since being unset has a meaning of
    // its own there: no target and no EVM limit.
    if (o.clip_level_db) settings.clip_level_db = *o.clip_level_db;
    if (o.iterations) settings.iterations = *o.iterations;
    settings.target_papr_db = o.target_papr_db;
    settings.max_evm_percent = o.max_evm_percent;
    oskel::api::Iterative_Result result;
    // Its whole-waveform transform is the general one, safe for concurrent calls.
    const oskel::api::Error error =
        oskel::api::Reduce_Papr_Iteratively({iq.i(), iq.size()}, {iq.q(), iq.size()}, settings, &result);
    // Moved before the error is looked at, so that remarks recorded by a failed run still reach
    // Clip, which issues the warnings ahead of raising the error.
    r->clip = std::move(result.clip);
    if (error) return error;
    // Initialised by position, in the field order of Iterative_Report. A new field needs its value
    // at the same place in this list. The vectors are moved, so result must not be read for them
    // afterwards.
    r->iterative = Iterative_Report{result.iterations,         result.chosen,
                                    Stop_Name(result.stop),    result.clip_amplitude,
                                    std::move(result.papr_db), std::move(result.evm_percent),
                                    std::move(result.channel_evm_percent), std::move(result.worst_evm_percent),
                                    result.clip_level_db,      result.search_passes,
                                    result.target_met,         result.target_distance_db};
    return {};
}

// Works in three stages: arguments are converted and checked with the GIL held, the computation
// runs without it, then warnings, errors and the output are produced with it held again. Optional
// arguments arrive as plain Python objects so that Cast_Argument can word the TypeError for a
// wrong type.
py::tuple Clip(const py::object& iq_arg, double fs, const py::object& ratio, const py::object& mode,
               const py::object& band, const py::object& bandwidth_ratio, const py::object& if_freq,
               const std::string& method, bool raw, bool quality, const py::object& channels,
               const py::object& clip_level_db, const py::object& iterations, const py::object& target_papr_db,
               const py::object& max_evm_percent, const py::object& threads, bool high_rate) {
    Job_Options o;
    o.threads = threads.is_none() ? oskel::api::Default_Threads()
                                  : Cast_Argument<int32_t>(threads, "threads must be a whole number");
    // None has been replaced by the default at this point, so the default passes through the same
    // range check as a number from the caller.
    if (o.threads < 1 || o.threads > oskel::api::MAX_THREADS) {
        throw py::value_error("threads must lie between 1 and " + std::to_string(oskel::api::MAX_THREADS) + ", not " +
                              std::to_string(o.threads));
    }
    o.fs = fs;
    // From here on None leaves the optional empty. The conversion checks the type alone; the
    // number itself goes on to the library's settings without a range check here.
    if (!ratio.is_none()) o.ratio = Cast_Argument<double>(ratio, "ratio must be a number");
    if (!mode.is_none()) o.mode = Cast_Argument<int32_t>(mode, "mode must be 0 or 1");
    if (!band.is_none()) o.band = Cast_Argument<std::pair<double, double>>(band, "band must be (lower, upper) in Hz");
    if (!bandwidth_ratio.is_none()) {
        o.bandwidth_ratio = Cast_Argument<int32_t>(bandwidth_ratio, "bandwidth_ratio must be an integer");
    }
    if (!if_freq.is_none()) o.if_freq = Cast_Argument<double>(if_freq, "if_freq must be a number of Hz");
    o.method = method;
    o.raw = raw;
    o.high_rate = high_rate;
    o.channels = Channels_Of(channels);
    // Without channels the band given is the one channel measured and kept.
    if (o.channels.empty() && o.band && o.band->second > o.band->first) {
        // Turns the edges into centre and width: a band of (-5e6, 15e6) gives centre 5e6 and width
        // 20e6. The strict comparison above means that equal, reversed or NaN edges produce no
        // channel; such a band is still passed on as given by Run_Single.
        o.channels.push_back({0.5 * (o.band->first + o.band->second), o.band->second - o.band->first});
    }
    // Tested before any samples are converted, so the refusal costs no computation.
    if (quality && o.if_freq) {
        throw py::value_error("quality figures compare complex baseband waveforms; an IF output has none");
    }
    if (!clip_level_db.is_none()) {
        o.clip_level_db = Cast_Argument<double>(clip_level_db, "clip_level_db must be a number of dB");
    }
    if (!iterations.is_none()) o.iterations = Cast_Argument<int32_t>(iterations, "iterations must be an integer");
    if (!target_papr_db.is_none())
        o.target_papr_db = Cast_Argument<double>(target_papr_db, "target_papr_db must be a number of dB");
    if (!max_evm_percent.is_none())
        o.max_evm_percent = Cast_Argument<double>(max_evm_percent, "max_evm_percent must be a number");

    // The comparison is exact and case-sensitive, so "Iterative" is refused. An argument of the
    // wrong type is reported ahead of a wrong method, because the conversions come first.
    const bool iterative = method == "iterative";
    if (!iterative && method != "single") {
        throw py::value_error("method must be \"single\" or \"iterative\", not \"" + method + "\"");
    }
    // Each method takes only its own settings, so none is silently unused.
    std::vector<std::string> given;
    // The list uses the API's field names, not the Python keywords, because the library checks
    // them; Raise translates them back, for example clip_ratio to ratio. The band is left out on
    // purpose, as it serves the single job directly and the iterative one as a channel.
    if (o.ratio) given.push_back("clip_ratio");
    if (o.mode) given.push_back("mode");
    if (o.bandwidth_ratio) given.push_back("bandwidth_ratio");
    if (o.if_freq) given.push_back("if_freq");
    // A plain bool cannot show whether it was passed, so just True, the departure from the
    // default, counts as given. The same holds for high_rate below.
    if (o.raw) given.push_back("normalise_level");
    if (o.high_rate) given.push_back("allow_high_rate");
    if (o.clip_level_db) given.push_back("clip_level_db");
    if (o.iterations) given.push_back("iterations");
    if (o.target_papr_db) given.push_back("target_papr_db");
    if (o.max_evm_percent) given.push_back("max_evm_percent");
    // Raises a Python exception on a mismatch, so it has to stay ahead of the block that releases
    // the GIL. Being ahead of Iq_Input also spares the conversion of a large waveform.
    Raise_If(oskel::api::Check_Method_Settings(
        iterative ? oskel::api::Clip_Method::Iterative : oskel::api::Clip_Method::Single, given));

    // Declared outside the unlocked block because it owns references to numpy arrays: they must
    // stay alive while the raw pointers are in use, and creating or dropping them needs the GIL.
    const Iq_Input iq(iq_arg, "iq");
    Job_Result result;
    result.method = method;
    oskel::api::Error error;
    {
        // Other Python threads can run until the closing brace. Inside, failures are carried in
        // error and not thrown as Python exceptions, since raising those needs the GIL.
        py::gil_scoped_release unlocked;
        // Each later step runs just when the earlier ones succeeded, so error holds the first
        // failure. Both methods leave their samples in result.clip, which lets the counting and
        // the quality measurement below ignore which one ran.
        error = iterative ? Run_Iterative(iq, o, &result) : Run_Single(iq, o, &result);
        if (!error) error = Count_Ccdfs(iq, &result);
        if (!error && quality) {
            oskel::api::Quality_Options options;
            options.sampling_freq = fs;
            // May be empty, when neither channels nor a usable band was given.
            options.channels = o.channels;
            oskel::api::Quality figures;
            // Compares the caller's samples with the output vectors, so it has to come before
            // Output_Of moves those vectors away.
            error = oskel::api::Measure_Quality({iq.i(), iq.size()}, {iq.q(), iq.size()}, result.clip.i, result.clip.q,
                                                options, &figures);
            // Stored on success alone, so a present quality value means a completed measurement.
            if (!error) result.quality = std::move(figures);
        }
    }
    // Issued ahead of the error check, so that remarks on the settings are seen even when the job
    // then fails.
    Warn_All(result.clip.warnings);
    Raise_If(error);
    if (result.quality) Warn_All(result.quality->warnings);
    // The last use of the output samples. Everything that reads them, the CCDF counts and the
    // quality figures, has to be finished by now.
    py::object out = Output_Of(iq, std::move(result.clip.i), std::move(result.clip.q), o.if_freq.has_value());
    // A moved-from vector has an unspecified content, and q was not moved at all for an IF output.
    // Clearing both gives the result handed to Python a definite state without samples.
    result.clip.i.clear();
    result.clip.q.clear();
    // Moving the result avoids copying its curves and per-iterate vectors into the Python object.
    return py::make_tuple(std::move(out), std::move(result));
}

}  // namespace

// Registers the result classes first and the functions after them. Papr and Quality values are
// also returned from here, but their classes are not registered in this function; pybind11 needs
// them registered elsewhere before a property that returns one is read.
void Bind_Clip(py::module_& m) {
    py::class_<Ccdf>(m, "Ccdf",
                     "A CCDF as the clipping job measures it: the probability that the power lies in a bin or "
                     "above, per bin of equal width up to the peak power, against the bin's centre in dB over "
                     "the mean power. Unpacks as (level_db, probability).")
        .def_property_readonly(
            "level_db", [](const Ccdf& c) { return Copy_Reals(c.level_db.data(), c.level_db.size()); },
            "bin centres, dB over the mean power (float64, CCDF_BINS values)")
        .def_property_readonly(
            "probability", [](const Ccdf& c) { return Copy_Reals(c.probability.data(), c.probability.size()); },
            "probability of each bin or above (float64, CCDF_BINS values)")
        .def_readonly("valid", &Ccdf::valid, "False when the waveform has no power (the arrays are then zero)")
        .def("__iter__",
             [](const Ccdf& c) {
                 // This is what makes the unpacking into two names work. The iterator keeps its
                 // own reference to the temporary tuple, so the arrays live as long as the
                 // iteration needs them.
                 return py::iter(py::make_tuple(Copy_Reals(c.level_db.data(), c.level_db.size()),
                                                Copy_Reals(c.probability.data(), c.probability.size())));
             })
        .def("__repr__", [](const Ccdf& c) {
            return std::string("Ccdf(") + (c.valid ? "" : "not measured, ") + std::to_string(CCDF_BINS) + " bins)";
        });

    // All attributes are read-only. The plain vectors are copied into numpy arrays on each read,
    // whereas channel_evm_percent, a vector of vectors, becomes a list of lists.
    py::class_<Iterative_Report>(m, "IterativeReport", "How the iterative method went.")
        .def_readonly("iterations", &Iterative_Report::iterations, "iterates computed")
        .def_readonly("chosen", &Iterative_Report::chosen, "the iterate returned, 0 for the input itself")
        .def_readonly("stop", &Iterative_Report::stop,
                      "why it stopped: \"iterations\", \"target_met\", \"evm_limit\" or \"no_power\"")
        .def_readonly("clip_amplitude", &Iterative_Report::clip_amplitude,
                      "the envelope level clipped at, in sample units")
        .def_property_readonly(
            "papr_db", [](const Iterative_Report& r) { return Copy_Reals(r.papr_db.data(), r.papr_db.size()); },
            "envelope PAPR of each iterate, dB")
        .def_property_readonly(
            "evm_percent",
            [](const Iterative_Report& r) { return Copy_Reals(r.evm_percent.data(), r.evm_percent.size()); },
            "EVM of each iterate against the input, %")
        .def_readonly("channel_evm_percent", &Iterative_Report::channel_evm_percent,
                      "per iterate, each channel's own EVM, % (0 where the input has no power)")
        .def_property_readonly(
            "worst_evm_percent",
            [](const Iterative_Report& r) {
                return Copy_Reals(r.worst_evm_percent.data(), r.worst_evm_percent.size());
            },
            "per iterate, the highest EVM of evm_percent and the channels', % (what max_evm_percent limits)")
        .def_readonly("clip_level_db", &Iterative_Report::clip_level_db,
                      "the clip level of the output, dB over the RMS (searched when a target is given)")
        .def_readonly("search_passes", &Iterative_Report::search_passes, "passes of the iterates run")
        .def_readonly("target_met", &Iterative_Report::target_met,
                      "with a target: whether the output's PAPR is at most 0.02 dB above it; else None")
        .def_readonly("target_distance_db", &Iterative_Report::target_distance_db,
                      "with a target: output PAPR less the target, dB (below 0 when under it); else None")
        .def("__repr__", [](const Iterative_Report& r) {
            std::string target;
            // Both values are needed for the text; without a target it stays empty. A met target
            // with a distance of 0.013 dB adds ", target met (0.01 dB from it)".
            if (r.target_met && r.target_distance_db) {
                target = std::string(", target ") + (*r.target_met ? "met" : "MISSED") + " (" +
                         Format_Number("%.2f", *r.target_distance_db) + " dB from it)";
            }
            return "IterativeReport(iterations=" + std::to_string(r.iterations) +
                   ", chosen=" + std::to_string(r.chosen) + ", stop=" + r.stop + target + ")";
        });

    // Read-only as well. Values that may be absent are returned as optionals, which Python sees as
    // None, so a figure that was not measured cannot be mistaken for zero.
    py::class_<Job_Result>(m, "ClipResult", "What a clipping job reports beside its output.")
        .def_property_readonly(
            "status", [](const Job_Result& r) { return r.clip.status; },
            "0, or CLIP_STATUS_CCDF (4) when the output's CCDF could not be measured (the output is still valid)")
        .def_readonly("method", &Job_Result::method, "\"single\" or \"iterative\"")
        .def_property_readonly(
            "bandwidth_ratio", [](const Job_Result& r) { return r.clip.bandwidth_ratio; },
            "the shaping filter's ratio used, derived or given (0 for the iterative method)")
        .def_property_readonly(
            "band_centred", [](const Job_Result& r) { return r.clip.band_centred; },
            "whether the band was moved to 0 Hz around the engine")
        .def_property_readonly(
            "input_ccdf", [](const Job_Result& r) { return r.clip.input_ccdf; }, "the CCDF of the input")
        .def_property_readonly(
            "output_ccdf", [](const Job_Result& r) { return r.clip.output_ccdf; },
            "the CCDF of the output, as the export reports it")
        .def_property_readonly(
            "input_papr", [](const Job_Result& r) { return r.clip.input_papr; }, "PAPR of the input")
        .def_property_readonly(
            "output_papr", [](const Job_Result& r) { return r.clip.output_papr; },
            "PAPR of the output, as the export's tagged file states it")
        .def_property_readonly(
            "papr_reduction_db",
            [](const Job_Result& r) {
                // Both figures are in dB, so the difference is the ratio of the two: 10.5 before
                // and 7.5 after give 3.0. A negative value means that the output has the higher
                // PAPR.
                return r.clip.input_papr.complex_envelope - r.clip.output_papr.complex_envelope;
            },
            "input minus output PAPR of the complex envelope, dB")
        .def_property_readonly(
            "input_gain", [](const Job_Result& r) { return r.clip.input_gain; },
            "factor applied to the input before the job")
        .def_property_readonly(
            "output_gain", [](const Job_Result& r) { return r.clip.output_gain; },
            "factor applied to the job's result after it")
        .def_property_readonly(
            "warnings", [](const Job_Result& r) { return r.clip.warnings; }, "remarks on settings that may surprise")
        .def_property_readonly(
            "exceeding_probability",
            [](const Job_Result& r) {
                py::dict table;
                // Bounded by the shorter of the two lists, so a missing count gives fewer entries
                // and not a read past the end. Count_Ccdfs fills the input's counts before the
                // output's, so input_exceeding[k] exists wherever output_exceeding[k] does.
                for (size_t k = 0; k < Table_Levels().size() && k < r.output_exceeding.size(); ++k) {
                    // The keys are Python floats, and since equal numbers hash alike in Python
                    // both table[6] and table[6.0] find the entry.
                    table[py::float_(Table_Levels()[k])] = py::make_tuple(r.input_exceeding[k], r.output_exceeding[k]);
                }
                return table;
            },
            "{level_db: (input, output)}: the share of the samples whose power exceeds the mean by more than "
            "level_db, counted from the input and the output returned, at 2, 4, ... 12 dB")
        .def_property_readonly(
            "input_ccdf_curve", [](const Job_Result& r) { return Curve_Of(r.input_curve); },
            "(level_db, probability) of the input counted on a 0.05 dB grid (empty below 16 samples)")
        .def_property_readonly(
            "output_ccdf_curve", [](const Job_Result& r) { return Curve_Of(r.output_curve); },
            "(level_db, probability) of the output returned, counted on a 0.05 dB grid (empty below 16 samples)")
        .def_readonly("iterative", &Job_Result::iterative, "the iterative method's report, or None")
        .def_readonly("quality", &Job_Result::quality, "the Quality figures when asked for (quality=True), or None")
        .def_property_readonly(
            "evm_percent",
            [](const Job_Result& r) -> std::optional<double> {
                // Two cases give None: quality was not asked for, or it was measured but the EVM
                // is not defined. In the second case rms_percent must not be shown as a figure.
                if (!r.quality || !r.quality->evm.defined) return std::nullopt;
                return r.quality->evm.rms_percent;
            },
            "RMS EVM of the output against the input over the whole band, %, or None")
        .def_property_readonly(
            "in_band_evm_percent",
            [](const Job_Result& r) -> std::optional<double> {
                return r.quality ? r.quality->in_band_evm_percent : std::nullopt;
            },
            "RMS EVM over the channels' bins, %, as the tool's \"EVM in the channels\" (what the output no longer "
            "carries outside them is no error), or None")
        .def_property_readonly(
            "channel_evm_percent",
            [](const Job_Result& r) -> std::optional<std::vector<std::optional<double>>> {
                // None means that quality was not measured; an empty list means that it was, but
                // without channels. A None inside the list belongs to a single channel that has no
                // EVM.
                if (!r.quality) return std::nullopt;
                std::vector<std::optional<double>> each;
                for (const oskel::api::Channel_Figures& c : r.quality->channels) each.push_back(c.evm_percent);
                return each;
            },
            "each channel's own RMS EVM, %, in the order given (None where it has none), or None")
        .def_property_readonly(
            "worst_channel_evm_percent",
            [](const Job_Result& r) -> std::optional<double> {
                return r.quality ? r.quality->worst_channel_evm_percent : std::nullopt;
            },
            "the highest of channel_evm_percent, %, or None")
        .def_property_readonly(
            "aclr_dbc",
            [](const Job_Result& r) -> std::optional<double> {
                if (!r.quality) return std::nullopt;
                // The field is itself optional, so a measurement without an ACLR figure passes on
                // as None too.
                return r.quality->worst_output_aclr_dbc;
            },
            "the worst adjacent-channel leakage of the output, dBc, or None")
        .def("__repr__", [](const Job_Result& r) {
            // The PAPR part is printed for each result, as in "ClipResult(single, status=0, PAPR
            // 10.50 -> 7.50 dB)". The EVM and ACLR parts follow just where the quality figures
            // hold them.
            std::string text = "ClipResult(" + r.method + ", status=" + std::to_string(r.clip.status) + ", PAPR " +
                               Format_Number("%.2f", r.clip.input_papr.complex_envelope) + " -> " +
                               Format_Number("%.2f", r.clip.output_papr.complex_envelope) + " dB";
            // The presence tests have to come before the dereferences: quality is empty without
            // quality=True, and the figures inside it may be empty on their own.
            if (r.quality && r.quality->in_band_evm_percent) {
                text += ", EVM in the channels " + Format_Number("%.2f", *r.quality->in_band_evm_percent) + " %";
            }
            if (r.quality && r.quality->evm.defined) {
                text += ", EVM whole band " + Format_Number("%.2f", r.quality->evm.rms_percent) + " %";
            }
            if (r.quality && r.quality->worst_output_aclr_dbc) {
                text += ", ACLR " + Format_Number("%.2f", *r.quality->worst_output_aclr_dbc) + " dBc";
            }
            return text + ")";
        });

    // Exported so that Python code can name the bin count and the status and need not repeat their
    // numbers.
    m.attr("CCDF_BINS") = CCDF_BINS;
    m.attr("CLIP_STATUS_CCDF") = CLIP_STATUS_CCDF;

    // The py::arg entries are matched to the parameters of Clip by position. Many of those share
    // the type py::object, so a swapped pair would compile and quietly exchange two settings.
    // Whatever follows kw_only must be passed by name, so callers do not depend on the order
    // there.
    m.def("clip", &Clip, py::arg("iq"), py::arg("fs"), py::arg("ratio") = py::none(), py::arg("mode") = py::none(),
          py::arg("band") = py::none(), py::arg("bandwidth_ratio") = py::none(), py::arg("if_freq") = py::none(),
          py::arg("method") = "single", py::arg("raw") = false, py::kw_only(), py::arg("quality") = false,
          py::arg("channels") = py::none(), py::arg("clip_level_db") = py::none(), py::arg("iterations") = py::none(),
          py::arg("target_papr_db") = py::none(), py::arg("max_evm_percent") = py::none(),
          py::arg("threads") = py::none(), py::arg("high_rate") = false,
          R"(Lowers the peak-to-average power ratio of a waveform: (output, ClipResult).

method "single" runs the clipping job of the Brevast library on arrays in
memory, with the same settings checks, steps and statistics; "iterative"
clips the envelope and removes everything outside the channels in the
frequency domain, repeatedly.

iq: complex samples (complex128; other dtypes are converted), a tuple
    (i, q) of two float64 arrays, used in place, or reals of shape (N, 2).
    The output has the same form; with if_freq it is one real array.
fs: sampling frequency in Hz, > 0; at most 2e8 in mode 1 unless high_rate.
Settings left at None take the library's defaults, the same that the
oskel tool uses.

ratio: clip level as a fraction of the peak envelope, 0.7 ... 1.0
    (default 0.8).
mode: 0 clips the I and Q components; 1 (default) applies a gain curve to
    the envelope and a band-limiting filter (needs at least 95 samples).
band: (lower, upper) edges of the occupied band in Hz; with
    bandwidth_ratio 0 the ratio is floor(fs / half width) and, in mode 1,
    the band is moved to 0 Hz around the engine. Also the channel that
    quality and the iterative method use when channels is not given.
bandwidth_ratio: fs over half the shaping filter's bandwidth, 2 ... N/2;
    0 (default) derives it from band.
if_freq: Hz, |if_freq| <= fs/2 (at most 1e8 in mode 1): the output is a
    real IF signal at this frequency instead of complex baseband.
raw: False (default) scales the input so that its largest component is
    8191 (the 14-bit full scale) before the job and the output back to the
    input's RMS level, so results do not depend on the input level; True
    runs on the values as given, as the export does.

Keywords:
quality: also measure EVM, ACLR and the other Quality figures of the
    output against the input (result.quality, result.in_band_evm_percent,
    result.channel_evm_percent, result.evm_percent over the whole band,
    result.aclr_dbc); costs about as much as the job.
channels: (centre, width) pairs in Hz for ACLR and the iterative method's
    mask; default the band.
clip_level_db: iterative: clip level over the input's RMS envelope, dB,
    -10 ... 30 (default 6). iterations: iterative: at most this many,
    1 ... 100 (default 8).
target_papr_db: iterative: the clip level and iterates are searched until
    the output's PAPR is within 0.02 dB at or below this, or a limit stops
    the search (result.iterative.target_met, target_distance_db; a miss
    also warns).
max_evm_percent: iterative: keep the last iterate at or below this EVM.
threads: single pass: threads for the job, 1 ... 64; default the
    processors available, at most 8 (as the oskel tool's --threads). The
    output is the same bytes for any count.
high_rate: single pass: True lets mode 1 run above 2e8 Hz, where the
    library export refuses the rate: the same gain curve and shaping filter
    at any sampling frequency (the IF frequency's 1e8 Hz bound stays).

Raises ValueError for settings out of range (one sentence per problem,
after the keywords it concerns: "ratio: clip ratio must lie between 0.7
and 1.0"), RuntimeError when the job fails (too short, values not finite,
filter design), MemoryError; each has the export's status or flag word as
its status attribute, and as field, value and limit the keyword, value
and bound of the first setting out of range (None when there is none). Remarks on surprising
settings are issued as UserWarning and kept in result.warnings.)");

    m.def(
        "ccdf",
        [](const py::object& iq_arg) {
            // Converted with the GIL held and kept outside the unlocked block, for the same reason
            // as in Clip.
            const Iq_Input iq(iq_arg, "iq");
            Ccdf c;
            oskel::api::Error error;
            {
                py::gil_scoped_release unlocked;
                error = oskel::api::Measure_Ccdf({iq.i(), iq.size()}, {iq.q(), iq.size()}, &c);
            }
            // Placed after the inner block, where the GIL is held again, because it raises a
            // Python exception.
            Raise_If(error);
            return c;
        },
        py::arg("iq"),
        R"(The CCDF of a waveform's power as the clipping job measures it (a Ccdf;
level_db, probability = oskel.ccdf(iq)).

iq: complex samples or an (i, q) pair. The power I^2 + Q^2 is counted in
CCDF_BINS equal bins from 0 to the peak; probability[b] is the share of
the active samples (above 40 dB below the peak) in bin b or above.)");
    m.def(
        "papr",
        [](const py::object& iq_arg) {
            const Iq_Input iq(iq_arg, "iq");
            // No figure exists for no samples or for one that is no number.
            if (iq.size() == 0) throw py::value_error("papr: iq holds no samples");
            // Measure_Papr returns its figures directly, with no Error to report bad input, so the
            // samples are checked here. The scan raises Python exceptions and therefore runs
            // before the GIL is released.
            for (size_t k = 0; k < iq.size(); ++k) {
                if (!std::isfinite(iq.i()[k]) || !std::isfinite(iq.q()[k])) {
                    throw py::value_error("papr: sample " + std::to_string(k) + " is not a finite number");
                }
            }
            // Held until the return: the figures are computed without the GIL, and it is taken
            // back before pybind11 converts them. Locals are destroyed in reverse order, so
            // declaring this after iq also means that the arrays are released with the GIL held.
            py::gil_scoped_release unlocked;
            return oskel::api::Measure_Papr({iq.i(), iq.size()}, {iq.q(), iq.size()});
        },
        py::arg("iq"),
        R"(Peak-to-average power ratios in dB (a Papr) of the complex envelope, of I
and of Q, the mean over the samples with power.)");
}

}  // namespace oskel_python
