/*
 * Turns range, channel and number arguments into values, runs one waveform through a list of
 * clipping settings and renders the outcome as text, CSV, JSON or an SVG plot. Run_Sweep builds a
 * Sweep_Result with one row per setting, and the four renderers only read it. A row's error string
 * decides how it is read: empty means the figures count, anything else means they still hold their
 * defaults, so each renderer tests it first. No state is kept between calls.
 */
#include "tools/sweep.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "oskel/clipping.hpp"
#include "oskel/iterative_reducer.hpp"
#include "tools/plots.h"

namespace oskel_cli {

namespace api = oskel::api;

// Succeeds only when the whole text is used up, so "" and "1.5x" both fail. *value may already be
// overwritten on failure ("1.5x" leaves 1.5 in it), so read it only after a true return.
bool Parse_Number(const std::string& text, double* value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over here.
    if (first != last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, *value);
    // std::from_chars also reads "inf" and "nan"; the finite test turns those away, which lets
    // callers compare the value without thinking of NaN.
    return r.ec == std::errc() && r.ptr == last && std::isfinite(*value);
}

// Empty parts are kept: "1::2" gives three parts and "" gives one empty part. The range and
// channel parsers rely on this to judge the form by the number of parts, and Parse_Number then
// refuses the empty ones.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // What follows the last separator, or the whole text when there was none; empty when the text
    // ends in a separator.
    parts.push_back(text.substr(start));
    return parts;
}

namespace {

std::string Opt(const std::optional<double>& v, int decimals) { return v ? Fixed(*v, decimals) : "-"; }

// Compares one output with the input and fills the row's figures. When the measurement fails, only
// the error is set, so the row looks just like one whose clipping failed.
void Measure(std::span<const double> i, std::span<const double> q, const std::vector<double>& out_i,
             const std::vector<double>& out_q, const api::Quality_Options& options, Sweep_Row* row) {
    api::Quality quality;
    if (api::Error e = api::Measure_Quality(i, q, out_i, out_q, options, &quality)) {
        row->error = e.message;
        return;
    }
    row->papr_db = quality.output.papr.complex_envelope;
    row->level_1e4_db = quality.output.level_1e4_db;
    // The EVM within the channels is preferred; the overall RMS figure steps in when the
    // measurement gave no in-band value.
    row->evm_percent = quality.in_band_evm_percent.value_or(quality.evm.rms_percent);
    row->aclr_dbc = quality.worst_output_aclr_dbc;
}

}  // namespace

// The list is cleared first and filled only after every check has passed, so a false return leaves
// it empty. *error is written only on failure.
bool Parse_Range(const std::string& text, std::vector<double>* values, std::string* error) {
    const std::vector<std::string> parts = Split(text, ':');
    double first = 0, last = 0, step = 0;
    values->clear();
    if (parts.size() == 1 && Parse_Number(parts[0], &first)) {
        values->push_back(first);
        return true;
    }
    if (parts.size() != 3 || !Parse_Number(parts[0], &first) || !Parse_Number(parts[1], &last) ||
        !Parse_Number(parts[2], &step) || !(step > 0.0) || last < first) {
        *error = "\"" + text + "\" is not FIRST:LAST:STEP with FIRST <= LAST and STEP > 0";
        return false;
    }
    // The small addend keeps LAST in the range when the division rounds down: for 0:0.3:0.1 the
    // quotient comes out just under 3, floor alone would give 2, and with the addend the count is
    // 3 + 1 = 4 values.
    const double count = std::floor((last - first) / step + 1e-9) + 1;
    // Compared while still a double, because a tiny step can give a count, even infinity, that the
    // cast to int below could not hold.
    if (count > 1000) {
        *error = "\"" + text + "\" gives more than 1000 settings";
        return false;
    }
    // Each value from its index, so that steps do not accumulate rounding.
    for (int k = 0; k < static_cast<int>(count); ++k) values->push_back(first + k * step);
    return true;
}

// "1e6:2e5" gives a centre of 1000000 and a width of 200000. The centre may be zero or negative.
// The fields are written as they are parsed, so a failed call can leave *channel half changed.
bool Parse_Channel(const std::string& text, api::Channel* channel, std::string* error) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 2 || !Parse_Number(parts[0], &channel->centre) || !Parse_Number(parts[1], &channel->width) ||
        !(channel->width > 0.0)) {
        *error = "\"" + text + "\" is not CENTRE:WIDTH in Hz with a width above 0";
        return false;
    }
    return true;
}

// Rows come in a fixed order: the single-pass rows by ratio, then the iterative rows by level or
// ratio. *result is assigned only at the end and stays untouched when an error is returned.
api::Error Run_Sweep(std::span<const double> i, std::span<const double> q, const Sweep_Request& request,
                     Sweep_Result* result) {
    if (request.channels.empty()) {
        return api::Make_Error(api::Error_Kind::Bad_Setting,
                               "give the channels with --channel CENTRE:WIDTH (or --band-lower and --band-upper)");
    }
    api::Quality_Options options;
    options.sampling_freq = request.sampling_freq;
    options.channels = request.channels;
    api::Quality input_quality;
    // The input against itself: checks the settings and the samples once.
    if (api::Error e = api::Measure_Quality(i, q, i, q, options, &input_quality)) return e;
    Sweep_Result r;
    // Kept for the renderers, and needed below to turn ratios into iterative clip levels.
    r.input = input_quality.input;

    double lower = request.band_lower, upper = request.band_upper;
    // Both edges at zero means no band was given. Channels of width 4 MHz at -5 and 5 MHz then
    // give a band from -7 to 7 MHz, including the gap between them.
    if (lower == 0.0 && upper == 0.0) {
        // Starts from a real channel rather than from zero; otherwise channels lying wholly above
        // 0 Hz would get a lower edge of 0.
        lower = request.channels[0].centre - request.channels[0].width / 2;
        upper = request.channels[0].centre + request.channels[0].width / 2;
        for (const api::Channel& ch : request.channels) {
            lower = std::min(lower, ch.centre - ch.width / 2);
            upper = std::max(upper, ch.centre + ch.width / 2);
        }
    }
    if (request.single) {
        for (double ratio : request.ratios) {
            Sweep_Row row;
            row.method = "single";
            row.ratio = ratio;
            api::Clip_Settings s;
            s.sampling_freq = request.sampling_freq;
            s.clip_ratio = ratio;
            s.mode = 1;
            s.band_lower = lower;
            s.band_upper = upper;
            s.threads = request.threads;
            api::Clip_Result clipped;
            // A failed setting is recorded in its row and the loop goes on, so one bad ratio does
            // not cost the others their figures.
            if (api::Error e = api::Clip(i, q, s, &clipped)) {
                row.error = e.message;
            } else {
                Measure(i, q, clipped.i, clipped.q, options, &row);
            }
            r.rows.push_back(row);
        }
    }
    if (request.iterative) {
        // Without levels of its own, the iterative reducer clips where the
        // ratio would: at ratio x the input's peak envelope.
        std::vector<std::pair<double, double>> settings;  // ratio (or NaN), level
        // Explicit levels replace the ratios entirely. Their ratio is NaN, which the CSV and the
        // plot labels test for to tell that no ratio belongs to the row.
        if (!request.levels_db.empty()) {
            for (double level : request.levels_db) settings.push_back({NAN, level});
        } else {
            for (double ratio : request.ratios) {
                // With an input PAPR of 10 dB, ratio 0.7 adds 20 * log10(0.7), about -3.10 dB, for
                // a level of 6.90 dB over the RMS; ratio 1.0 adds nothing and puts the level at
                // the peak. The logarithm needs ratios above 0.
                settings.push_back({ratio, r.input.papr.complex_envelope + 20 * std::log10(ratio)});
            }
        }
        for (const auto& [ratio, level] : settings) {
            Sweep_Row row;
            row.method = "iterative";
            row.ratio = ratio;
            row.level_db = level;
            api::Iterative_Settings s;
            s.sampling_freq = request.sampling_freq;
            s.channels = request.channels;
            s.clip_level_db = level;
            s.iterations = request.iterations;
            s.max_evm_percent = request.max_evm_percent;
            api::Iterative_Result reduced;
            if (api::Error e = api::Reduce_Papr_Iteratively(i, q, s, &reduced)) {
                row.error = e.message;
            } else {
                row.iterations = reduced.chosen;
                Measure(i, q, reduced.clip.i, reduced.clip.q, options, &row);
            }
            r.rows.push_back(row);
        }
    }
    *result = std::move(r);
    return {};
}

std::string Sweep_Text(const Sweep_Result& result) {
    std::string s = "input PAPR " + Fixed(result.input.papr.complex_envelope, 2) + " dB, at 1e-4 " +
                    Fixed(result.input.level_1e4_db, 2) + " dB\n";
    s += "method     ratio  level dB  PAPR dB  1e-4 dB   EVM %  ACLR dBc  iterate\n";
    for (const Sweep_Row& row : result.rows) {
        // Holds only the short fixed-width columns. The error text goes straight to the string
        // instead, so a long message is not cut at the buffer's size.
        char line[160];
        std::snprintf(line, sizeof line, "%-9s %6s %9s", row.method.c_str(), Fixed(row.ratio, 2).c_str(),
                      Fixed(row.level_db, 2).c_str());
        s += line;
        if (!row.error.empty()) {
            s += "  " + row.error + "\n";
            continue;
        }
        // The temporary strings behind the c_str() calls live until the whole call has finished.
        // An ACLR at or below -299.99 prints as "< -300", and a missing one as "-".
        std::snprintf(line, sizeof line, " %8s %8s %7s %9s %8s\n", Fixed(row.papr_db, 2).c_str(),
                      Fixed(row.level_1e4_db, 2).c_str(), Fixed(row.evm_percent, 3).c_str(),
                      (row.aclr_dbc && *row.aclr_dbc <= -299.99 ? std::string("< -300") : Opt(row.aclr_dbc, 1)).c_str(),
                      row.method == "iterative" ? std::to_string(row.iterations).c_str() : "");
        s += line;
    }
    return s;
}

// Every row has all nine columns; a value that does not apply, or that a failed setting never
// produced, is an empty cell rather than a zero that could pass for a result.
std::string Sweep_Csv(const Sweep_Result& result) {
    std::string s = "method,ratio,level_db,papr_db,papr_1e-4_db,evm_percent,aclr_dbc,iterations,error\n";
    for (const Sweep_Row& row : result.rows) {
        const bool ok = row.error.empty();
        std::string error = row.error;
        // The error cell is wrapped in double quotes, so a double quote inside the message would
        // end it early. Commas need no change within the quotes.
        std::replace(error.begin(), error.end(), '"', '\'');
        s += row.method + "," + (std::isfinite(row.ratio) ? Fixed(row.ratio, 4) : "") + "," +
             (std::isfinite(row.level_db) ? Fixed(row.level_db, 4) : "") + "," + (ok ? Fixed(row.papr_db, 4) : "") +
             "," + (ok ? Fixed(row.level_1e4_db, 4) : "") + "," + (ok ? Fixed(row.evm_percent, 4) : "") + "," +
             (ok && row.aclr_dbc ? Fixed(*row.aclr_dbc, 2) : "") + "," +
             (row.method == "iterative" && ok ? std::to_string(row.iterations) : "") + "," +
             (ok ? "" : "\"" + error + "\"") + "\n";
    }
    return s;
}

Json Sweep_Json(const Sweep_Result& result) {
    std::vector<Json> rows;
    for (size_t k = 0; k < result.rows.size(); ++k) {
        const Sweep_Row& row = result.rows[k];
        Json j;
        j.Text("method", row.method)
            .Real("ratio", row.ratio)
            .Real("level_db", row.level_db);
        // A good row has the figures and a null error; a failed one has the error text and no
        // figure keys at all, so a reader should look at "error" first.
        if (row.error.empty()) {
            j.Real("papr_db", row.papr_db)
                .Real("papr_1e-4_db", row.level_1e4_db)
                .Real("evm_percent", row.evm_percent)
                .Add("aclr_dbc", Json::Number(row.aclr_dbc));
            if (row.method == "iterative") j.Integer("iterations", row.iterations);
            j.Null("error");
        } else {
            j.Text("error", row.error);
        }
        rows.push_back(j);
    }
    Json j;
    j.Real("input_papr_db", result.input.papr.complex_envelope)
        .Real("input_papr_1e-4_db", result.input.level_1e4_db)
        .Add("rows", Json::Objects(rows));
    return j;
}

// Draws one series per method from the rows that succeeded, in row order. A method with no such
// row adds no series.
std::string Sweep_Svg(const Sweep_Result& result) {
    std::vector<Tradeoff_Series> series;
    for (const char* method : {"single", "iterative"}) {
        Tradeoff_Series t;
        // The conversion to std::string makes this compare the text; two const char pointers would
        // be compared by address.
        t.label = std::string(method) == "single" ? "single pass" : "iterative";
        for (const Sweep_Row& row : result.rows) {
            if (row.method != method || !row.error.empty()) continue;
            t.evm_percent.push_back(row.evm_percent);
            t.papr_db.push_back(row.papr_db);
            // A point is named by its ratio, such as "0.85", or by its level, such as "6.0 dB",
            // when the level was given directly.
            t.point_labels.push_back(std::isfinite(row.ratio) ? Fixed(row.ratio, 2) : Fixed(row.level_db, 1) + " dB");
        }
        if (!t.papr_db.empty()) series.push_back(t);
    }
    return Tradeoff_Svg("PAPR against EVM", series,
                        {"input PAPR " + Fixed(result.input.papr.complex_envelope, 2) + " dB",
                         "EVM within the channels", "labels: clip ratio (or level over RMS)"});
}

}  // namespace oskel_cli
