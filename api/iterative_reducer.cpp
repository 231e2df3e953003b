#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/channel_bins.h"
#include "api/reducer_input.h"
#include "api/whole_transform.h"
#include "brevast/waveform_statistics.h"
#include "oskel/fft.hpp"
#include "oskel/iterative_reducer.hpp"

// The mask is applied to one transform of the whole waveform rather than
// by overlap-save over power-of-two blocks: a waveform is played as a
// loop, and only the whole-period transform removes the out-of-band part
// across the wrap-around as well, with a response exactly flat up to the
// channel edge and exactly zero beyond it. A block filter would instead
// need a finite, tapered edge and a transition band per channel. Beyond
// the longest transform a plan makes, the whole-waveform transform is
// composed of shorter ones (n = n1 n2: n2-point transforms down the
// columns, twiddles, n1-point transforms along the rows), which leaves
// the bins in transposed order; the mask is laid out in that order, so
// no transpose is needed and the inverse undoes the steps in reverse.
// Everything a call uses is its own or the guarded plan cache's, so calls
// may run on several threads at once.

namespace oskel::api {

namespace {

// The job's own measures of a waveform, for a result the clipping tool's
// report reads as it reads a single pass.
void Job_Measures(std::span<const double> i, std::span<const double> q, Ccdf* ccdf, Papr* papr,
                  std::vector<double>* scratch) {
    const auto n = static_cast<int32_t>(i.size());
    int32_t counts[CCDF_BINS];
    scratch->resize(i.size());
    *ccdf = Ccdf{};
    ccdf->valid = Measure_Power_CCDF(n, i.data(), q.data(), ccdf->level_db.data(), ccdf->probability.data(),
                                     scratch->data(), counts) == 0;
    *papr = Papr{};
    Measure_PAPR(n, i.data(), q.data(), &papr->in_phase, &papr->quadrature, &papr->complex_envelope);
}

Error Check_Settings(size_t n, const Iterative_Settings& s) {
    const double fs = s.sampling_freq;
    if (!(std::isfinite(fs) && fs > 0.0)) {
        return Setting_Error("sampling_freq", "the sampling frequency must be above 0 Hz and finite", fs, 0.0);
    }
    if (s.channels.empty()) {
        return Setting_Error("channels", "give at least one channel to keep (centre and width in Hz)");
    }
    if (Error e = detail::Check_Channels(s.channels, fs)) return e;
    if (!(s.clip_level_db >= CLIP_LEVEL_MIN_DB && s.clip_level_db <= CLIP_LEVEL_MAX_DB)) {
        return Setting_Error("clip_level_db", "the clip level must lie between -10 and 30 dB over the RMS",
                             s.clip_level_db,
                             s.clip_level_db < CLIP_LEVEL_MIN_DB   ? std::optional<double>(CLIP_LEVEL_MIN_DB)
                             : s.clip_level_db > CLIP_LEVEL_MAX_DB ? std::optional<double>(CLIP_LEVEL_MAX_DB)
                                                                   : std::nullopt);
    }
    if (s.iterations < 1 || s.iterations > ITERATIONS_MAX) {
        return Setting_Error("iterations", "the iteration count must lie between 1 and " + std::to_string(ITERATIONS_MAX),
                             s.iterations, s.iterations < 1 ? 1 : ITERATIONS_MAX);
    }
    if (s.target_papr_db && !(std::isfinite(*s.target_papr_db) && *s.target_papr_db >= 0.0)) {
        return Setting_Error("target_papr_db", "the target PAPR must be a finite number of dB, 0 or more",
                             *s.target_papr_db, 0.0);
    }
    if (s.max_evm_percent && !(std::isfinite(*s.max_evm_percent) && *s.max_evm_percent > 0.0)) {
        return Setting_Error("max_evm_percent", "the EVM limit must be a finite percentage above 0",
                             *s.max_evm_percent, 0.0);
    }
    if (s.longest_transform < 2 || s.longest_transform > FFT_MAX_LENGTH) {
        return Setting_Error("longest_transform",
                             "the longest transform must lie between 2 and " + std::to_string(FFT_MAX_LENGTH),
                             static_cast<double>(s.longest_transform),
                             s.longest_transform < 2 ? 2.0 : static_cast<double>(FFT_MAX_LENGTH));
    }
    if (n > ITERATIVE_MAX_SAMPLES) {
        return Setting_Error({{{"iq"},
                               static_cast<double>(n),
                               static_cast<double>(ITERATIVE_MAX_SAMPLES),
                               "the waveform is longer than " + std::to_string(ITERATIVE_MAX_SAMPLES) +
                                   " samples, the longest the reducer takes: reduce it in parts of at most that "
                                   "many"}},
                             0, Error_Kind::Processing);
    }
    return {};
}

// What one run of the iterates at one clip level needs beside the input:
// the transform, the mask and the input's part in the channels.
struct Pass_Context {
    std::span<const double> in_i, in_q;
    const Iterative_Settings* settings = nullptr;
    double mean = 0.0;
    detail::Whole_Transform transform;
    std::vector<unsigned char> keep;  // in the order the transform leaves the bins
    std::vector<std::vector<std::pair<size_t, size_t>>> runs;  // each channel's bins
    std::vector<double> ref_re, ref_im;
};

Error Prepare(std::span<const double> in_i, std::span<const double> in_q, const Iterative_Settings& s, double mean,
              Pass_Context* c) {
    const size_t n = in_i.size();
    c->in_i = in_i;
    c->in_q = in_q;
    c->settings = &s;
    c->mean = mean;
    if (Error e = c->transform.Create(n, s.longest_transform, "or use the single pass, which takes any length")) return e;
    const std::vector<unsigned char> by_bin = detail::Channel_Bins(n, s.sampling_freq, s.channels);
    c->keep.resize(n);
    for (size_t p = 0; p < n; ++p) c->keep[p] = by_bin[c->transform.Bin(p)];
    for (const Channel& ch : s.channels) c->runs.push_back(detail::Channel_Runs(n, s.sampling_freq, ch));
    // The reference for the EVM: the input's part in the channels, so
    // that removing what the input carried outside them is no error.
    // The fits are made on the transforms (the same figures as on the
    // waveforms, the spectra holding nothing outside the channels).
    c->ref_re.assign(in_i.begin(), in_i.end());
    c->ref_im.assign(in_q.begin(), in_q.end());
    if (Error e = c->transform.Execute(c->ref_re, c->ref_im, Fft_Direction::Forward)) return e;
    for (size_t k = 0; k < n; ++k) {
        if (c->keep[k] == 0) c->ref_re[k] = c->ref_im[k] = 0.0;
    }
    return {};
}

// The iterates at one clip level, stopping by the settings' rules: the
// chosen iterate in best (the input for none) and the per-iterate figures
// in r. re and im are working space.
Error Pass(Pass_Context& c, double clip_level_db, std::vector<double>* best_i, std::vector<double>* best_q,
           std::vector<double>* re, std::vector<double>* im, Iterative_Result* r) {
    const Iterative_Settings& s = *c.settings;
    const size_t n = c.in_i.size();
    r->iterations = 0;
    r->chosen = 0;
    r->papr_db.clear();
    r->evm_percent.clear();
    r->channel_evm_percent.clear();
    r->worst_evm_percent.clear();
    r->clip_level_db = clip_level_db;
    best_i->assign(c.in_i.begin(), c.in_i.end());
    best_q->assign(c.in_q.begin(), c.in_q.end());
    re->assign(c.in_i.begin(), c.in_i.end());
    im->assign(c.in_q.begin(), c.in_q.end());
    const double amplitude = std::sqrt(c.mean) * std::pow(10.0, clip_level_db / 20.0);
    r->clip_amplitude = amplitude;
    const double limit = amplitude * amplitude;
    detail::Whole_Transform* const plan = &c.transform;
    const std::vector<unsigned char>& keep = c.keep;
    r->stop = Stop_Reason::Iterations;
    for (int32_t it = 1; it <= s.iterations; ++it) {
        for (size_t k = 0; k < n; ++k) {
            const double p = (*re)[k] * (*re)[k] + (*im)[k] * (*im)[k];
            if (p > limit) {
                const double g = amplitude / std::sqrt(p);
                (*re)[k] *= g;
                (*im)[k] *= g;
            }
        }
        if (Error e = plan->Execute(*re, *im, Fft_Direction::Forward)) return e;
        for (size_t k = 0; k < n; ++k) {
            if (keep[k] == 0) (*re)[k] = (*im)[k] = 0.0;
        }
        const std::optional<double> evm = detail::Fitted_Evm_Percent(c.ref_re, c.ref_im, *re, *im, [&](auto&& f) {
            for (size_t k = 0; k < n; ++k) {
                if (keep[k] != 0) f(k);
            }
        });
        std::vector<double> per_channel;
        double worst = evm.value_or(0.0);
        for (const auto& channel_runs : c.runs) {
            const std::optional<double> e = detail::Fitted_Evm_Percent(c.ref_re, c.ref_im, *re, *im, [&](auto&& f) {
                for (const auto& [first, last] : channel_runs) {
                    for (size_t b = first; b < last; ++b) f(plan->Position(b));
                }
            });
            per_channel.push_back(e.value_or(0.0));
            if (e) worst = std::max(worst, *e);
        }
        if (Error e = plan->Execute(*re, *im, Fft_Direction::Inverse)) return e;

        const double papr = Envelope_Papr_Db(*re, *im);
        r->iterations = it;
        r->papr_db.push_back(papr);
        r->evm_percent.push_back(evm.value_or(0.0));
        r->channel_evm_percent.push_back(std::move(per_channel));
        r->worst_evm_percent.push_back(worst);
        if (s.max_evm_percent && !(evm && worst <= *s.max_evm_percent)) {
            r->stop = Stop_Reason::Evm_Limit;
            break;
        }
        std::copy(re->begin(), re->end(), best_i->begin());
        std::copy(im->begin(), im->end(), best_q->begin());
        r->chosen = it;
        if (s.target_papr_db && papr <= *s.target_papr_db) {
            r->stop = Stop_Reason::Target_Met;
            break;
        }
    }
    return {};
}

// The clip level searched for the target: the output's PAPR (of the
// iterate chosen by the stop rules) rises with the clip level, so the
// level is stepped out from the given one until the target is bracketed
// and then bisected, until a pass lands within the tolerance at or below
// the target. A pass that the EVM limit held above the target counts as
// clipped too hard, so with a limit the search closes in on the hardest
// level the limit lets through. The pass kept is the one at or within the
// tolerance above the target with the highest PAPR (the least clipping
// that meets it), else the one with the lowest PAPR (the best that fits).
Error Search(Pass_Context& c, double input_papr, std::vector<double>* best_i, std::vector<double>* best_q,
             Iterative_Result* r, bool* evm_held) {
    const Iterative_Settings& s = *c.settings;
    const double target = *s.target_papr_db;
    const double tolerance = TARGET_TOLERANCE_DB;
    std::vector<double> re, im;
    auto output_papr = [&](const Iterative_Result& pass) {
        return pass.chosen == 0 ? input_papr : pass.papr_db[static_cast<size_t>(pass.chosen - 1)];
    };
    std::optional<double> kept_level;
    double kept_papr = 0.0;
    auto consider = [&](double level, double papr) {
        const bool met = papr <= target + tolerance;
        const bool kept_met = kept_level && kept_papr <= target + tolerance;
        if (!kept_level || (met && (!kept_met || papr > kept_papr)) || (!met && !kept_met && papr < kept_papr)) {
            kept_level = level;
            kept_papr = papr;
        }
    };
    // -1: the PAPR is below the band aimed at, or above it because the EVM
    // limit ended the iterates (clipping harder would only end them sooner,
    // so the lower PAPR that fits lies at a gentler level); 0 in the band,
    // +1 above it.
    auto side = [&](const Iterative_Result& pass, double papr) {
        if (papr > target) return pass.stop == Stop_Reason::Evm_Limit ? -1 : 1;
        return papr < target - tolerance ? -1 : 0;
    };
    double level = s.clip_level_db;
    double low = CLIP_LEVEL_MIN_DB, high = CLIP_LEVEL_MAX_DB;  // the bracket once found
    bool have_low = false, have_high = false;
    double step = TARGET_SEARCH_STEP_DB;
    int32_t passes = 0;
    for (;;) {
        if (Error e = Pass(c, level, best_i, best_q, &re, &im, r)) return e;
        ++passes;
        const double papr = output_papr(*r);
        consider(level, papr);
        const int where = side(*r, papr);
        if (r->stop == Stop_Reason::Evm_Limit && papr > target + tolerance) *evm_held = true;
        if (where == 0 || passes >= TARGET_SEARCH_PASSES) break;
        if (where > 0) {
            high = level;
            have_high = true;
        } else {
            low = level;
            have_low = true;
        }
        double next;
        if (have_low && have_high) {
            next = (low + high) / 2;
            if (high - low < TARGET_SEARCH_RESOLUTION_DB) break;
        } else if (where > 0) {
            if (level <= CLIP_LEVEL_MIN_DB) break;  // clipping harder is not allowed
            next = std::max(CLIP_LEVEL_MIN_DB, level - step);
            step *= 2;
        } else {
            if (level >= CLIP_LEVEL_MAX_DB) break;
            next = std::min(CLIP_LEVEL_MAX_DB, level + step);
            step *= 2;
        }
        level = next;
    }
    r->search_passes = passes;
    // The last pass may not be the one kept: run that one again (the
    // passes are deterministic, so it gives the same output).
    if (*kept_level != r->clip_level_db) {
        if (Error e = Pass(c, *kept_level, best_i, best_q, &re, &im, r)) return e;
    }
    return {};
}

Error Run(std::span<const double> in_i, std::span<const double> in_q, const Iterative_Settings& s,
          Iterative_Result* result) {
    const size_t n = in_i.size();
    Iterative_Result r;
    r.clip_level_db = s.clip_level_db;
    std::vector<double> scratch;
    Job_Measures(in_i, in_q, &r.clip.input_ccdf, &r.clip.input_papr, &scratch);
    std::vector<double> best_i(in_i.begin(), in_i.end()), best_q(in_q.begin(), in_q.end());

    double mean = 0;
    for (size_t k = 0; k < n; ++k) mean += in_i[k] * in_i[k] + in_q[k] * in_q[k];
    mean /= static_cast<double>(n);
    const double input_papr = Envelope_Papr_Db(in_i, in_q);
    bool evm_held = false;  // the EVM limit held a pass of the search above the target

    if (!(mean > 0.0)) {
        r.stop = Stop_Reason::No_Power;
        r.clip.warnings.emplace_back("the input has no power: it is returned unchanged");
    } else if (s.target_papr_db && input_papr <= *s.target_papr_db) {
        r.stop = Stop_Reason::Target_Met;
    } else {
        Pass_Context context;
        if (Error e = Prepare(in_i, in_q, s, mean, &context)) return e;
        if (s.target_papr_db && s.target_search == Target_Search::Clip_Level) {
            if (Error e = Search(context, input_papr, &best_i, &best_q, &r, &evm_held)) return e;
        } else {
            std::vector<double> re, im;
            if (Error e = Pass(context, s.clip_level_db, &best_i, &best_q, &re, &im, &r)) return e;
            r.search_passes = 1;
        }
        if (r.stop == Stop_Reason::Evm_Limit && r.chosen == 0) {
            r.clip.warnings.emplace_back(
                "even the first iterate exceeds the EVM limit: the output is the "
                "input unchanged");
        }
    }
    if (s.target_papr_db) {
        const double papr = r.chosen == 0 ? input_papr : r.papr_db[static_cast<size_t>(r.chosen - 1)];
        r.target_distance_db = papr - *s.target_papr_db;
        r.target_met = *r.target_distance_db <= TARGET_TOLERANCE_DB;
        if (!*r.target_met) {
            // The same text under any process locale.
            char text[32];
            const std::to_chars_result t =
                std::to_chars(text, text + sizeof text, *r.target_distance_db, std::chars_format::fixed, 2);
            const std::string figure(text, t.ec == std::errc() ? t.ptr : text);
            r.clip.warnings.push_back("the target PAPR was missed by " + figure + " dB (" +
                                      (r.stop == Stop_Reason::Evm_Limit || evm_held ? std::string("the EVM limit")
                                                                        : std::string("the clip level and iteration limits")) +
                                      " stopped the search)");
        }
    }
    Job_Measures(best_i, best_q, &r.clip.output_ccdf, &r.clip.output_papr, &scratch);
    r.clip.status = r.clip.output_ccdf.valid ? 0 : CLIP_STATUS_CCDF;
    r.clip.i = std::move(best_i);
    r.clip.q = std::move(best_q);
    *result = std::move(r);
    return {};
}

}  // namespace

Error Reduce_Papr_Iteratively(std::span<const double> i, std::span<const double> q, const Iterative_Settings& settings,
                              Iterative_Result* result) {
    if (Error e = detail::Check_Iq_Lengths(i, q)) return e;
    if (Error e = Check_Settings(i.size(), settings)) return e;
    if (Error e = detail::Check_Iq_Samples(i, q)) return e;
    try {
        return Run(i, q, settings, result);
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "no memory for the iterative reducer");
    }
}

Error Check_Method_Settings(Clip_Method method, const std::vector<std::string>& given) {
    static const std::vector<std::string> single_only = {"clip_ratio", "mode",    "bandwidth_ratio",
                                                         "if_output",  "if_freq", "normalise_level",
                                                         "allow_high_rate"};
    static const std::vector<std::string> level_search = {"clip_level_db", "target_papr_db"};
    static const std::vector<std::string> iterative_and_budget = {"iterations", "max_evm_percent"};
    static const std::vector<std::string> budget_only = {"max_aclr_dbc", "mask", "true_peak", "channel_evm_percent"};
    auto in = [](const std::vector<std::string>& set, const std::string& field) {
        return std::find(set.begin(), set.end(), field) != set.end();
    };
    std::vector<Setting_Problem> problems;
    for (const std::string& field : given) {
        std::string reason;
        if (in(single_only, field) && method != Clip_Method::Single) {
            reason = method == Clip_Method::Iterative
                         ? "goes with the single pass only: the iterative method finds its clip level over the RMS "
                           "and keeps the channels"
                         : "goes with the single pass only: the budget method finds its own levels and keeps the "
                           "channels";
        } else if (in(level_search, field) && method != Clip_Method::Iterative) {
            reason = method == Clip_Method::Single
                         ? "goes with the iterative method only"
                         : "goes with the iterative method only: the budget method finds its own clip level and "
                           "the lowest PAPR within the budgets";
        } else if (in(iterative_and_budget, field) && method == Clip_Method::Single) {
            reason = "goes with the iterative and budget methods only";
        } else if (in(budget_only, field) && method != Clip_Method::Budget) {
            reason = "goes with the budget method only";
        }
        if (reason.empty()) continue;
        Setting_Problem p;
        p.fields = {field};
        p.reason = std::move(reason);
        problems.push_back(std::move(p));
    }
    return problems.empty() ? Error{} : Setting_Error(std::move(problems));
}

}  // namespace oskel::api
