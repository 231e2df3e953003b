/*
 * Turns measured power distributions into readings and an SVG plot. A curve comes either from the
 * fixed bins of a Ccdf or from a counted curve, and both are reduced to pairs of level and
 * probability that stop at the first zero, so that the logarithmic axis never meets log10(0). The
 * plot writer walks these pairs twice, once to size the axes and once to draw. It gathers the
 * whole document in one string before handing it to the file writer.
 */
#include "tools/ccdf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "oskel/output_file.hpp"

namespace oskel_cli {

// Converts db to a position on the bin scale, which is linear in power with the peak at CCDF_BINS,
// then interpolates between bin edges. With 50 bins, a level 3 dB under the peak gives b = 25.06,
// so the result is probability[25] moved 6 % of the way towards probability[26].
double Ccdf::Exceeding(double db) const {
    // The lower edge of bin b lies at Papr + 10 log10(b / 50).
    const double b = CCDF_BINS * std::pow(10.0, (db - Papr_Db()) / 10.0);
    // At the peak or above nothing is left to exceed it. This return also keeps lo below CCDF_BINS
    // for the array reads further down.
    if (b >= CCDF_BINS) return 0.0;
    if (b <= 1.0) return std::min(1.0, probability[1]);
    const int lo = static_cast<int>(b);
    const double p_lo = probability[lo];
    // The upper edge of the last bin is the peak itself, where the probability falls to 0; there
    // is no array entry for it.
    const double p_hi = lo + 1 < CCDF_BINS ? probability[lo + 1] : 0.0;
    return p_lo + (p_hi - p_lo) * (b - lo);
}

std::vector<std::pair<double, double>> Ccdf::Points() const {
    std::vector<std::pair<double, double>> points;
    // Bin 0 is left out because its lower edge is zero power, which has no level in dB. A Ccdf
    // still at its defaults has probability[1] = 0 and so gives no points.
    for (int b = 1; b < CCDF_BINS && probability[b] > 0.0; ++b) {
        points.emplace_back(Papr_Db() + 10.0 * std::log10(static_cast<double>(b) / CCDF_BINS),
                            std::min(1.0, probability[b]));
    }
    return points;
}

// A counted curve takes precedence over ccdf. When counted is null, ccdf must be set, as it is
// dereferenced without a test.
std::vector<std::pair<double, double>> Curve::Points() const {
    if (counted == nullptr) return ccdf->Points();
    std::vector<std::pair<double, double>> points;
    for (size_t k = 0; k < counted->level_db.size() && counted->probability[k] > 0.0; ++k) {
        points.emplace_back(counted->level_db[k], counted->probability[k]);
    }
    return points;
}

namespace {

// Appends printf-formatted text to out.
__attribute__((format(printf, 2, 3))) void Print(std::string* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf, which only measures, uses up args, so the second pass needs its own
    // copy.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        const size_t at = out->size();
        // The extra byte is room for the terminating zero that vsnprintf writes; the last resize
        // drops it again. For a text of 7 characters the string grows by 8 and is then cut by 1.
        out->resize(at + static_cast<size_t>(size) + 1);
        std::vsnprintf(out->data() + at, static_cast<size_t>(size) + 1, format, again);
        out->resize(at + static_cast<size_t>(size));
    }
    va_end(again);
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

}  // namespace

oskel::api::Error Write_Ccdf_Svg(const std::string& path, const std::string& title, const std::vector<Curve>& curves,
                                 oskel::api::Output_Slot* slot) {
    std::string svg;

    // These are the smallest axis ranges, 10 dB and four decades. The curves can only widen them,
    // so a plot without any points still has a usable grid.
    double x_max = 10.0;
    double p_min = 1e-4;
    for (const Curve& c : curves) {
        for (const auto& [x, p] : c.Points()) {
            x_max = std::max(x_max, x);
            p_min = std::min(p_min, p);
        }
    }
    // Leaves at least half a dB free to the right of the last point and ends on a whole dB: 10.4
    // becomes 11, 10.6 becomes 12.
    x_max = std::ceil(x_max + 0.5);
    // Rounds up to whole decades, so a smallest probability of 3e-6 gives 6.
    const int decades = std::max(1, static_cast<int>(std::ceil(-std::log10(p_min))));
    const double left = 80, top = 50, width = 560, height = 360;
    auto px = [&](double db) { return left + width * db / x_max; };
    // SVG y grows downwards, so probability 1 lies at the top and each decade takes an equal share
    // of the height. With 4 decades, p = 0.01 lands at 50 + 360 * 2 / 4 = 230.
    auto py = [&](double p) { return top + height * (-std::log10(p)) / decades; };

    Print(&svg, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    Print(&svg,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"700\" height=\"480\" viewBox=\"0 0 700 480\" "
                 "font-family=\"sans-serif\" font-size=\"13\">\n");
    Print(&svg, "<rect width=\"700\" height=\"480\" fill=\"white\"/>\n");
    // Curves are cut to the plotting area (the lowest bins lie below 0 dB).
    Print(&svg,
                 "<defs><clipPath id=\"plot-area\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>"
                 "</clipPath></defs>\n",
                 left, top, width, height);
    Print(&svg, "<text x=\"350\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n",
                 Escape(title).c_str());
    // Grid and tick labels.
    for (int d = 0; d <= decades; ++d) {
        const double y = top + height * d / decades;
        Print(&svg, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, y,
                     left + width, y);
        static const char* names[] = {"1", "0.1", "0.01"};
        const std::string label = d < 3 ? names[d] : "1e-" + std::to_string(d);
        Print(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 6, y + 4, label.c_str());
    }
    // Beyond 16 dB only every second level gets a line and a number, which keeps the labels apart.
    for (int db = 0; db <= static_cast<int>(x_max); db += (x_max > 16 ? 2 : 1)) {
        const double x = px(db);
        Print(&svg, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x, top, x,
                     top + height);
        Print(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", x, top + height + 18, db);
    }
    Print(&svg, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n",
                 left, top, width, height);
    Print(&svg, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">power above mean (dB)</text>\n",
                 left + width / 2, top + height + 40);
    Print(&svg,
                 "<text x=\"20\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 20 %.1f)\">"
                 "probability (CCDF)</text>\n",
                 top + height / 2, top + height / 2);
    static const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
    int index = 0;
    for (const Curve& c : curves) {
        const char* colour = colours[index % 4];
        Print(&svg,
                     "<polyline class=\"ccdf\" data-label=\"%s\" clip-path=\"url(#plot-area)\" fill=\"none\" "
                     "stroke=\"%s\" stroke-width=\"2\" points=\"",
                     Escape(c.label).c_str(), colour);
        // A curve without points leaves an empty polyline but still gets its legend row, so the
        // rows keep matching the order of curves.
        for (const auto& [x, p] : c.Points()) Print(&svg, "%.2f,%.2f ", px(x), py(p));
        Print(&svg, "\"/>\n");
        const double ly = top + 20 + 20 * index;
        Print(&svg, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\"/>\n",
                     left + width - 190, ly, left + width - 160, ly, colour);
        Print(&svg, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", left + width - 150, ly + 4, Escape(c.label).c_str());
        ++index;
    }
    Print(&svg, "</svg>\n");
    // Written whole or not at all.
    return oskel::api::Write_Output_File(path, svg, slot);
}

}  // namespace oskel_cli
