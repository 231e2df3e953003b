#include "tools/clip_report.h"

#include <cstdio>

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// Levels (dB above the mean power) at which the CCDF tables are read.
const double kTableLevels[] = {2, 4, 6, 8, 10, 12};

std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

double Db(double ratio) { return ratio > 0.0 ? 20.0 * std::log10(ratio) : -INFINITY; }

Json Ccdf_Json(const Ccdf& c) {
    if (!c.valid) return Json();
    Json j;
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

std::string Comparison_Text(double input_papr_db, double output_papr_db, const Ccdf& before, const Ccdf& after) {
    std::string t = "PAPR (complex envelope):\n";
    t += "  input   " + Format("%7.2f", input_papr_db) + " dB\n";
    t += "  output  " + Format("%7.2f", output_papr_db) + " dB\n";
    t += "  reduced " + Format("%7.2f", input_papr_db - output_papr_db) + " dB\n";
    if (!before.valid || !after.valid) return t + "CCDF: not measured (a waveform without power)\n";
    t += "CCDF, probability that the power exceeds the mean by:\n";
    t += "  level     input       output\n";
    for (double level : kTableLevels) {
        char line[128];
        std::snprintf(line, sizeof line, "  %4.0f dB  %-10s  %s\n", level,
                      Format("%.3e", before.Exceeding(level)).c_str(), Format("%.3e", after.Exceeding(level)).c_str());
        t += line;
    }
    return t;
}

Json Comparison_Json(const api::Papr& input, const api::Papr& output, const Ccdf& before, const Ccdf& after) {
    Json j;
    j.Real("input_papr_db", input.complex_envelope)
        .Real("output_papr_db", output.complex_envelope)
        .Real("papr_reduction_db", input.complex_envelope - output.complex_envelope)
        .Object("input_papr", Papr_Json(input))
        .Object("output_papr", Papr_Json(output));
    if (before.valid && after.valid) {
        Json table;
        for (double level : kTableLevels) {
            Json row;
            row.Real("input", before.Exceeding(level)).Real("output", after.Exceeding(level));
            table.Object(Format("%.0f", level), row);
        }
        j.Object("exceeding_probability", table)
            .Object("input_ccdf", Ccdf_Json(before))
            .Object("output_ccdf", Ccdf_Json(after));
    } else {
        j.Null("exceeding_probability").Null("input_ccdf").Null("output_ccdf");
    }
    return j;
}

std::string Clip_Text(const Clip_Summary& summary, const api::Clip_Result& r) {
    const api::Clip_Settings& s = summary.settings;
    std::string t = "clipped " + (summary.input == "-" ? std::string("standard input") : summary.input) + " -> " +
                    (summary.output == "-" ? std::string("standard output") : summary.output) + " (" +
                    std::to_string(summary.samples) + " samples";
    if (!std::isnan(summary.sampling_freq)) t += " at " + Format("%.6g", summary.sampling_freq / 1e6) + " MHz";
    t += ")\n";
    t += std::string(s.mode == 1 ? "filtering mode" : "clipping mode") + ", clip ratio " +
         Format("%.3g", s.clip_ratio) + ", bandwidth ratio " + std::to_string(r.bandwidth_ratio) +
         (r.band_centred ? " (band centred at 0 Hz for the filter)" : "") + "\n";
    if (s.normalise_level) {
        t += "level: input scaled by " + Format("%.6g", r.input_gain) + " (largest component at full scale 8191), " +
             "output by " + Format("%.6g", r.output_gain) + " (back to the input's RMS level)\n";
    } else {
        t += "level: as given (--raw); the output's RMS level is " +
             Format("%+.2f", Db(summary.output_rms / summary.input_rms)) + " dB from the input's\n";
    }
    t += Comparison_Text(r.input_papr.complex_envelope, r.output_papr.complex_envelope, Ccdf::From(r.input_ccdf),
                         Ccdf::From(r.output_ccdf));
    return t;
}

Json Clip_Json(const Clip_Summary& summary, const api::Clip_Result& r) {
    const api::Clip_Settings& s = summary.settings;
    Json j;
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
    j.Object("ccdf", Comparison_Json(r.input_papr, r.output_papr, Ccdf::From(r.input_ccdf), Ccdf::From(r.output_ccdf)));
    return j;
}

}  // namespace oskel_cli
