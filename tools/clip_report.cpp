/*
 * Compares a waveform before and after clipping, by PAPR and by how often the power exceeds its
 * mean, and writes the result as text and JSON. A comparison is either measured from the samples
 * or built from the clipping job's own CCDFs, and both kinds go through the same formatters. Its
 * valid flag guards the probability tables: without it they may be empty and are not read. The
 * clip report and JSON wrap this comparison in the job's settings, gains and levels.
 */
#include "tools/clip_report.h"

#include <cstdio>

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// The format must take exactly one double. Output beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// For amplitude ratios, hence the factor 20: 0.5 gives about -6.02 dB. Zero gives minus infinity,
// and so does NaN, as it fails the comparison; that covers a ratio of 0 to 0.
double Db(double ratio) { return ratio > 0.0 ? 20.0 * std::log10(ratio) : -INFINITY; }

Json Ccdf_Json(const Ccdf& c) {
    if (!c.valid) return Json();
    Json j;
    // The job's CCDF holds fixed arrays of CCDF_BINS entries; they are copied into vectors because
    // the array writer takes those.
    std::vector<double> level(c.level_db, c.level_db + CCDF_BINS),
        probability(c.probability, c.probability + CCDF_BINS);
    j.Add("level_db", Json::Array(level)).Add("probability", Json::Array(probability));
    return j;
}

Json Papr_Json(const api::Papr& p) {
    Json j;
    j.Real("complex_envelope", p.complex_envelope).Real("in_phase", p.in_phase).Real("quadrature", p.quadrature);
    return j;
}

}  // namespace

double Rms(std::span<const double> i, std::span<const double> q) {
    if (i.empty()) return 0.0;
    double sum = 0.0;
    for (size_t k = 0; k < i.size(); ++k) sum += i[k] * i[k] + q[k] * q[k];
    return std::sqrt(sum / static_cast<double>(i.size()));
}

const std::vector<double>& Table_Levels() {
    // The tables of probabilities are matched to these levels by index, so entry 0 belongs to 2 dB
    // and entry 5 to 12 dB. A change here changes the rows of the text and the keys of the JSON
    // together.
    static const std::vector<double> levels = {2, 4, 6, 8, 10, 12};
    return levels;
}

api::Error Measure_Comparison(std::span<const double> in_i, std::span<const double> in_q, std::span<const double> out_i,
                              std::span<const double> out_q, Comparison* c) {
    *c = Comparison{};
    if (in_i.size() < api::QUALITY_MIN_SAMPLES || out_i.size() < api::QUALITY_MIN_SAMPLES) {
        // Too short for the quality figures: the PAPR and the table only.
        c->input_papr = api::Measure_Papr(in_i, in_q);
        // One short waveform puts both on this path, so the two sides are measured alike. The
        // curves stay empty, and Comparison_Json then leaves them out.
        c->output_papr = api::Measure_Papr(out_i, out_q);
        c->valid = Rms(in_i, in_q) > 0.0 && Rms(out_i, out_q) > 0.0;
        // A waveform without power is no error: the caller gets success with valid false and empty
        // probability lists, and has to check the flag before indexing them.
        if (!c->valid) return {};
        if (api::Error e = api::Exceeding_Probabilities(in_i, in_q, Table_Levels(), &c->input_exceeding)) return e;
        return api::Exceeding_Probabilities(out_i, out_q, Table_Levels(), &c->output_exceeding);
    }
    api::Power_Figures in, out;
    // One call gives the PAPR, the power check and the full curve; the probabilities at the
    // table's levels are asked for separately below, once both sides are known to have power.
    if (api::Error e = api::Measure_Power_Figures(in_i, in_q, &in, &c->input_curve)) return e;
    if (api::Error e = api::Measure_Power_Figures(out_i, out_q, &out, &c->output_curve)) return e;
    c->input_papr = in.papr;
    c->output_papr = out.papr;
    c->valid = in.has_power && out.has_power;
    if (!c->valid) return {};
    if (api::Error e = api::Exceeding_Probabilities(in_i, in_q, Table_Levels(), &c->input_exceeding)) return e;
    return api::Exceeding_Probabilities(out_i, out_q, Table_Levels(), &c->output_exceeding);
}

namespace {

Comparison From_Job(const api::Papr& input, const api::Papr& output, const Ccdf& before, const Ccdf& after) {
    Comparison c;
    c.input_papr = input;
    c.output_papr = output;
    c.valid = before.valid && after.valid;
    // Reads the job's CCDFs at the same levels, so the lists line up with those of
    // Measure_Comparison. The curves are left empty, as the job's own CCDFs are reported in their
    // place.
    for (double level : Table_Levels()) {
        c.input_exceeding.push_back(before.Exceeding(level));
        c.output_exceeding.push_back(after.Exceeding(level));
    }
    return c;
}

Json Curve_Json(const api::Ccdf_Curve& c) {
    if (c.level_db.empty()) return Json();
    Json j;
    j.Add("level_db", Json::Array(c.level_db)).Add("probability", Json::Array(c.probability));
    return j;
}

}  // namespace

std::string Comparison_Text(const Comparison& c) {
    const double input_papr_db = c.input_papr.complex_envelope, output_papr_db = c.output_papr.complex_envelope;
    std::string t = "PAPR (complex envelope):\n";
    t += "  input   " + Format("%7.2f", input_papr_db) + " dB\n";
    t += "  output  " + Format("%7.2f", output_papr_db) + " dB\n";
    t += "  reduced " + Format("%7.2f", input_papr_db - output_papr_db) + " dB\n";
    // Has to come before the table, whose rows index the probability lists that an invalid
    // comparison may not have.
    if (!c.valid) return t + "CCDF: not measured (a waveform without power)\n";
    t += "CCDF, probability that the power exceeds the mean by:\n";
    t += "  level     input       output\n";
    for (size_t k = 0; k < Table_Levels().size(); ++k) {
        char line[128];
        std::snprintf(line, sizeof line, "  %4.0f dB  %-10s  %s\n", Table_Levels()[k],
                      Format("%.3e", c.input_exceeding[k]).c_str(), Format("%.3e", c.output_exceeding[k]).c_str());
        t += line;
    }
    return t;
}

std::string Comparison_Text(double input_papr_db, double output_papr_db, const Ccdf& before, const Ccdf& after) {
    api::Papr in, out;
    // The text uses only the complex envelope's PAPR, so the other two components need no values
    // here.
    in.complex_envelope = input_papr_db;
    out.complex_envelope = output_papr_db;
    return Comparison_Text(From_Job(in, out, before, after));
}

Json Comparison_Json(const Comparison& c, const Ccdf& job_before, const Ccdf& job_after) {
    Json j;
    j.Real("input_papr_db", c.input_papr.complex_envelope)
        .Real("output_papr_db", c.output_papr.complex_envelope)
        .Real("papr_reduction_db", c.input_papr.complex_envelope - c.output_papr.complex_envelope)
        .Object("input_papr", Papr_Json(c.input_papr))
        .Object("output_papr", Papr_Json(c.output_papr));
    if (c.valid) {
        Json table;
        for (size_t k = 0; k < Table_Levels().size(); ++k) {
            Json row;
            row.Real("input", c.input_exceeding[k]).Real("output", c.output_exceeding[k]);
            // The level becomes the key as a whole number, "2" to "12", so levels that round to
            // the same number would collide.
            table.Object(Format("%.0f", Table_Levels()[k]), row);
        }
        j.Object("exceeding_probability", table);
        // Checking the input's curve is enough: a successful Measure_Comparison has measured both
        // curves or neither, and From_Job sets none.
        if (!c.input_curve.level_db.empty()) {
            j.Object("input_curve", Curve_Json(c.input_curve)).Object("output_curve", Curve_Json(c.output_curve));
        }
    } else {
        j.Null("exceeding_probability");
    }
    // The job's CCDFs are reported apart from the measured table and only as a pair. If either is
    // invalid both keys are null, so they are present in any case.
    if (job_before.valid && job_after.valid) {
        j.Object("input_ccdf", Ccdf_Json(job_before)).Object("output_ccdf", Ccdf_Json(job_after));
    } else {
        j.Null("input_ccdf").Null("output_ccdf");
    }
    return j;
}

Json Comparison_Json(const api::Papr& input, const api::Papr& output, const Ccdf& before, const Ccdf& after) {
    return Comparison_Json(From_Job(input, output, before, after), before, after);
}

std::string Clip_Text(const Clip_Summary& summary, const api::Clip_Result& r, const Comparison& comparison) {
    const api::Clip_Settings& s = summary.settings;
    std::string t = "clipped " + (summary.input == "-" ? std::string("standard input") : summary.input) + " -> " +
                    (summary.output == "-" ? std::string("standard output") : summary.output) + " (" +
                    std::to_string(summary.samples) + " samples";
    // NaN marks an unknown sampling frequency, and the rate is then left out.
    if (!std::isnan(summary.sampling_freq)) t += " at " + Format("%.6g", summary.sampling_freq / 1e6) + " MHz";
    t += ")\n";
    t += std::string(s.mode == 1 ? "filtering mode" : "clipping mode") + ", clip ratio " +
         Format("%.3g", s.clip_ratio) + ", bandwidth ratio " + std::to_string(r.bandwidth_ratio) +
         (r.band_centred ? " (band centred at 0 Hz for the filter)" : "") + "\n";
    if (s.normalise_level) {
        t += "level: input scaled by " + Format("%.6g", r.input_gain) + " (largest component at full scale 8191), " +
             "output by " + Format("%.6g", r.output_gain) + " (back to the input's RMS level)\n";
    } else {
        // Without normalisation the level may change, so the text gives the change instead of the
        // gains: an output RMS of half the input's prints as -6.02 dB.
        t += "level: as given (--raw); the output's RMS level is " +
             Format("%+.2f", Db(summary.output_rms / summary.input_rms)) + " dB from the input's\n";
    }
    t += Comparison_Text(comparison);
    return t;
}

Json Clip_Json(const Clip_Summary& summary, const api::Clip_Result& r, const Comparison& comparison) {
    const api::Clip_Settings& s = summary.settings;
    Json j;
    // The names go in as given, so standard input and output stay "-" here, where Clip_Text spells
    // them out.
    j.Text("input", summary.input)
        .Text("output", summary.output)
        .Integer("samples", static_cast<long long>(summary.samples));
    j.Real("sampling_frequency_hz", summary.sampling_freq)
        .Integer("mode", s.mode)
        .Real("clip_ratio", s.clip_ratio)
        .Integer("bandwidth_ratio", r.bandwidth_ratio)
        .Flag("band_centred", r.band_centred)
        .Flag("if_output", s.if_output)
        .Real("if_frequency_hz", s.if_freq)
        .Flag("normalised", s.normalise_level)
        .Real("input_gain", r.input_gain)
        .Real("output_gain", r.output_gain)
        .Real("output_rms_change_db", Db(summary.output_rms / summary.input_rms))
        .Integer("job_status", r.status)
        .Text("job_status_text", api::Clip_Status_Message(r.status));
    // The measured comparison and the job's own CCDFs share this object, under separate keys, so
    // the two sources can be told apart.
    j.Object("ccdf", Comparison_Json(comparison, Ccdf::From(r.input_ccdf), Ccdf::From(r.output_ccdf)));
    // The export's own figure for the output, before it is written.
    j.Object("job_output_papr", Papr_Json(r.output_papr));
    return j;
}

}  // namespace oskel_cli
