// oskel check: what a tagged waveform file holds, tag by tag, and what the
// library's file check reports for it where that differs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "oskel/waveform_io.hpp"
#include "tools/commands.h"

namespace oskel_cli {

namespace api = oskel::api;

namespace {

// Filled by the command-line parser and read by Run_Check once parsing is over.
struct Check_Options {
    Common_Options common;
    std::string file;
};

// The format must take exactly one double. A result longer than 63 characters is cut, not written
// past the buffer.
std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Header text for a terminal: control bytes shown escaped; bytes of
// unknown content (ascii_only) keep printable ASCII alone.
std::string Shown(const std::string& text, bool ascii_only = false) {
    std::string shown;
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes in
        // the comparison below.
        const auto c = static_cast<unsigned char>(ch);
        // With ascii_only a backslash is escaped too, so a backslash standing in the file cannot
        // be mistaken for the start of an escape. Without it, bytes above 0x7F pass unchanged,
        // which keeps UTF-8 text readable.
        if (c >= 0x20 && c != 0x7F && !(ascii_only && (c > 0x7F || c == '\\'))) {
            shown += ch;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

// A report stays readable whatever the file holds: at most this many
// tags, each value cut to this many bytes before it is escaped.
constexpr size_t SHOWN_TAGS = 100;
constexpr size_t SHOWN_VALUE_BYTES = 200;

// The limit counts bytes of the file, not characters shown: 200 control bytes come out as 800
// characters. The size added at the end is that of the full value.
std::string Shown_Cut(const std::string& text) {
    if (text.size() <= SHOWN_VALUE_BYTES) return Shown(text);
    return Shown(text.substr(0, SHOWN_VALUE_BYTES)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Tells three cases apart: no tag, a tag that is not on, and a tag that is on. Only the last shows
// polarity and segments.
std::string Marker_Text(const api::Marker_Tag& m) {
    if (!m.present) return "no tag (off)";
    const std::string t = Shown_Cut(m.text);
    if (!m.on) return t + " (not on)";
    const char* polarity = m.polarity == "POS" ? "positive" : m.polarity == "NEG" ? "negative" : "unknown polarity";
    return t + " (" + polarity + ", segments " + std::to_string(m.segments[0]) + ", " +
           std::to_string(m.segments[1]) + ", " + std::to_string(m.segments[2]) + ")";
}

Json Marker_Json(const api::Marker_Tag& m) {
    Json j;
    j.Text("text", m.text).Flag("on", m.on).Text("polarity", m.polarity);
    j.Integer("segment1", m.segments[0]).Integer("segment2", m.segments[1]).Integer("segment3", m.segments[2]);
    return j;
}

// Holds what the library's export returned, apart from what the header itself says. A value the
// export did not find becomes null, so that it cannot be taken for a real 0.
Json Export_Json(const api::Check_Report& r) {
    Json j;
    j.Integer("status", r.export_status);
    if (r.export_sampling_freq_found) {
        j.Real("sampling_frequency_hz", r.export_sampling_freq);
    } else {
        j.Null("sampling_frequency_hz");
    }
    if (r.export_sample_count_found) {
        j.Integer("samples", r.export_sample_count);
    } else {
        j.Null("samples");
    }
    for (int m = 0; m < 2; ++m) {
        // Each marker takes four integers, the three segments first and the polarity last. Marker
        // 2 therefore starts at index 4 and has its polarity at index 7.
        const int32_t* v = r.export_markers + 4 * m;
        Json marker;
        marker.Integer("polarity", v[3]).Integer("segment1", v[0]).Integer("segment2", v[1]).Integer("segment3", v[2]);
        j.Object(m == 0 ? "marker1" : "marker2", marker);
    }
    j.Add("differences", Json::Strings(r.export_differences));
    return j;
}

// Absent things are written as null under a key that stays present, so a reader finds the same set
// of top-level keys for any file.
Json Report_Json(const std::string& file, const api::Check_Report& r) {
    const api::Tagged_Header& h = r.header;
    std::vector<Json> tags;
    // A file with no data section is no tagged file: what its braces
    // enclose is no header, and only the excerpt stands for it.
    const size_t listed = h.has_data_section ? std::min(h.tags.size(), SHOWN_TAGS) : 0;
    for (size_t k = 0; k < listed; ++k) {
        Json t;
        t.Text("key", h.tags[k].first.substr(0, SHOWN_VALUE_BYTES))
            .Text("value", h.tags[k].second.substr(0, SHOWN_VALUE_BYTES));
        tags.push_back(t);
    }
    Json data;
    data.Flag("present", h.has_data_section)
        .Integer("bytes", h.data_bytes)
        .Integer("samples", h.sample_count)
        .Flag("complete", h.data_complete);
    Json j;
    j.Text("file", file).Integer("file_bytes", h.file_bytes).Flag("valid", h.problem.empty());
    if (h.problem.empty()) {
        j.Null("problem");
    } else {
        j.Text("problem", h.problem);
    }
    // The count covers all tags in the header, not just those listed: with 130 tags the list holds
    // 100 and tag_count says 130.
    j.Add("tags", Json::Objects(tags)).Integer("tag_count", static_cast<long long>(h.tags.size()));
    if (h.has_data_section) {
        j.Null("excerpt");
    } else {
        j.Text("excerpt", Shown(r.excerpt, true));
    }
    if (h.has_sampling_freq) {
        j.Real("sampling_frequency_hz", h.sampling_freq);
    } else {
        j.Null("sampling_frequency_hz");
    }
    if (h.has_data_section) {
        j.Integer("samples", h.sample_count);
    } else {
        j.Null("samples");
    }
    j.Object("data_section", data);
    j.Add("marker1", r.marker1.present ? Marker_Json(r.marker1).value() : Json_Value(nullptr));
    j.Add("marker2", r.marker2.present ? Marker_Json(r.marker2).value() : Json_Value(nullptr));
    j.Object("file_check_export", Export_Json(r));
    return j;
}

std::string Report_Text(const std::string& file, const api::Check_Report& r) {
    const api::Tagged_Header& h = r.header;
    std::string t = "file:               " + file + " (" + std::to_string(h.file_bytes) + " bytes)\n";
    // Returns before any tag or marker is printed, since without a data section the parsed fields
    // describe nothing. The excerpt is escaped as ASCII because its content is unknown.
    if (!h.has_data_section) {
        t += "not a tagged waveform file (no data section); its first " + std::to_string(r.excerpt.size()) +
             " bytes, escaped:\n  " + Shown(r.excerpt, true) + "\n";
        return t;
    }
    t += "header tags, as written:\n";
    if (h.tags.empty()) t += "  (none)\n";
    for (size_t k = 0; k < h.tags.size() && k < SHOWN_TAGS; ++k) {
        std::string shown_key = Shown_Cut(h.tags[k].first);
        // Pads short keys to 14 bytes so that the values line up; a longer key just pushes its own
        // value to the right.
        if (shown_key.size() < 14) shown_key.resize(14, ' ');
        t += "  " + shown_key + " " + Shown_Cut(h.tags[k].second) + "\n";
    }
    if (h.tags.size() > SHOWN_TAGS) {
        t += "  ... and " + std::to_string(h.tags.size() - SHOWN_TAGS) + " more tags\n";
    }
    // The header value is in Hz: 30720000 is shown as 30.720000 MHz.
    t += "sampling frequency: " +
         (h.has_sampling_freq ? Format("%.6f", h.sampling_freq / 1e6) + " MHz" : std::string("not given")) + "\n";
    if (h.has_data_section) {
        t += "samples:            " + std::to_string(h.sample_count) + "\n";
        t += "data section:       " + std::to_string(h.data_bytes) + " bytes, " +
             (h.data_complete ? "complete" : "damaged") + "\n";
    } else {
        t += "samples:            no data section\n";
    }
    t += "marker 1:           " + Marker_Text(r.marker1) + "\n";
    t += "marker 2:           " + Marker_Text(r.marker2) + "\n";
    const std::string status = "returns " + std::to_string(r.export_status);
    // This case has to come first. An unusable file for which the export returns 0 may have no
    // listed differences, and would otherwise be described as reported the same.
    if (!h.problem.empty() && r.export_status == 0) {
        t += "file check export:  " + status + " all the same: it does not tell that this file is unusable\n";
    } else if (r.export_differences.empty()) {
        t += "file check export:  " + status + " and reports the same\n";
    } else {
        t += "file check export:  " + status + " and reads this file differently:\n";
    }
    // Differences are listed after whichever sentence was chosen, including the one for an
    // unusable file.
    for (const std::string& d : r.export_differences) t += "  " + d + "\n";
    return t;
}

int Run_Check(const Check_Options& o) {
    Outcome out;
    out.command = "check";
    api::Check_Report report;
    const api::Error e = api::Check_Waveform_File(o.file, &report);
    // A file that exists has a report, even when it is no waveform file.
    const bool reported = e.kind != api::Error_Kind::File && !(e && report.header.file_bytes < 0);
    if (reported) {
        out.Results(Report_Json(o.file, report));
        out.report = Report_Text(o.file, report);
    }
    // Comes in addition to the report: Finish prints the report of a failed outcome too, and the
    // exit code then tells that the file is bad.
    if (e) out.Fail(e);
    return Finish(out, o.common);
}

}  // namespace

// The parser keeps references into the options and fills them after this function has returned.
// The shared pointer held by the returned runner keeps them alive until the command has run.
Runner Add_Check_Command(CLI::App& app) {
    auto o = std::make_shared<Check_Options>();
    CLI::App* c = app.add_subcommand("check", "Report everything a tagged waveform file's header holds");
    c->add_option("file", o->file, "Tagged waveform file")->required();
    Add_Common_Flags(c, &o->common);
    return [o]() { return Run_Check(*o); };
}

}  // namespace oskel_cli
