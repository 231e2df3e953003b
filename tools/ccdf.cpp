#include "tools/ccdf.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "support/file_stream.h"
#include "tools/cli.h"

namespace oskel_cli {

double Ccdf::Exceeding(double db) const {
    // The lower edge of bin b lies at Papr + 10 log10(b / 50).
    const double b = CCDF_BINS * std::pow(10.0, (db - Papr_Db()) / 10.0);
    if (b >= CCDF_BINS) return 0.0;
    if (b <= 1.0) return std::min(1.0, probability[1]);
    const int lo = static_cast<int>(b);
    const double p_lo = probability[lo];
    const double p_hi = lo + 1 < CCDF_BINS ? probability[lo + 1] : 0.0;
    return p_lo + (p_hi - p_lo) * (b - lo);
}

std::vector<std::pair<double, double>> Ccdf::Points() const {
    std::vector<std::pair<double, double>> points;
    for (int b = 1; b < CCDF_BINS && probability[b] > 0.0; ++b) {
        points.emplace_back(Papr_Db() + 10.0 * std::log10(static_cast<double>(b) / CCDF_BINS),
                            std::min(1.0, probability[b]));
    }
    return points;
}

namespace {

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
                                 oskel::Temporary_File_Slot* slot) {
    // Closed on every path; an unfinished or failed plot is removed.
    errno = 0;
    std::unique_ptr<oskel::File_Writer> writer;
    {
        const Interrupts_Held held;
        writer = std::make_unique<oskel::File_Writer>(path.c_str(), "w", slot);
    }
    oskel::File_Writer& file = *writer;
    if (!file.is_open()) return oskel::api::File_Error(path, errno != 0 ? errno : EIO);
    std::FILE* f = file.get();

    double x_max = 10.0;
    double p_min = 1e-4;
    for (const Curve& c : curves) {
        for (const auto& [x, p] : c.ccdf->Points()) {
            x_max = std::max(x_max, x);
            p_min = std::min(p_min, p);
        }
    }
    x_max = std::ceil(x_max + 0.5);
    const int decades = std::max(1, static_cast<int>(std::ceil(-std::log10(p_min))));
    const double left = 80, top = 50, width = 560, height = 360;
    auto px = [&](double db) { return left + width * db / x_max; };
    auto py = [&](double p) { return top + height * (-std::log10(p)) / decades; };

    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"700\" height=\"480\" viewBox=\"0 0 700 480\" "
                 "font-family=\"sans-serif\" font-size=\"13\">\n");
    std::fprintf(f, "<rect width=\"700\" height=\"480\" fill=\"white\"/>\n");
    // Curves are cut to the plotting area (the lowest bins lie below 0 dB).
    std::fprintf(f,
                 "<defs><clipPath id=\"plot-area\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>"
                 "</clipPath></defs>\n",
                 left, top, width, height);
    std::fprintf(f, "<text x=\"350\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n",
                 Escape(title).c_str());
    // Grid and tick labels.
    for (int d = 0; d <= decades; ++d) {
        const double y = top + height * d / decades;
        std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, y,
                     left + width, y);
        static const char* names[] = {"1", "0.1", "0.01"};
        const std::string label = d < 3 ? names[d] : "1e-" + std::to_string(d);
        std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", left - 6, y + 4, label.c_str());
    }
    for (int db = 0; db <= static_cast<int>(x_max); db += (x_max > 16 ? 2 : 1)) {
        const double x = px(db);
        std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x, top, x,
                     top + height);
        std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", x, top + height + 18, db);
    }
    std::fprintf(f, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n",
                 left, top, width, height);
    std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">power above mean (dB)</text>\n",
                 left + width / 2, top + height + 40);
    std::fprintf(f,
                 "<text x=\"20\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 20 %.1f)\">"
                 "probability (CCDF)</text>\n",
                 top + height / 2, top + height / 2);
    static const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
    int index = 0;
    for (const Curve& c : curves) {
        const char* colour = colours[index % 4];
        std::fprintf(f,
                     "<polyline class=\"ccdf\" data-label=\"%s\" clip-path=\"url(#plot-area)\" fill=\"none\" "
                     "stroke=\"%s\" stroke-width=\"2\" points=\"",
                     Escape(c.label).c_str(), colour);
        for (const auto& [x, p] : c.ccdf->Points()) std::fprintf(f, "%.2f,%.2f ", px(x), py(p));
        std::fprintf(f, "\"/>\n");
        const double ly = top + 20 + 20 * index;
        std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\"/>\n",
                     left + width - 190, ly, left + width - 160, ly, colour);
        std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", left + width - 150, ly + 4, Escape(c.label).c_str());
        ++index;
    }
    std::fprintf(f, "</svg>\n");
    errno = 0;
    bool finished = false;
    {
        const Interrupts_Held held;
        finished = file.Finish();
    }
    if (!finished) return oskel::api::File_Error(path, errno != 0 ? errno : EIO);
    return {};
}

}  // namespace oskel_cli
