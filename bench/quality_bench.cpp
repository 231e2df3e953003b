// What each way of lowering the PAPR reaches on three signals made here
// with the signal library: an NR-like 100 MHz OFDM waveform at 122.88 MHz,
// an LTE-like 4 x 20 MHz one at 184.32 MHz and a 64-QAM single carrier
// with root-raised-cosine shaping (alpha 0.22, 7.68 Msym/s at 61.44 MHz).
// For the single-pass filtering mode over its clip ratios and the
// iterative reducer over its clip levels it prints the lowest PAPR with
// EVM <= 3 % and every ACLR <= -45 dBc, then times an 8-iteration run on
// 1 536 000 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "oskel/clipping.hpp"
#include "oskel/iterative_reducer.hpp"
#include "oskel/quality.hpp"
#include "signal_library/fft.h"
#include "signal_library/fir_filtering.h"
#include "signal_library/ofdm_helpers.h"
#include "signal_library/pn_sequences.h"
#include "signal_library/pulse_shaping.h"
#include "signal_library/symbol_mapping.h"

namespace {

using oskel::api::Channel;

constexpr double kMaxEvm = 3.0;
constexpr double kMaxAclr = -45.0;

struct Signal {
    std::string name;
    double fs = 0;
    std::vector<double> i, q;
    std::vector<Channel> channels;
    double band_lower = 0, band_upper = 0;  // the occupied band for the single pass
    // Single carrier: the receiver's matched filter and samples per symbol,
    // for the EVM at the symbol instants.
    std::vector<double> matched;
    int32_t sps = 0;
};

void Check(int32_t status, const char* step) {
    if (status != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", step, status);
        std::exit(1);
    }
}

// QAM points for count sub-carriers from a PN23 bit stream.
void Qam_Points(int32_t count, int32_t modulation, int32_t* pn_state, std::vector<double>* re,
                std::vector<double>* im) {
    const int32_t bits_per_symbol = oskel::Bits_Per_Symbol[modulation];
    std::vector<int32_t> bits(static_cast<size_t>(count) * bits_per_symbol), symbols(count), gray(count),
        level_i(count), level_q(count);
    re->resize(count);
    im->resize(count);
    Check(oskel::Generate_Pn23(count * bits_per_symbol, pn_state, bits.data()), "PN generation");
    Check(oskel::Pack_Bits_To_Symbols(count * bits_per_symbol, bits.data(), modulation, count, symbols.data()),
          "packing");
    Check(oskel::Gray_Map_Symbols(count, symbols.data(), gray.data()), "Gray mapping");
    Check(oskel::Map_Symbols_To_Levels(count, gray.data(), modulation, level_i.data(), level_q.data()), "mapping");
    Check(oskel::Scale_Levels(count, level_i.data(), modulation, re->data()), "scaling");
    Check(oskel::Scale_Levels(count, level_q.data(), modulation, im->data()), "scaling");
}

// OFDM: each symbol's sub-carriers (bin indices, negative below DC) carry
// 64-QAM, an inverse transform of n_fft bins = 1024 x oversampling, a
// cyclic prefix from the list in turn, the block edges tapered.
void Ofdm(Signal* s, int32_t oversampling, const std::vector<int32_t>& bins, const std::vector<int32_t>& prefixes,
          size_t total) {
    const int32_t n_fft = 1024 * oversampling;
    int32_t pn_state = 0x5A5A5A;
    std::vector<double> re(n_fft), im(n_fft), points_re, points_im, block_i, block_q;
    s->i.clear();
    s->q.clear();
    for (size_t symbol = 0; s->i.size() < total; ++symbol) {
        Check(oskel::Zero_Real_Array(n_fft, re.data()), "clearing");
        Check(oskel::Zero_Real_Array(n_fft, im.data()), "clearing");
        // Place_On_Bins takes up to 1024 values a call.
        for (size_t first = 0; first < bins.size(); first += 1024) {
            const auto count = static_cast<int32_t>(std::min<size_t>(1024, bins.size() - first));
            Qam_Points(count, oskel::MOD_QAM64, &pn_state, &points_re, &points_im);
            Check(oskel::Place_On_Bins(count, points_re.data(), points_im.data(), bins.data() + first, 1024,
                                       oversampling, re.data(), im.data()),
                  "placement");
        }
        Check(oskel::Fft_Transform(n_fft, re.data(), im.data(), oskel::FFT_INVERSE), "inverse transform");
        const int32_t prefix = prefixes[symbol % prefixes.size()];
        block_i.resize(n_fft + prefix);
        block_q.resize(n_fft + prefix);
        Check(oskel::Add_Cyclic_Prefix(n_fft, prefix, re.data(), block_i.data()), "cyclic prefix");
        Check(oskel::Add_Cyclic_Prefix(n_fft, prefix, im.data(), block_q.data()), "cyclic prefix");
        const int32_t length = n_fft + prefix;
        Check(oskel::Window_Block_Edges(length, 32, block_i.data(), block_i.data()), "windowing");
        Check(oskel::Window_Block_Edges(length, 32, block_q.data(), block_q.data()), "windowing");
        s->i.insert(s->i.end(), block_i.begin(), block_i.end());
        s->q.insert(s->q.end(), block_q.begin(), block_q.end());
    }
    s->i.resize(total);
    s->q.resize(total);
}

// Band-limits a periodic waveform to the given bands (Hz) by zeroing the
// bins of its whole-length transform outside them, as a transmitter's
// filter would, so that the input's own adjacent-channel leakage (the
// OFDM symbols' spectral sidelobes) does not decide the comparison.
void Band_Limit(Signal* s, const std::vector<std::pair<double, double>>& bands) {
    const auto n = static_cast<int32_t>(s->i.size());
    Check(oskel::Fft_Transform(n, s->i.data(), s->q.data(), oskel::FFT_FORWARD), "transform");
    for (int32_t k = 0; k < n; ++k) {
        const double f = (k < n / 2 ? k : k - n) * s->fs / n;
        bool keep = false;
        for (const auto& [lower, upper] : bands) keep = keep || (f >= lower && f <= upper);
        if (!keep) s->i[k] = s->q[k] = 0.0;
    }
    Check(oskel::Fft_Transform(n, s->i.data(), s->q.data(), oskel::FFT_INVERSE), "inverse transform");
}

// 273 resource blocks (3276 sub-carriers at 30 kHz) on 4096 bins at
// 122.88 MHz; 14 symbols per half millisecond with prefixes 352, 288, ...
// 25 half milliseconds: 1 536 000 samples.
Signal Nr_Like() {
    Signal s;
    s.name = "NR-like 100 MHz OFDM at 122.88 MHz";
    s.fs = 122.88e6;
    std::vector<int32_t> bins;
    for (int32_t k = -1638; k < 1638; ++k) bins.push_back(k);
    std::vector<int32_t> prefixes{352};
    for (int k = 0; k < 13; ++k) prefixes.push_back(288);
    Ofdm(&s, 4, bins, prefixes, 1536000);
    Band_Limit(&s, {{-49.2e6, 49.2e6}});
    // The 100 MHz channel; its adjacent channels lie mostly beyond fs/2.
    s.channels = {{0.0, 100e6}};
    s.band_lower = -49.14e6;
    s.band_upper = 49.14e6;
    return s;
}

// Four 20 MHz carriers (1200 sub-carriers at 15 kHz each, DC unused) at
// -30, -10, 10 and 30 MHz on 12288 bins at 184.32 MHz; 7 symbols per half
// millisecond with prefixes 960, 864, ...; 16 half milliseconds.
Signal Lte_Like() {
    Signal s;
    s.name = "LTE-like 4 x 20 MHz OFDM at 184.32 MHz";
    s.fs = 184.32e6;
    std::vector<int32_t> bins;
    // 15 kHz bins: -30, -10.005, 10.005 and 30 MHz.
    for (int32_t centre : {-2000, -667, 667, 2000}) {
        for (int32_t k = -600; k <= 600; ++k) {
            if (k != 0) bins.push_back(centre + k);
        }
    }
    std::vector<int32_t> prefixes{960};
    for (int k = 0; k < 6; ++k) prefixes.push_back(864);
    Ofdm(&s, 12, bins, prefixes, 16 * 92160);
    std::vector<std::pair<double, double>> bands;
    for (double centre : {-30e6, -10.005e6, 10.005e6, 30e6}) {
        s.channels.push_back({centre, 20e6});
        bands.push_back({centre - 9.02e6, centre + 9.02e6});
    }
    Band_Limit(&s, bands);
    s.band_lower = -40e6;
    s.band_upper = 40e6;
    return s;
}

// 192 000 64-QAM symbols shaped by a 16-symbol root-raised-cosine filter,
// 8 samples per symbol, cyclically: 1 536 000 samples.
Signal Qam_Rrc() {
    Signal s;
    s.name = "64-QAM RRC 0.22, 7.68 Msym/s at 61.44 MHz";
    s.fs = 61.44e6;
    constexpr int32_t kSymbols = 192000, kSps = 8, kTaps = 16 * kSps + 1;
    int32_t pn_state = 0x1234567;
    std::vector<double> sym_i, sym_q;
    Qam_Points(kSymbols, oskel::MOD_QAM64, &pn_state, &sym_i, &sym_q);
    std::vector<double> taps(kTaps);
    Check(oskel::Design_Root_Raised_Cosine(kTaps, kSps, 0.22, taps.data()), "RRC design");
    s.i.resize(kSymbols * kSps);
    s.q.resize(kSymbols * kSps);
    Check(oskel::Interpolate_Symbols(kSymbols, sym_i.data(), kTaps, taps.data(), kSps, 0, s.i.data()), "shaping");
    Check(oskel::Interpolate_Symbols(kSymbols, sym_q.data(), kTaps, taps.data(), kSps, 0, s.q.data()), "shaping");
    s.matched = taps;
    s.sps = kSps;
    const double occupied = 7.68e6 * 1.22;
    s.channels = {{0.0, occupied}};
    s.band_lower = -occupied / 2;
    s.band_upper = occupied / 2;
    return s;
}

struct Point {
    double setting = 0;
    double papr = 0, evm = 0;
    std::optional<double> symbol_evm;  // single carrier: after the matched filter, at the symbol instants
    std::optional<double> aclr;
    int32_t iterations = 0;
};

// The matched-filter output at the symbol instants.
void Symbols(const Signal& s, const std::vector<double>& i, const std::vector<double>& q, std::vector<double>* si,
             std::vector<double>* sq) {
    const auto n = static_cast<int32_t>(i.size());
    const auto taps = static_cast<int32_t>(s.matched.size());
    std::vector<double> fi(i.size()), fq(q.size());
    Check(oskel::Filter_Cyclic(n, i.data(), taps, s.matched.data(), fi.data()), "matched filter");
    Check(oskel::Filter_Cyclic(n, q.data(), taps, s.matched.data(), fq.data()), "matched filter");
    si->clear();
    sq->clear();
    for (size_t k = 0; k < fi.size(); k += static_cast<size_t>(s.sps)) {
        si->push_back(fi[k]);
        sq->push_back(fq[k]);
    }
}

Point Evaluate(const Signal& s, const std::vector<double>& out_i, const std::vector<double>& out_q, double setting) {
    oskel::api::Quality_Options options;
    options.sampling_freq = s.fs;
    options.channels = s.channels;
    oskel::api::Quality q;
    if (oskel::api::Error e = oskel::api::Measure_Quality(s.i, s.q, out_i, out_q, options, &q)) {
        std::fprintf(stderr, "quality: %s\n", e.message.c_str());
        std::exit(1);
    }
    Point p;
    p.setting = setting;
    p.papr = q.output.papr.complex_envelope;
    p.evm = q.in_band_evm_percent.value_or(q.evm.rms_percent);  // within the channels
    p.aclr = q.worst_output_aclr_dbc;
    if (!s.matched.empty()) {
        std::vector<double> ref_i, ref_q, sym_i, sym_q;
        Symbols(s, s.i, s.q, &ref_i, &ref_q);
        Symbols(s, out_i, out_q, &sym_i, &sym_q);
        oskel::api::Evm_Figures e;
        if (!oskel::api::Measure_Evm(ref_i, ref_q, sym_i, sym_q, &e) && e.defined) p.symbol_evm = e.rms_percent;
    }
    return p;
}

bool Within(const Point& p, bool by_symbols) {
    const double evm = by_symbols && p.symbol_evm ? *p.symbol_evm : p.evm;
    return evm <= kMaxEvm && (!p.aclr || *p.aclr <= kMaxAclr);
}

std::optional<Point> Best(const std::vector<Point>& points, bool by_symbols) {
    std::optional<Point> best;
    for (const Point& p : points) {
        if (Within(p, by_symbols) && (!best || p.papr < best->papr)) best = p;
    }
    return best;
}

std::string Describe(const std::optional<Point>& p, const char* setting_format) {
    if (!p) return "no setting meets the limits";
    char setting[32], aclr[32], text[200];
    std::snprintf(setting, sizeof setting, setting_format, p->setting);
    if (p->aclr) {
        std::snprintf(aclr, sizeof aclr, "%.1f", *p->aclr);
    } else {
        std::snprintf(aclr, sizeof aclr, "-");
    }
    std::snprintf(text, sizeof text, "%.2f dB at %s (EVM %.2f %%, ACLR %s dBc)", p->papr, setting, p->evm, aclr);
    std::string out = text;
    if (p->symbol_evm) {
        std::snprintf(text, sizeof text, ", symbol EVM %.2f %%", *p->symbol_evm);
        out += text;
    }
    if (p->iterations > 0) out += ", after " + std::to_string(p->iterations) + " iterations";
    return out;
}

void Print(const char* method, const std::string& setting, const Point& p, const std::string& note) {
    char symbol[16] = "";
    if (p.symbol_evm) std::snprintf(symbol, sizeof symbol, "%.2f", *p.symbol_evm);
    std::printf("  %-9s %-9s %7.2f %7.2f %8s %9.1f  %s%s\n", method, setting.c_str(), p.papr, p.evm, symbol,
                p.aclr.value_or(NAN), note.c_str(), Within(p, false) ? "" : "  (over a limit)");
}

void Summary(const Signal& s, const std::vector<Point>& single, const std::vector<Point>& iterative, bool by_symbols,
             bool ofdm) {
    const double input_papr = oskel::api::Envelope_Papr_Db(s.i, s.q);
    const std::optional<Point> best_single = Best(single, by_symbols), best_iterative = Best(iterative, by_symbols);
    std::printf("  limits on the %s EVM:\n", by_symbols ? "symbol" : "in-channel");
    std::printf("    best single pass: %s\n", Describe(best_single, "ratio %.2f").c_str());
    std::printf("    best iterative:   %s\n", Describe(best_iterative, "%.2f dB over RMS").c_str());
    if (best_iterative) {
        const double reference = best_single ? best_single->papr : input_papr;
        std::printf("    iterative is %.2f dB below the %s (target 1.5 dB)", reference - best_iterative->papr,
                    best_single ? "single pass" : "input, as no single-pass setting meets the limits,");
        if (ofdm) std::printf(", %.2f dB below the input (target 2 dB)", input_papr - best_iterative->papr);
        std::printf("\n");
    }
}

void Compare(const Signal& s, bool ofdm) {
    const double input_papr = oskel::api::Envelope_Papr_Db(s.i, s.q);
    std::printf("\n%s, %zu samples: input PAPR %.2f dB\n", s.name.c_str(), s.i.size(), input_papr);
    std::printf("  %-9s %-9s %7s %7s %8s %9s\n", "method", "setting", "PAPR", "EVM %", "sym. EVM", "ACLR dBc");
    // EVM: within the channels; sym. EVM: at the symbol instants after the matched filter.
    std::vector<Point> single, iterative;
    for (int r = 70; r <= 100; r += 2) {
        oskel::api::Clip_Settings settings;
        settings.sampling_freq = s.fs;
        settings.clip_ratio = r / 100.0;
        settings.mode = 1;
        settings.band_lower = s.band_lower;
        settings.band_upper = s.band_upper;
        oskel::api::Clip_Result result;
        if (oskel::api::Error e = oskel::api::Clip(s.i, s.q, settings, &result)) {
            std::printf("  single    %.2f      %s\n", r / 100.0, e.message.c_str());
            continue;
        }
        single.push_back(Evaluate(s, result.i, result.q, r / 100.0));
        char setting[16];
        std::snprintf(setting, sizeof setting, "%.2f", r / 100.0);
        Print("single", setting, single.back(), "");
    }
    // Up to 16 iterates with the waveform EVM limit keeping the last one
    // within it; a single carrier, judged at its symbols, also without.
    const bool symbols = !s.matched.empty();
    for (double level = 3.0; level <= 9.01; level += 0.25) {
        std::vector<std::pair<int32_t, bool>> runs{{16, true}};
        if (symbols) runs = {{16, true}, {4, false}, {8, false}, {16, false}};
        for (const auto& [iterations, limited] : runs) {
            oskel::api::Iterative_Settings settings;
            settings.sampling_freq = s.fs;
            settings.channels = s.channels;
            settings.clip_level_db = level;
            settings.iterations = iterations;
            if (limited) settings.max_evm_percent = kMaxEvm;
            oskel::api::Iterative_Result result;
            if (oskel::api::Error e = oskel::api::Reduce_Papr_Iteratively(s.i, s.q, settings, &result)) {
                std::printf("  iterative %.2f dB  %s\n", level, e.message.c_str());
                continue;
            }
            iterative.push_back(Evaluate(s, result.clip.i, result.clip.q, level));
            iterative.back().iterations = result.chosen;
            char setting[16];
            std::snprintf(setting, sizeof setting, "%.2f dB", level);
            Print("iterative", setting, iterative.back(), "iterate " + std::to_string(result.chosen));
        }
    }
    Summary(s, single, iterative, false, ofdm);
    if (symbols) Summary(s, single, iterative, true, ofdm);
}

// state.range(0): the longest transform, 0 for the default (one plan).
void Iterative_Run(benchmark::State& state) {
    static const Signal nr = Nr_Like();
    oskel::api::Iterative_Settings settings;
    if (state.range(0) > 0) settings.longest_transform = state.range(0);
    settings.sampling_freq = nr.fs;
    settings.channels = nr.channels;
    settings.clip_level_db = 6.0;
    settings.iterations = 8;
    for (auto _ : state) {
        oskel::api::Iterative_Result result;
        if (oskel::api::Reduce_Papr_Iteratively(nr.i, nr.q, settings, &result)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(result.clip.i.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nr.i.size()));
}
BENCHMARK(Iterative_Run)
    ->Name("iterative reducer, 1536000 samples, 8 iterations")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// The same run with the transform composed of 1200- and 1280-point ones,
// as every waveform longer than one plan is transformed.
BENCHMARK(Iterative_Run)
    ->Name("iterative reducer, 1536000 samples, 8 iterations, 1200 x 1280 transforms")
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("Lowest PAPR with EVM <= %.0f %% and every ACLR <= %.0f dBc\n", kMaxEvm, kMaxAclr);
    Compare(Nr_Like(), true);
    Compare(Lte_Like(), true);
    Compare(Qam_Rrc(), false);
    std::printf("\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
