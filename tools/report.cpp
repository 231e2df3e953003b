/*
 * Presents one set of quality figures as console text, JSON, SVG plots and a self-contained HTML
 * page. The small helpers at the top settle how missing and very low values read, and the text and
 * the page share them, while the JSON takes the figures unrounded. The page calls the two plot
 * functions and places their SVG inline, which its own script relies on when it checks the layout
 * after loading. Nothing is kept between calls: each function reads the figures it is given and
 * returns a new value.
 */
#include "tools/report.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/plots.h"

namespace oskel_cli {

namespace {

using oskel::api::Quality;


// The unit is added only to a real value, so a missing one reads "-" and not "- dB".
std::string Opt(const std::optional<double>& v, int decimals, const std::string& unit = "") {
    return v ? Fixed(*v, decimals) + unit : "-";
}

// An ACLR. Below -150 dBc a figure is rounding noise of the spectrum
// rather than leakage (nothing at all is quoted at -300 dBc), so it is
// shown as "below -150".
std::string Dbc(const std::optional<double>& v) {
    // -163.2 reads "below -150", -45.23 reads "-45.2", and a missing value reads "-". No unit is
    // added; callers state dBc themselves.
    if (v && *v < ACLR_SHOWN_FLOOR_DBC) return "below " + Fixed(ACLR_SHOWN_FLOOR_DBC, 0);
    return Opt(v, 1);
}

// An EVM in dB, 20 log10(percent / 100), for the text. An EVM of 0 has
// no figure in dB and one below -150 dB is rounding noise: both are shown
// as "below -150", as ACLRs are.
std::string Evm_Db(double percent) {
    // 1 % gives -40.0 and 10 % gives -20.0. Zero is mapped to minus infinity without calling
    // log10, and so falls under the floor in the next line.
    const double db = percent > 0.0 ? 20 * std::log10(percent / 100) : -HUGE_VAL;
    return db < ACLR_SHOWN_FLOOR_DBC ? "below " + Fixed(ACLR_SHOWN_FLOOR_DBC, 0) : Fixed(db, 1);
}

// Where each adjacent channel lies, in words.
const char* const kAdjacentLabels[4] = {"2nd below", "1st below", "1st above", "2nd above"};

// Three decimals resolve 1 kHz: 20e6 reads "20.000".
std::string Mhz(double hz) { return Fixed(hz / 1e6, 3); }

// Serves input and output alike, so both objects have the same keys. The flag goes out beside the
// figures, which are written whatever it says.
Json Power_Json(const oskel::api::Power_Figures& p) {
    Json j;
    j.Flag("has_power", p.has_power)
        .Real("papr_db", p.papr.complex_envelope)
        .Real("papr_i_db", p.papr.in_phase)
        .Real("papr_q_db", p.papr.quadrature)
        .Real("level_1e-4_db", p.level_1e4_db)
        .Real("mean_power", p.mean_power);
    return j;
}

// The page's own check: a script error, or a plot that lays out empty,
// shows in the title.
const char* const kCheckScript = R"(<script>
window.addEventListener('error', function (e) { document.title = 'oskel report: script error: ' + e.message; });
window.addEventListener('load', function () {
  var plots = document.querySelectorAll('svg');
  var ok = plots.length === 2;
  for (var k = 0; k < plots.length; ++k) {
    var box = plots[k].getBoundingClientRect();
    if (!(box.width > 100 && box.height > 100) || plots[k].querySelectorAll('polyline').length === 0) ok = false;
  }
  if (document.title.indexOf('script error') < 0) document.title = ok ? 'oskel report: ready' : 'oskel report: plots missing';
});
</script>)";

// The page width leaves room for the two plots side by side: twice 760 plus the gap of 16 is 1536.
// In a narrower window they wrap. The name class is the one Row gives to the first cell.
const char* const kStyle = R"(<style>
body { font-family: sans-serif; margin: 24px; color: #222; max-width: 1600px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin-top: 26px; }
table { border-collapse: collapse; margin: 8px 0; }
th, td { border: 1px solid #ccc; padding: 3px 9px; text-align: right; font-size: 13px; }
th { background: #f2f2f2; }
td.name, th.name { text-align: left; }
.plots { display: flex; flex-wrap: wrap; gap: 16px; }
.plots svg { border: 1px solid #ddd; }
.warning { color: #a33; }
</style>)";

// Cells are escaped here, so callers pass plain text, and markup in a cell would be shown
// literally. The first cell gets the left-aligned name class in header rows as well.
std::string Row(const std::vector<std::string>& cells, bool header = false) {
    std::string s = "<tr>";
    for (size_t k = 0; k < cells.size(); ++k) {
        const char* tag = header ? "th" : "td";
        s += std::string("<") + tag + (k == 0 ? " class=\"name\"" : "") + ">" + Escape_Markup(cells[k]) + "</" + tag +
             ">";
    }
    return s + "</tr>\n";
}

}  // namespace

// Writes one figure per line with fixed column padding. Lines for optional figures are left out
// when there is no value, except in the channel block, where "-" keeps the place.
std::string Quality_Text(const Quality& q) {
    std::string s;
    s += "quality figures (input -> output):\n";
    s += "  PAPR, complex envelope " + Fixed(q.input.papr.complex_envelope, 2) + " -> " +
         Fixed(q.output.papr.complex_envelope, 2) + " dB\n";
    s += "  PAPR, I                " + Fixed(q.input.papr.in_phase, 2) + " -> " + Fixed(q.output.papr.in_phase, 2) +
         " dB\n";
    s += "  PAPR, Q                " + Fixed(q.input.papr.quadrature, 2) + " -> " + Fixed(q.output.papr.quadrature, 2) +
         " dB\n";
    s += "  level exceeded by 1e-4 " + Fixed(q.input.level_1e4_db, 2) + " -> " + Fixed(q.output.level_1e4_db, 2) +
         " dB over the mean power\n";
    if (q.in_band_evm_percent) {
        s += "  EVM in the channels    " + Fixed(*q.in_band_evm_percent, 3) + " % (" + Evm_Db(*q.in_band_evm_percent) +
             " dB)\n";
    }
    // With a single channel the worst one is that channel, and the figure would only repeat its
    // own line below.
    if (q.worst_channel_evm_percent && q.channels.size() > 1) {
        s += "  EVM, worst channel     " + Fixed(*q.worst_channel_evm_percent, 3) + " %\n";
    }
    if (q.evm.defined) {
        s += "  EVM, whole band        " + Fixed(q.evm.rms_percent, 3) + " % (" + Evm_Db(q.evm.rms_percent) +
             " dB), peak " + Fixed(q.evm.peak_percent, 2) + " %\n";
    } else {
        s += "  EVM                    not defined\n";
    }
    for (size_t c = 0; c < q.channels.size(); ++c) {
        const oskel::api::Channel_Figures& cf = q.channels[c];
        s += "  channel " + std::to_string(c + 1) + ": centre " + Mhz(cf.channel.centre) + " MHz, width " +
             Mhz(cf.channel.width) + " MHz\n";
        s += "    EVM " + Opt(cf.evm_percent, 3, " %") + ", flatness " + Opt(cf.flatness_db, 2, " dB") + "\n";
        s += "    ACLR in dBc, input -> output:";
        // The four entries are taken in the order of kAdjacentLabels, from the lowest frequency to
        // the highest. The columns of the HTML table follow the same order.
        for (int a = 0; a < 4; ++a) {
            s += std::string(a == 0 ? " " : "; ") + kAdjacentLabels[a] + " " + Dbc(cf.adjacent[a].input_dbc) +
                 " -> " + Dbc(cf.adjacent[a].output_dbc);
        }
        s += "\n";
    }
    for (const std::string& w : q.warnings) s += "  note: " + w + "\n";
    return s;
}

// Builds the nested objects first and adds them to their parents once complete. Optional figures
// are passed on as optionals, not as display text, so neither the "-" nor the "below -150" wording
// of the text appears here.
Json Quality_Json(const Quality& q, bool with_curves) {
    Json evm;
    evm.Flag("defined", q.evm.defined)
        .Real("rms_percent", q.evm.rms_percent)
        .Real("rms_db", q.evm.rms_db)
        .Real("peak_percent", q.evm.peak_percent);
    std::vector<Json> channels;
    for (size_t c = 0; c < q.channels.size(); ++c) {
        const oskel::api::Channel_Figures& cf = q.channels[c];
        std::vector<Json> adjacent;
        for (int a = 0; a < 4; ++a) {
            Json adj;
            adj.Real("offset_hz", cf.adjacent[a].offset)
                .Real("coverage", cf.adjacent[a].coverage)
                .Add("input_dbc", Json::Number(cf.adjacent[a].input_dbc))
                .Add("output_dbc", Json::Number(cf.adjacent[a].output_dbc));
            adjacent.push_back(adj);
        }
        Json ch;
        ch.Real("centre_hz", cf.channel.centre)
            .Real("width_hz", cf.channel.width)
            .Add("adjacent", Json::Objects(adjacent))
            .Add("flatness_db", Json::Number(cf.flatness_db))
            .Add("evm_percent", Json::Number(cf.evm_percent));
        channels.push_back(ch);
    }
    Json j;
    j.Object("input", Power_Json(q.input))
        .Object("output", Power_Json(q.output))
        .Object("evm", evm)
        .Add("in_band_evm_percent", Json::Number(q.in_band_evm_percent))
        .Add("worst_channel_evm_percent", Json::Number(q.worst_channel_evm_percent))
        .Add("channels", Json::Objects(channels))
        .Add("worst_aclr_dbc", Json::Number(q.worst_output_aclr_dbc));
    j.Add("warnings", Json::Strings(q.warnings));
    // The curves hold one number per bin or level and can outweigh the rest of the object, so the
    // caller asks for them.
    if (with_curves) {
        Json psd;
        // One frequency list serves both densities, so the input and output spectra must share the
        // same bins. The CCDFs below each carry their own levels.
        psd.Integer("segment", q.input_psd.segment)
            .Add("freq_hz", Json::Array(q.input_psd.freq))
            .Add("input_density", Json::Array(q.input_psd.density))
            .Add("output_density", Json::Array(q.output_psd.density));
        Json ccdf;
        ccdf.Add("input_level_db", Json::Array(q.input_ccdf.level_db))
            .Add("input_probability", Json::Array(q.input_ccdf.probability))
            .Add("output_level_db", Json::Array(q.output_ccdf.level_db))
            .Add("output_probability", Json::Array(q.output_ccdf.probability));
        j.Object("psd", psd).Object("ccdf", ccdf);
    }
    return j;
}

// Lists the settings first and the results after them. Each string becomes one line in the notes
// box, whose size grows with the count and the longest line, so long or numerous notes cover more
// of the plot.
std::vector<std::string> Plot_Notes(const Quality& q, const Settings_Table& settings) {
    std::vector<std::string> notes;
    // Several channels are summed up in one line; the page lists them.
    size_t channels = 0;
    // rfind with position 0 matches only at the start of the name, so this counts the names that
    // begin with "channel ".
    for (const auto& [name, value] : settings) channels += name.rfind("channel ", 0) == 0 ? 1 : 0;
    for (const auto& [name, value] : settings) {
        // A single channel keeps its own line with its value; from two on they give way to the
        // count added below.
        if (channels > 1 && name.rfind("channel ", 0) == 0) continue;
        notes.push_back(name + ": " + value);
    }
    if (channels > 1) notes.push_back(std::to_string(channels) + " channels");
    notes.push_back("PAPR " + Fixed(q.input.papr.complex_envelope, 2) + " -> " +
                    Fixed(q.output.papr.complex_envelope, 2) + " dB");
    notes.push_back("at 1e-4: " + Fixed(q.input.level_1e4_db, 2) + " -> " + Fixed(q.output.level_1e4_db, 2) + " dB");
    // The EVM inside the channels takes precedence. The whole-band value is the substitute when
    // there is none, and without either the note is left out.
    if (q.in_band_evm_percent) {
        notes.push_back("EVM " + Fixed(*q.in_band_evm_percent, 2) + " % in the channels");
    } else if (q.evm.defined) {
        notes.push_back("EVM " + Fixed(q.evm.rms_percent, 2) + " %");
    }
    return notes;
}

// The series point into q, which must live through the call; the returned string keeps no
// reference to it.
std::string Quality_Ccdf_Svg(const Quality& q, const Settings_Table& settings) {
    return Ccdf_Svg("CCDF of the instantaneous power", {{"input", &q.input_ccdf}, {"output", &q.output_ccdf}},
                    Plot_Notes(q, settings));
}

// The input goes first because Spectrum_Svg takes its reference density from the first series. The
// output is thus drawn relative to the input, and a change in its level stays visible.
std::string Quality_Spectrum_Svg(const Quality& q, const std::vector<oskel::api::Channel>& channels) {
    std::vector<std::string> notes;
    notes.push_back("Welch, Hann, " + std::to_string(q.input_psd.segment) + "-point segments");
    if (q.worst_output_aclr_dbc) notes.push_back("worst ACLR " + Dbc(q.worst_output_aclr_dbc) + " dBc");
    return Spectrum_Svg("Power spectrum before and after", {{"input", &q.input_psd}, {"output", &q.output_psd}},
                        channels, notes);
}

// Puts the page together from top to bottom in one string. Text that comes from the caller is
// escaped, either by Row or directly, while the style, the script and the finished SVG go in as
// they are.
std::string Report_Html(const std::string& title, const Settings_Table& settings, const Quality& q,
                        const std::vector<oskel::api::Channel>& channels,
                        const std::vector<Iteration_Row>& iterations) {
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>oskel report</title>\n";
    s += kStyle;
    s += "\n";
    // Placed in the head, so the error listener is in place before the body is parsed. The layout
    // check waits for the load event, when both plots exist, and then replaces the title set
    // above.
    s += kCheckScript;
    s += "\n</head>\n<body>\n<h1>" + Escape_Markup(title) + "</h1>\n";

    s += "<h2>Settings</h2>\n<table>\n";
    for (const auto& [name, value] : settings) s += Row({name, value});
    s += "</table>\n";

    s += "<h2>Figures</h2>\n<table>\n" + Row({"figure", "input", "output"}, true);
    s += Row({"PAPR, complex envelope (dB)", Fixed(q.input.papr.complex_envelope, 2),
              Fixed(q.output.papr.complex_envelope, 2)});
    s += Row({"PAPR, I (dB)", Fixed(q.input.papr.in_phase, 2), Fixed(q.output.papr.in_phase, 2)});
    s += Row({"PAPR, Q (dB)", Fixed(q.input.papr.quadrature, 2), Fixed(q.output.papr.quadrature, 2)});
    s += Row({"power exceeded by 1e-4 of the samples (dB over the mean)", Fixed(q.input.level_1e4_db, 2),
              Fixed(q.output.level_1e4_db, 2)});
    s += "</table>\n<table>\n" + Row({"error of the output against the input", "value"}, true);
    s += Row({"EVM in the channels, RMS (%)", Opt(q.in_band_evm_percent, 3)});
    // The struct holds numbers even when the whole-band EVM is not defined, so the flag is tested
    // before each of these three rows.
    s += Row({"EVM over the whole band, RMS (%)", q.evm.defined ? Fixed(q.evm.rms_percent, 3) : "-"});
    s += Row({"EVM over the whole band, RMS (dB)", q.evm.defined ? Evm_Db(q.evm.rms_percent) : "-"});
    s += Row({"EVM over the whole band, peak (%)", q.evm.defined ? Fixed(q.evm.peak_percent, 2) : "-"});
    s += "</table>\n";
    if (!q.channels.empty()) {
        s += "<table>\n" + Row({"channel", "centre (MHz)", "width (MHz)", "ACLR, 2nd below (dBc)",
                                "ACLR, 1st below (dBc)", "ACLR, 1st above (dBc)", "ACLR, 2nd above (dBc)",
                                "flatness (dB)", "EVM (%)"},
                               true);
        for (size_t c = 0; c < q.channels.size(); ++c) {
            const oskel::api::Channel_Figures& cf = q.channels[c];
            std::vector<std::string> cells{std::to_string(c + 1), Mhz(cf.channel.centre), Mhz(cf.channel.width)};
            // Adds four cells between the width and the flatness, which must stay in step with the
            // nine headings above.
            for (int a = 0; a < 4; ++a) {
                cells.push_back(Dbc(cf.adjacent[a].input_dbc) + " \u2192 " + Dbc(cf.adjacent[a].output_dbc));
            }
            cells.push_back(Opt(cf.flatness_db, 2));
            cells.push_back(Opt(cf.evm_percent, 3));
            s += Row(cells);
        }
        s +=
            "</table>\n<p>ACLR: input \u2192 output. An adjacent channel partly beyond \u00b1fs/2 is measured over the "
            "part inside; one wholly outside, or over another channel, shows -.</p>\n";
    }
    for (const std::string& w : q.warnings) s += "<p class=\"warning\">" + Escape_Markup(w) + "</p>\n";

    s += "<h2>Plots</h2>\n<div class=\"plots\">\n";
    // The script expects exactly two svg elements, each with a curve, so another plot on this page
    // needs a change there too. The two use different clip ids, which is what lets them share one
    // page.
    s += Quality_Ccdf_Svg(q, settings);
    s += Quality_Spectrum_Svg(q, channels);
    s += "</div>\n";

    // Left out when there are no iterations. The last column has no heading and marks the row
    // whose result became the output.
    if (!iterations.empty()) {
        s += "<h2>Iterations</h2>\n<table>\n" + Row({"iteration", "PAPR (dB)", "EVM (%)", ""}, true);
        for (const Iteration_Row& r : iterations) {
            s += Row(
                {std::to_string(r.iteration), Fixed(r.papr_db, 2), Fixed(r.evm_percent, 3), r.chosen ? "output" : ""});
        }
        s += "</table>\n";
    }
    s += "</body>\n</html>\n";
    return s;
}

}  // namespace oskel_cli
