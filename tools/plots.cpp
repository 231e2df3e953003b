/*
 * Builds SVG plots as plain strings and writes text to a file. Each plot function first scans its
 * data to choose axis ranges, fixes them in a Frame that maps data to pixels, then appends header,
 * axes, clipped curves, legend and notes. Elements paint in the order they are appended, so what
 * comes later covers what came before. Coordinates go through Fixed and visible text through
 * Escape_Markup, while style strings and clip ids are inserted as they are and must already be
 * valid attributes.
 */
#include "tools/plots.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>

#include "oskel/output_file.hpp"
#include "tools/cli.h"

namespace oskel_cli {

namespace {

// All sizes are in SVG user units. The plot area spans x 80 to 720 and y 56 to 416, which leaves
// 94 units below it for tick labels (18 down), the axis label (42 down) and the legend (72 down).
// A change to one of these numbers has to keep that room.
constexpr double kWidth = 760, kHeight = 510;
constexpr double kLeft = 80, kTop = 56, kPlotWidth = 640, kPlotHeight = 360;
// Style and the tradeoff circles index this with modulo 5, so the length and both uses must change
// together.
const char* const kColours[] = {"#1f5fb4", "#d1495b", "#2a9d4b", "#8e44ad", "#e08a00"};

// Maps data values to pixels. SVG y grows downwards, so Y measures from y1: y1 lands on 56 and y0
// on 416. With x0 = 0 and x1 = 12, X(6) is 80 + 640 * 0.5 = 400. Both ranges must be non-empty,
// since each is a divisor; values outside them map outside the plot area.
struct Frame {
    double x0, x1, y0, y1;  // data ranges (y grows upwards)
    double X(double x) const { return kLeft + kPlotWidth * (x - x0) / (x1 - x0); }
    double Y(double y) const { return kTop + kPlotHeight * (y1 - y) / (y1 - y0); }
};

// Opens the svg element and leaves it open, so each caller must append the closing tag. Ids are
// shared by a whole HTML page, so plots placed inline in one page need different clip ids, or a
// curve may be clipped by the other plot's rectangle.
std::string Header(const std::string& title, const std::string& clip_id) {
    std::string s;
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(kWidth, 0) + "\" height=\"" + Fixed(kHeight, 0) +
         "\" viewBox=\"0 0 " + Fixed(kWidth, 0) + " " + Fixed(kHeight, 0) +
         "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<defs><clipPath id=\"" + clip_id + "\"><rect x=\"" + Fixed(kLeft, 1) + "\" y=\"" + Fixed(kTop, 1) +
         "\" width=\"" + Fixed(kPlotWidth, 1) + "\" height=\"" + Fixed(kPlotHeight, 1) + "\"/></clipPath></defs>\n";
    s += "<text x=\"" + Fixed(kWidth / 2, 1) + "\" y=\"30\" text-anchor=\"middle\" font-size=\"16\">" +
         Escape_Markup(title) + "</text>\n";
    return s;
}

// The style is a run of finished attributes, inserted without escaping.
std::string Line(double x1, double y1, double x2, double y2, const std::string& style) {
    return "<line x1=\"" + Fixed(x1, 1) + "\" y1=\"" + Fixed(y1, 1) + "\" x2=\"" + Fixed(x2, 1) + "\" y2=\"" +
           Fixed(y2, 1) + "\" " + style + "/>\n";
}

// The y given is the text baseline, not its top. The text is escaped here, so callers pass it
// plain; extra is raw attributes.
std::string Text(double x, double y, const std::string& anchor, const std::string& text,
                 const std::string& extra = "") {
    return "<text x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 1) + "\" text-anchor=\"" + anchor + "\"" +
           (extra.empty() ? "" : " " + extra) + ">" + Escape_Markup(text) + "</text>\n";
}

// Points are in pixels already. They may lie outside the plot area, because the clip path named by
// clip_id cuts them at its edge. No points gives no element at all.
std::string Polyline(const std::vector<std::pair<double, double>>& points, const std::string& style,
                     const std::string& clip_id) {
    if (points.empty()) return "";
    std::string s = "<polyline clip-path=\"url(#" + clip_id + ")\" fill=\"none\" " + style + " points=\"";
    for (const auto& [x, y] : points) s += Fixed(x, 1) + "," + Fixed(y, 1) + " ";
    s += "\"/>\n";
    return s;
}

// Axis box, grid lines at the given ticks, labels.
std::string Axes(const Frame& f, const std::vector<std::pair<double, std::string>>& x_ticks,
                 const std::vector<std::pair<double, std::string>>& y_ticks, const std::string& x_label,
                 const std::string& y_label) {
    std::string s;
    for (const auto& [v, label] : x_ticks) {
        s += Line(f.X(v), kTop, f.X(v), kTop + kPlotHeight, "stroke=\"#e4e4e4\"");
        s += Text(f.X(v), kTop + kPlotHeight + 18, "middle", label);
    }
    for (const auto& [v, label] : y_ticks) {
        s += Line(kLeft, f.Y(v), kLeft + kPlotWidth, f.Y(v), "stroke=\"#e4e4e4\"");
        // The baseline sits 4 below the grid line, so the digits look centred on it.
        s += Text(kLeft - 8, f.Y(v) + 4, "end", label);
    }
    s += "<rect x=\"" + Fixed(kLeft, 1) + "\" y=\"" + Fixed(kTop, 1) + "\" width=\"" + Fixed(kPlotWidth, 1) +
         "\" height=\"" + Fixed(kPlotHeight, 1) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    s += Text(kLeft + kPlotWidth / 2, kTop + kPlotHeight + 42, "middle", x_label);
    // Written out rather than made by Text, because the label is moved to its place and then
    // turned about that point; plain x and y attributes would be turned along with it.
    s += "<text transform=\"translate(22," + Fixed(kTop + kPlotHeight / 2, 1) +
         ") rotate(-90)\" text-anchor=\"middle\">" + Escape_Markup(y_label) + "</text>\n";
    return s;
}

// Legend entries in a row below the axis label, notes in a box top right.
std::string Legend_And_Notes(const std::vector<std::pair<std::string, std::string>>& entries,
                             const std::vector<std::string>& notes, bool notes_bottom_left = false) {
    std::string s;
    double at = kLeft;
    const double y = kTop + kPlotHeight + 72;
    for (const auto& [label, style] : entries) {
        s += Line(at, y - 4, at + 28, y - 4, style);
        s += Text(at + 34, y, "start", label);
        // There is no font measurement here: a label is taken as 7 units per byte, plus 60 for the
        // line sample and gaps. "input" therefore moves the next entry by 95. A character of
        // several bytes only leaves a wider gap.
        at += 60 + 7.0 * static_cast<double>(label.size());
    }
    if (!notes.empty()) {
        size_t longest = 0;
        for (const std::string& n : notes) longest = std::max(longest, n.size());
        // The box is sized from the same estimate of 7 units per byte: a longest note of 20 bytes
        // and three notes give 154 by 61.
        const double w = 14 + 7.0 * static_cast<double>(longest), h = 10 + 17.0 * static_cast<double>(notes.size());
        // The box hangs on the right edge or the left one, always 8 units inside the axis box.
        const double x = notes_bottom_left ? kLeft + 8 : kLeft + kPlotWidth - w - 8;
        const double top = notes_bottom_left ? kTop + kPlotHeight - h - 8 : kTop + 8;
        s += "<rect x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(top, 1) + "\" width=\"" + Fixed(w, 1) + "\" height=\"" +
             Fixed(h, 1) + "\" fill=\"white\" fill-opacity=\"0.9\" stroke=\"#999\"/>\n";
        for (size_t k = 0; k < notes.size(); ++k) {
            // The 17 units per line match the height computed above; changing one without the
            // other makes the notes spill out of the box.
            s += Text(x + 7, top + 20 + 17.0 * static_cast<double>(k), "start", notes[k], "font-size=\"12\"");
        }
    }
    return s;
}

// A sixth series gets the first colour again. A dashed line is the caller's means to tell such
// series apart.
std::string Style(size_t series, bool dashed = false) {
    return std::string("stroke=\"") + kColours[series % 5] + "\" stroke-width=\"1.6\"" +
           (dashed ? " stroke-dasharray=\"6,4\"" : "");
}

}  // namespace

// std::to_chars ignores the locale, so the decimal separator is a point everywhere, as SVG needs.
// A value whose text does not fit the 64 characters, such as 1e100, gives "-" like a non-finite
// one.
std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "-";
    // Negative zero compares equal to 0.0, so this replaces it with positive zero.
    if (value == 0.0) value = 0.0;  // no "-0.00"
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "-";
    std::string s(text, r.ptr);
    // Small negative values can still round to zero: -0.004 with two decimals is written "-0.00"
    // and leaves here as "0.00". Text with another digit in it, such as "-0.01", keeps its sign.
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    return s;
}

// Works in one pass over the input, so the ampersands of the entities it inserts are not escaped
// again. Bytes of UTF-8 characters pass through unchanged. Escaping a text twice would show the
// entities to the reader, so it belongs at the point of output.
std::string Escape_Markup(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The vertical axis is held as log10 of the probability, from 0 at the top to minus the number of
// decades. The curve pointers are read during the call and must not be null.
std::string Ccdf_Svg(const std::string& title, const std::vector<Ccdf_Series>& series,
                     const std::vector<std::string>& notes) {
    // These are the smallest ranges shown: data can widen them but not narrow them.
    double x_max = 10.0, p_min = 1e-4;
    for (const Ccdf_Series& c : series) {
        for (size_t k = 0; k < c.curve->level_db.size(); ++k) {
            // A probability of zero has no logarithm, so such points do not count towards the
            // ranges.
            if (c.curve->probability[k] <= 0.0) continue;
            x_max = std::max(x_max, c.curve->level_db[k]);
            p_min = std::min(p_min, c.curve->probability[k]);
        }
    }
    // Leaves at least 1 dB beyond the last level: a highest level of 10 gives an axis to 11, and
    // 11.3 gives one to 13.
    x_max = std::ceil(x_max + 1.0);
    // A smallest probability of 3e-6 has -log10 of 5.52 and gives 6 decades. Beyond 7 decades the
    // axis stops and the curves are clipped.
    const int decades = std::clamp(static_cast<int>(std::ceil(-std::log10(p_min))), 1, 7);
    const Frame f{0.0, x_max, -static_cast<double>(decades), 0.0};
    std::vector<std::pair<double, std::string>> x_ticks, y_ticks;
    const double step = x_max > 14 ? 2.0 : 1.0;
    for (double x = 0; x <= x_max + 1e-9; x += step) x_ticks.push_back({x, Fixed(x, 0)});
    for (int d = 0; d <= decades; ++d) y_ticks.push_back({-d, d == 0 ? "1" : "1e-" + std::to_string(d)});

    std::string s = Header(title, "ccdf-area");
    s += Axes(f, x_ticks, y_ticks, "power over the mean power (dB)", "probability of a higher power");
    // The complex-Gaussian reference: P(power > x mean) = e^-x.
    std::vector<std::pair<double, double>> reference;
    for (double db = 0; db <= x_max; db += 0.05) {
        // At 0 dB this is e^-1 = 0.37, and at 10 dB it is e^-10 = 4.5e-5.
        const double p = std::exp(-std::pow(10.0, db / 10));
        // Goes on for one decade below the axis, so the line runs off the clipped edge instead of
        // ending above it.
        if (p < std::pow(10.0, -decades - 1)) break;
        reference.push_back({f.X(db), f.Y(std::log10(p))});
    }
    std::vector<std::pair<std::string, std::string>> legend;
    s += Polyline(reference, "stroke=\"#777\" stroke-width=\"1.3\" stroke-dasharray=\"5,4\"", "ccdf-area");
    for (size_t c = 0; c < series.size(); ++c) {
        std::vector<std::pair<double, double>> points;
        const oskel::api::Ccdf_Curve& curve = *series[c].curve;
        size_t k = 0;
        // Stops at the first zero, as log10 needs a positive value; k then marks the level where
        // the drop is drawn.
        for (; k < curve.level_db.size() && curve.probability[k] > 0.0; ++k) {
            points.push_back({f.X(curve.level_db[k]), f.Y(std::log10(curve.probability[k]))});
        }
        // The first level no sample exceeds: the curve drops off the axis there.
        if (k < curve.level_db.size() && !points.empty()) {
            // First a level step at the last height, then straight down to one unit below the plot
            // area, where the clip path hides the end.
            points.push_back({f.X(curve.level_db[k]), points.back().second});
            points.push_back({f.X(curve.level_db[k]), kTop + kPlotHeight + 1});
        }
        s += Polyline(points, Style(c), "ccdf-area");
        legend.push_back({series[c].label, Style(c)});
    }
    // The style repeats the one used for the reference line above; the two must stay equal for the
    // legend to match.
    legend.push_back({"complex Gaussian, e^-x", "stroke=\"#777\" stroke-width=\"1.3\" stroke-dasharray=\"5,4\""});
    // The curves fall from top left to bottom right: the notes go where they never are.
    s += Legend_And_Notes(legend, notes, true);
    s += "</svg>\n";
    return s;
}

// Works in three passes: find the reference density, turn each series into dB relative to it, then
// draw. The first series also sets the frequency axis for the others, so its order in the list
// matters.
std::string Spectrum_Svg(const std::string& title, const std::vector<Psd_Series>& series,
                         const std::vector<oskel::api::Channel>& channels, const std::vector<std::string>& notes) {
    std::string s = Header(title, "psd-area");
    // The bin spacing needs two frequencies. With fewer, the result is a valid document that holds
    // just the title.
    if (series.empty() || series[0].psd->freq.size() < 2) return s + "</svg>\n";
    const oskel::api::Psd& first = *series[0].psd;
    const double df = first.freq[1] - first.freq[0];
    // Takes the bins as evenly spaced: 1024 bins of 60 kHz give 61.44 MHz. The axis then runs from
    // -fs/2 to fs/2.
    const double fs = df * static_cast<double>(first.freq.size());
    // The reference density: the first series' mean over the channels.
    double power = 0, width = 0;
    // Sums power and width over the channels, so the quotient below is a mean weighted by channel
    // width, not a mean of the channels' densities.
    for (const oskel::api::Channel& ch : channels) {
        power += oskel::api::Band_Power(first, ch.centre - ch.width / 2, ch.centre + ch.width / 2);
        width += ch.width;
    }
    if (channels.empty()) {
        power = oskel::api::Band_Power(first, -fs / 2, fs / 2);
        width = fs;
    }
    // Without power the reference becomes 1, which avoids a division by zero when densities are
    // scaled.
    const double reference = power > 0.0 ? power / width : 1.0;
    double y_max = 10, y_min = -20;
    // Holds one list per series and is indexed later by the position in freq, so density and freq
    // must have the same length.
    std::vector<std::vector<double>> db(series.size());
    for (size_t c = 0; c < series.size(); ++c) {
        for (double d : series[c].psd->density) {
            // The lower bound of 1e-15 keeps empty bins at -150 dB, where log10 of zero would give
            // minus infinity and spoil the range.
            const double v = 10 * std::log10(std::max(d / reference, 1e-15));
            db[c].push_back(v);
            y_max = std::max(y_max, v);
            y_min = std::min(y_min, v);
        }
    }
    // The 0.05 reserves at least half a dB above the peak before rounding up to tens: a peak of
    // 9.4 would give 10, but 10 gives 20. Since y_max starts at 10, the axis reaches 20 or more.
    y_max = 10 * std::ceil(y_max / 10 + 0.05);
    // Shows at most 120 dB: with a top of 20 and a lowest value of -150, the axis starts at -100.
    y_min = std::max(10 * std::floor(y_min / 10), y_max - 120);
    const double x0 = -fs / 2e6, x1 = fs / 2e6;
    const Frame f{x0, x1, y_min, y_max};
    std::vector<std::pair<double, std::string>> x_ticks, y_ticks;
    const double span = x1 - x0;
    double step = 1;
    // Takes the first step that needs at most 10 intervals: a span of 61.44 MHz passes over 5
    // (12.3 intervals) and settles on 10. If none fits, the last candidate stays.
    for (double candidate : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 500.0}) {
        step = candidate;
        if (span / candidate <= 10) break;
    }
    // Starts at the first multiple of the step inside the axis: -30.72 with a step of 10 gives
    // -30. The small tolerance keeps the last tick when repeated addition lands just above the
    // edge.
    for (double x = std::ceil(x0 / step) * step; x <= x1 + 1e-9; x += step) {
        x_ticks.push_back({x, Fixed(x, step < 1 ? 1 : 0)});
    }
    for (double y = y_min; y <= y_max + 1e-9; y += (y_max - y_min > 80 ? 20 : 10)) y_ticks.push_back({y, Fixed(y, 0)});

    // Channels shaded, their adjacent channels outlined, under the curves.
    std::string marks;
    for (size_t c = 0; c < channels.size(); ++c) {
        const oskel::api::Channel& ch = channels[c];
        // Offsets count in channel widths, two neighbours on each side. For a 20 MHz channel at 0,
        // a = 1 covers 10 to 30 MHz.
        for (int a : {-2, -1, 1, 2}) {
            const double lo = std::max(ch.centre + (a - 0.5) * ch.width, -fs / 2) / 1e6;
            const double hi = std::min(ch.centre + (a + 0.5) * ch.width, fs / 2) / 1e6;
            bool over_a_channel = false;
            for (const oskel::api::Channel& other : channels) {
                const double o_lo = (other.centre - other.width / 2) / 1e6,
                             o_hi = (other.centre + other.width / 2) / 1e6;
                // Touching edges may overlap by a rounding error, so an overlap counts only when
                // it exceeds a billionth of the other channel's width.
                over_a_channel = over_a_channel || std::min(hi, o_hi) - std::max(lo, o_lo) > 1e-9 * other.width / 1e6;
            }
            // After clamping to the band, a neighbour wholly outside it has hi at or below lo. One
            // that overlaps a channel is left out too, so outlines do not cover shaded channels.
            if (hi <= lo || over_a_channel) continue;
            marks += "<rect x=\"" + Fixed(f.X(lo), 1) + "\" y=\"" + Fixed(kTop, 1) + "\" width=\"" +
                     Fixed(f.X(hi) - f.X(lo), 1) + "\" height=\"" + Fixed(kPlotHeight, 1) +
                     "\" fill=\"none\" stroke=\"#c9a400\" stroke-dasharray=\"3,3\"/>\n";
        }
        const double lo = (ch.centre - ch.width / 2) / 1e6, hi = (ch.centre + ch.width / 2) / 1e6;
        marks += "<rect x=\"" + Fixed(f.X(lo), 1) + "\" y=\"" + Fixed(kTop, 1) + "\" width=\"" +
                 Fixed(f.X(hi) - f.X(lo), 1) + "\" height=\"" + Fixed(kPlotHeight, 1) +
                 "\" fill=\"#ffd84d\" fill-opacity=\"0.22\" stroke=\"#c9a400\"/>\n";
        marks += Text(f.X(ch.centre / 1e6), kTop + kPlotHeight - 8, "middle", "channel " + std::to_string(c + 1),
                      "font-size=\"11\" fill=\"#7a6400\"");
    }
    // Added before the axes and curves, so the shading lies beneath them.
    s += marks;
    s += Axes(f, x_ticks, y_ticks, "frequency (MHz)", "density relative to the in-band density (dB)");
    std::vector<std::pair<std::string, std::string>> legend;
    for (size_t c = 0; c < series.size(); ++c) {
        // At most about two points per pixel column: the peak of each group, so narrow peaks stay visible.
        const oskel::api::Psd& psd = *series[c].psd;
        // 4096 bins make groups of 3 and so 1366 points; fewer than 2400 bins are drawn one by
        // one.
        const size_t group = std::max<size_t>(1, psd.freq.size() / 1200);
        std::vector<std::pair<double, double>> points;
        for (size_t k = 0; k < psd.freq.size(); k += group) {
            double v = db[c][k];
            for (size_t j = k; j < std::min(psd.freq.size(), k + group); ++j) v = std::max(v, db[c][j]);
            // The point stands at the group's first frequency. Values under the axis are raised to
            // its lowest value, so the line follows the bottom edge instead of vanishing.
            points.push_back({f.X(psd.freq[k] / 1e6), f.Y(std::max(v, y_min))});
        }
        s += Polyline(points, Style(c), "psd-area");
        legend.push_back({series[c].label, Style(c)});
    }
    s += Legend_And_Notes(legend, notes);
    s += "</svg>\n";
    return s;
}

// Points are placed by EVM and PAPR, sorted by EVM and joined within each series. Label positions
// are remembered across the series, so an earlier series has first claim on the space.
std::string Tradeoff_Svg(const std::string& title, const std::vector<Tradeoff_Series>& series,
                         const std::vector<std::string>& notes) {
    // The y limits start crossed, so that they reveal below whether a finite PAPR was found.
    double x_max = 1.0, y_min = 1e9, y_max = -1e9;
    for (const Tradeoff_Series& t : series) {
        for (size_t k = 0; k < t.papr_db.size(); ++k) {
            // The two values are tested apart, so a point with one non-finite value can still
            // widen the other axis although it is not drawn.
            if (std::isfinite(t.evm_percent[k])) x_max = std::max(x_max, t.evm_percent[k]);
            if (std::isfinite(t.papr_db[k])) {
                y_min = std::min(y_min, t.papr_db[k]);
                y_max = std::max(y_max, t.papr_db[k]);
            }
        }
    }
    if (y_min > y_max) y_min = 0, y_max = 10;
    // Half a dB of margin and then whole numbers: 7.2 to 9.8 becomes 6 to 11. A single value of 8
    // becomes 7 to 9, so the Frame does not divide by zero.
    y_min = std::floor(y_min - 0.5);
    y_max = std::ceil(y_max + 0.5);
    double x_step = 1;
    for (double candidate : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
        x_step = candidate;
        if (x_max / candidate <= 10) break;
    }
    // Adds 5 % and rounds up to a whole step, so the last tick falls on the edge: 8.2 with a step
    // of 1 becomes 8.61 and then 9.
    x_max = std::ceil(x_max * 1.05 / x_step) * x_step;
    const Frame f{0.0, x_max, y_min, y_max};
    std::vector<std::pair<double, std::string>> x_ticks, y_ticks;
    for (double x = 0; x <= x_max + 1e-9; x += x_step) x_ticks.push_back({x, Fixed(x, x_step < 1 ? 1 : 0)});
    const double y_step = y_max - y_min > 10 ? 2 : 1;
    for (double y = y_min; y <= y_max + 1e-9; y += y_step) y_ticks.push_back({y, Fixed(y, 0)});
    std::string s = Header(title, "tradeoff-area");
    s += Axes(f, x_ticks, y_ticks, "EVM (%)", "PAPR of the complex envelope (dB)");
    std::vector<std::pair<std::string, std::string>> legend;
    std::vector<std::pair<double, double>> labelled;  // where labels went, so that none covers another
    for (size_t c = 0; c < series.size(); ++c) {
        const Tradeoff_Series& t = series[c];
        // Positions are in pixels, and the label travels with its point through the sort below.
        struct Mark {
            double x, y;
            std::string label;
        };
        std::vector<Mark> marks;
        for (size_t k = 0; k < t.papr_db.size(); ++k) {
            if (std::isfinite(t.evm_percent[k]) && std::isfinite(t.papr_db[k])) {
                // Fewer labels than points is allowed; the rest get an empty label and are drawn
                // as bare circles.
                marks.push_back({f.X(t.evm_percent[k]), f.Y(t.papr_db[k]),
                                 k < t.point_labels.size() ? t.point_labels[k] : std::string()});
            }
        }
        // Joined in order of EVM, so the line reads as the trade-off.
        std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.x < b.x; });
        std::vector<std::pair<double, double>> points;
        for (const Mark& m : marks) points.push_back({m.x, m.y});
        s += Polyline(points, Style(c), "tradeoff-area");
        for (const Mark& m : marks) {
            s += "<circle cx=\"" + Fixed(m.x, 1) + "\" cy=\"" + Fixed(m.y, 1) + "\" r=\"3.5\" fill=\"" +
                 kColours[c % 5] + "\"/>\n";
            bool crowded = false;
            // Compares point positions, not text extents: a label is dropped when a labelled point
            // lies within 30 units across and 11 down. Both must hold, so points stacked further
            // apart keep their labels.
            for (const auto& [lx, ly] : labelled)
                crowded = crowded || (std::abs(lx - m.x) < 30 && std::abs(ly - m.y) < 11);
            // The circle is already drawn at this point, so a crowded point loses its label but
            // stays visible.
            if (m.label.empty() || crowded) continue;
            s += Text(m.x + 6, m.y - 6, "start", m.label, "font-size=\"10\" fill=\"#555\"");
            labelled.push_back({m.x, m.y});
        }
        legend.push_back({t.label, Style(c)});
    }
    s += Legend_And_Notes(legend, notes);
    s += "</svg>\n";
    return s;
}

// Returns true on success. The error pointer may be null when the caller does not want the reason,
// and *error is left untouched on success.
bool Write_Text_File(const std::string& path, const std::string& text, std::string* error) {
    // The temporary is published for the interrupt handler.
    const oskel::api::Error e = oskel::api::Write_Output_File(path, text, Plot_Slot());
    if (e && error != nullptr) *error = e.message;
    return !e;
}

}  // namespace oskel_cli
