#include "oskel/clipping.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "brevast/clipping_job.h"
#include "brevast/clipping_settings_check.h"
#include "brevast/clipping_work_area.h"
#include "brevast/waveform_statistics.h"
#include "oskel/thread_pool.hpp"
#include "support/checked_arithmetic.h"
#include "support/heap_array.h"
#include "support/huge_pages.h"
#include "support/interrupts_held.h"
#include "support/range_runner.h"
#include "support/worker_pool.h"

namespace oskel::api {

namespace {

// A peak at or below this is no level to normalise from.
constexpr double SMALLEST_NORMALISED_PEAK = 1e-300;
// The least bandwidth ratio that designs a filter; at exactly this ratio
// the filter passes everything below half the sampling frequency.
constexpr int32_t LEAST_BANDWIDTH_RATIO = 2;
constexpr size_t MAX_JOB_SAMPLES = INT32_MAX;
// The export's highest sampling frequency for the filtering mode, Hz.
constexpr double EXPORT_FILTERING_RATE_MAX = 2e8;
// The least samples a thread takes in a per-sample pass.
constexpr int64_t kMinRange = 65536;

// A number as a person reads it in a message ("61440000", "0.8", "nan"),
// the same under any process locale.
std::string Number(double v) {
    char text[64];
    // Whole numbers of Hz read best in full ("40000000", not "4e+07").
    const bool whole = std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15;
    const std::to_chars_result r = whole ? std::to_chars(text, text + sizeof text, v, std::chars_format::fixed)
                                         : std::to_chars(text, text + sizeof text, v);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("?");
}

std::string Join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& p : parts) {
        if (!joined.empty()) joined += "; ";
        joined += p;
    }
    return joined;
}

Clipping_Settings To_Record(const Clip_Settings& s, int32_t sample_count) {
    Clipping_Settings r{};
    r.Sampling_Freq = s.sampling_freq;
    r.Clip_Ratio = s.clip_ratio;
    r.Band_Upper = s.band_upper;
    r.Band_Lower = s.band_lower;
    r.IF_Freq = s.if_freq;
    r.IF_Output = s.if_output ? 1 : 0;
    r.Bandwidth_Ratio = s.bandwidth_ratio;
    r.Sample_Count = sample_count;
    r.Clip_Mode = s.mode;
    return r;
}

// Whether the job must move the band to 0 Hz although the ratio is given.
bool Centres_Given_Ratio(const Clip_Settings& s) {
    return s.centre_band && s.mode == 1 && s.bandwidth_ratio != 0 && std::isfinite(s.band_lower) &&
           std::isfinite(s.band_upper) && s.band_lower + s.band_upper != 0.0;
}

// The job centres the band exactly when it derives the ratio. For a given
// ratio R that is to be centred it derives from edges about the same
// centre with the half width fs / (R + 1/2), whose derived ratio
// floor(fs / half width) is R again.
void Centre_Given_Ratio(const Clip_Settings& s, Clipping_Settings* record) {
    const double centre = 0.5 * (s.band_lower + s.band_upper);
    const double half_width = s.sampling_freq / (static_cast<double>(s.bandwidth_ratio) + 0.5);
    record->Band_Lower = centre - half_width;
    record->Band_Upper = centre + half_width;
    record->Bandwidth_Ratio = 0;
}

// The job meets its frequencies only as ratios: the bandwidth ratio
// derived from fs over the half width, and the steps of the band shift and
// the IF conversion, 2 pi f / fs. Scaled by one power of two they are the
// same ratios bit for bit, so a rate above the export's bound runs as the
// same job on the frequencies halved until the rate is within it.
void Scale_To_Export_Rate(Clipping_Settings* record) {
    int halvings = 0;
    while (std::ldexp(record->Sampling_Freq, -halvings) > EXPORT_FILTERING_RATE_MAX) ++halvings;
    for (double* f : {&record->Sampling_Freq, &record->Band_Lower, &record->Band_Upper, &record->IF_Freq}) {
        *f = std::ldexp(*f, -halvings);
    }
}

Papr Papr_Of(const double* i_values, const double* q_values, int32_t n) {
    Papr p;
    Measure_PAPR(n, i_values, q_values, &p.in_phase, &p.quadrature, &p.complex_envelope);
    return p;
}

Papr Papr_From(const Power_Figures& f) {
    Papr p;
    p.in_phase = f.papr_i;
    p.quadrature = f.papr_q;
    p.complex_envelope = f.papr_complex;
    return p;
}

Error Processing(int32_t status) { return Make_Error(Error_Kind::Processing, Clip_Status_Message(status), status); }

// The bandwidth ratio the job will use, with the problems and remarks it
// raises. Only called with a valid sampling frequency.
void Check_Bandwidth_Ratio(const Clip_Settings& s, size_t sample_count, std::vector<Setting_Problem>* problems,
                           Warnings* remarks) {
    int32_t ratio = s.bandwidth_ratio;
    if (ratio != 0) {
        if (ratio < LEAST_BANDWIDTH_RATIO) {
            problems->push_back({{"bandwidth_ratio"},
                                 ratio,
                                 LEAST_BANDWIDTH_RATIO,
                                 "bandwidth ratio " + std::to_string(ratio) + " is below 2: no shaping filter has it"});
            return;
        }
        if (sample_count > 0 && static_cast<size_t>(ratio) > sample_count / 2) {
            problems->push_back({{"bandwidth_ratio"},
                                 ratio,
                                 static_cast<double>(sample_count / 2),
                                 "bandwidth ratio " + std::to_string(ratio) + " is above half the sample count (" +
                                     std::to_string(sample_count / 2) + ")"});
            return;
        }
    } else {
        const std::vector<std::string> edges = {"band_lower", "band_upper"};
        if (!std::isfinite(s.band_lower) || !std::isfinite(s.band_upper)) {
            problems->push_back({edges,
                                 std::isfinite(s.band_lower) ? s.band_upper : s.band_lower,
                                 std::nullopt,
                                 "band edges must be finite numbers of Hz to derive the bandwidth ratio"});
            return;
        }
        Clipping_Settings record = To_Record(s, 0);
        bool centre_band = false;
        if (Derive_Bandwidth_Ratio(record, &centre_band) != 0) {
            problems->push_back({edges, s.band_upper - s.band_lower, std::nullopt,
                                 "the band from " + Number(s.band_lower) + " Hz to " + Number(s.band_upper) +
                                     " Hz is too narrow for the sampling frequency: the derived bandwidth ratio "
                                     "leaves the 32-bit range"});
            return;
        }
        ratio = record.Bandwidth_Ratio;
        if (ratio < LEAST_BANDWIDTH_RATIO) {
            // The widest band that derives a ratio of 2 is the sampling frequency.
            problems->push_back({edges, s.band_upper - s.band_lower, s.sampling_freq,
                                 "the band from " + Number(s.band_lower) + " Hz to " + Number(s.band_upper) +
                                     " Hz is too wide for the sampling frequency: the derived bandwidth ratio " +
                                     std::to_string(ratio) + " is below 2"});
            return;
        }
    }
    if (remarks != nullptr && s.mode == 1 && s.bandwidth_ratio != 0 && !s.centre_band &&
        s.band_lower + s.band_upper != 0.0) {
        remarks->push_back("the band from " + Number(s.band_lower) + " Hz to " + Number(s.band_upper) +
                           " Hz is not centred for the filter (a given bandwidth ratio, centring off): the filter "
                           "passes the band around 0 Hz instead");
    }
    if (s.mode == 1 && ratio == LEAST_BANDWIDTH_RATIO && remarks != nullptr) {
        remarks->push_back(std::string("bandwidth ratio ") + (s.bandwidth_ratio == 0 ? "derived as 2" : "2") +
                           ": the shaping filter passes everything below half the sampling frequency, so nothing "
                           "is band-limited");
    }
}

// The API's source: the caller's arrays, refused when normalisation meets
// values that are not finite, scaled by the normalising gain (unless it is
// 1) into the job's input arrays, whose CCDF, PAPR and mean power it
// measures for the result. Without normalisation, or when the normalising
// gain is 1 (a tagged file's codes peak at full scale already), the job
// reads the caller's arrays in place (Arrays_To_Read): no copy, and no
// input arrays of the job's own to touch. With beside_engine (no normalisation, so the
// input arrays are the caller's values byte for byte) those figures are
// measured from the caller's arrays by Measure_Beside, on a thread of
// their own while the job runs on (the call's Beside_Thread).
class Array_Source final : public Job_Source {
public:
    Array_Source(std::span<const double> i, std::span<const double> q, bool normalise, bool beside_engine,
                 Range_Runner* runner, Clip_Result* result)
        : i_(i),
          q_(q),
          normalise_(normalise),
          beside_engine_(beside_engine && !normalise),
          runner_(runner),
          result_(result) {}

    int32_t Read_Length(Clipping_Settings& settings) override {
        settings.Sample_Count = static_cast<int32_t>(i_.size());
        return 0;
    }

    // Values taken as they are can be read by the job from the caller's
    // arrays (it never writes its input): no copy, and the job's range
    // check is their one pass.
    // The normalising gain is known here, before the job takes its
    // buffers: values it leaves as they are (x * 1.0 is x) need no copy.
    void Arrays_To_Read(int32_t n, const double** in_i, const double** in_q) override {
        if (normalise_) Find_Gain(n);
        const bool in_place = !normalise_ || (!refused_ && gain == 1.0);
        *in_i = in_place ? i_.data() : nullptr;
        *in_q = in_place ? q_.data() : nullptr;
    }

    int32_t Read_Samples(Clipping_Job_Buffers& b) override {
        if (refused_) return CLIP_STATUS_NOT_FINITE;
        if (b.source_i != nullptr) {
            // Normalised values are finite and at most NORMALISED_PEAK in
            // magnitude, within the job's range.
            if (normalise_) b.input_within_range = true;
            if (!beside_engine_) Measure_Input_Figures(b.n, b.source_i, b.source_q, b.runner);
            return 0;
        }
        // Copied by the threads that go on to use each range first. Scaled
        // values are finite and at most NORMALISED_PEAK in magnitude; values
        // copied as they are get the job's range check in the same pass
        // (the job makes its own pass only when one lies outside).
        const double limit = Largest_Safe_Magnitude(b.n);
        std::atomic<bool> outside{false};
        Parallel_For(b.runner, b.n, kMinRange, [&](int64_t begin, int64_t end) {
            if (normalise_) {
                for (int64_t k = begin; k < end; ++k) {
                    b.in_i[k] = i_[k] * gain;
                    b.in_q[k] = q_[k] * gain;
                }
                return;
            }
            bool seen = false;
            for (int64_t k = begin; k < end; ++k) {
                const double vi = i_[k], vq = q_[k];
                b.in_i[k] = vi;
                b.in_q[k] = vq;
                seen = seen | !(std::fabs(vi) <= limit) | !(std::fabs(vq) <= limit);
            }
            if (seen) outside.store(true, std::memory_order_relaxed);
        });
        b.input_within_range = !outside.load();
        if (!beside_engine_) Measure_Input_Figures(b.n, b.in_i, b.in_q, b.runner);
        return 0;
    }

    // The input's figures from the caller's arrays on the calling thread,
    // when they are to be measured beside the engine.
    void Measure_Beside() {
        if (beside_engine_) Measure_Input_Figures(static_cast<int32_t>(i_.size()), i_.data(), q_.data(), nullptr);
    }
    // With no thread beside the engine they are measured in Read_Samples.
    void Measure_In_Job() { beside_engine_ = false; }

    double gain = 1.0;
    double input_power = 0.0;

private:
    // Scaling cannot make NaN or infinity finite: they are refused first.
    void Find_Gain(int32_t n) {
        std::atomic<bool> refused{false};
        Parallel_For(runner_, n, kMinRange, [&](int64_t begin, int64_t end) {
            bool seen = false;
            for (int64_t k = begin; k < end; ++k) seen = seen || !std::isfinite(i_[k]) || !std::isfinite(q_[k]);
            if (seen) refused.store(true, std::memory_order_relaxed);
        });
        refused_ = refused.load();
        if (refused_) return;
        const Power_Peaks peaks = Measure_Power_Peaks(n, i_.data(), q_.data(), runner_);
        const double peak = peaks.in_phase_magnitude > peaks.quadrature_magnitude ? peaks.in_phase_magnitude
                                                                                   : peaks.quadrature_magnitude;
        if (peak > SMALLEST_NORMALISED_PEAK) gain = NORMALISED_PEAK / peak;
    }

    void Measure_Input_Figures(int32_t n, const double* in_i, const double* in_q, Range_Runner* runner) {
        Power_Figures figures;
        Measure_Power_Figures(n, in_i, in_q, nullptr, result_->input_ccdf.level_db.data(),
                              result_->input_ccdf.probability.data(), &figures, runner);
        result_->input_ccdf.valid = figures.ccdf_status == 0;
        result_->input_papr = Papr_From(figures);
        input_power = figures.mean_power;
    }

    std::span<const double> i_, q_;
    bool normalise_;
    bool beside_engine_;
    Range_Runner* runner_;
    bool refused_ = false;
    Clip_Result* result_;
};

// The API's sink: the job makes its output in the result's arrays, and the
// output's PAPR is measured as the export's tagged file states it. The
// arrays are taken on the calling thread; with Fill_Beside their
// zero-fill (and so the first touch of their pages) runs on threads
// beside the engine while the job reads its input, and the job waits for
// it before it writes them; with a fill runner (a lent pool, which starts
// no thread beside) the two arrays are filled on two of its threads.
class Array_Sink final : public Job_Sink {
public:
    Array_Sink(Clip_Result* result, Range_Runner* fill_runner) : result_(result), fill_runner_(fill_runner) {}

    int32_t Output_Arrays(int32_t n, double** out_i, double** out_q) override {
        try {
            // Zeroed on huge pages where the system grants them: far fewer
            // faults.
            for (std::vector<double>* v : {&result_->i, &result_->q}) {
                v->reserve(static_cast<size_t>(n));
                Advise_Huge_Pages(v->data(), static_cast<size_t>(n) * sizeof(double));
            }
        } catch (const std::bad_alloc&) {
            Hand_Over(kAbandoned);
            return CLIP_STATUS_MEMORY;
        }
        size_ = static_cast<size_t>(n);
        // Within the capacity reserved, the fill keeps these addresses.
        *out_i = result_->i.data();
        *out_q = result_->q.data();
        if (!beside_) {
            Parallel_For(fill_runner_, 2, 1, [&](int64_t begin, int64_t end) {
                for (int64_t which = begin; which < end; ++which) {
                    (which == 0 ? result_->i : result_->q).assign(size_, 0.0);
                }
            });
        }
        Hand_Over(kReserved);
        return 0;
    }

    void Wait_For_Output_Arrays() override {
        if (!beside_) return;
        for (int32_t seen = filled_.load(std::memory_order_acquire); seen < 2;
             seen = filled_.load(std::memory_order_acquire)) {
            filled_.wait(seen, std::memory_order_acquire);
        }
    }

    int32_t Put(const Clipping_Settings&, Clipping_Job_Buffers& b) override {
        const Power_Figures& f = b.output_figures;
        result_->output_papr = b.output_figures_final ? Papr_From(f) : Papr_Of(b.out_i, b.out_q, b.n);
        return 0;
    }

    // The fill is left to Fill_Beside; set before the job starts.
    void Fill_On_Another_Thread() { beside_ = true; }
    // On a thread beside: waits for the arrays and zero-fills the
    // in-phase one (which 0) or the quadrature one (1), or returns at once
    // when the job will not have them.
    void Fill_Beside(int32_t which) {
        state_.wait(kWaiting, std::memory_order_acquire);
        if (state_.load(std::memory_order_acquire) != kReserved) return;
        // No allocation: the capacity is there.
        (which == 0 ? result_->i : result_->q).assign(size_, 0.0);
        filled_.fetch_add(1, std::memory_order_release);
        filled_.notify_all();
    }
    // After the job: a thread beside still waiting for the arrays stops.
    void Abandon() {
        int32_t waiting = kWaiting;
        if (state_.compare_exchange_strong(waiting, kAbandoned)) state_.notify_all();
    }

private:
    static constexpr int32_t kWaiting = 0, kReserved = 1, kAbandoned = 2;

    void Hand_Over(int32_t state) {
        state_.store(state, std::memory_order_release);
        state_.notify_all();
    }

    Clip_Result* result_;
    Range_Runner* fill_runner_;
    size_t size_ = 0;
    bool beside_ = false;
    std::atomic<int32_t> state_{kWaiting};
    std::atomic<int32_t> filled_{0};  // arrays filled beside
};

// Threads beside the engine for the call: one zero-fills the output's
// in-phase array and then (without normalisation) measures the input's
// figures, a second fills the quadrature array at the same time (or the
// first fills both when no second can be had). Joined by Finish on every
// path; without them (threads 1, or no thread to be had) it all runs in
// the job on the calling thread.
class Beside_Thread {
public:
    Beside_Thread(bool wanted, Array_Source& source, Array_Sink& sink) : source_(source), sink_(sink) {
        if (wanted) {
            const Interrupts_Held held;  // the new threads keep them held
            try {
                thread_ = std::jthread([this] {
                    sink_.Fill_Beside(0);
                    // Settled before the job hands the arrays over.
                    if (fills_both_) sink_.Fill_Beside(1);
                    source_.Measure_Beside();
                });
            } catch (const std::system_error&) {
                source.Measure_In_Job();
                return;
            }
            try {
                second_ = std::jthread([this] { sink_.Fill_Beside(1); });
            } catch (const std::system_error&) {
                fills_both_ = true;
            }
            sink.Fill_On_Another_Thread();
            return;
        }
        source.Measure_In_Job();
    }
    ~Beside_Thread() { Finish(); }

    void Finish() {
        sink_.Abandon();
        if (thread_.joinable()) thread_.join();
        if (second_.joinable()) second_.join();
    }

private:
    Array_Source& source_;
    Array_Sink& sink_;
    bool fills_both_ = false;
    std::jthread thread_, second_;
};

Error Run_Clip(std::span<const double> i, std::span<const double> q, const Clip_Settings& settings,
               Clip_Result* result) {
    if (Error e = Check_Clip_Settings(settings, i.size(), &result->warnings)) return e;
    if (i.size() != q.size()) {
        return Setting_Error("iq", "the in-phase and quadrature arrays differ in length");
    }
    if (settings.pool == nullptr && (settings.threads < 1 || settings.threads > MAX_THREADS)) {
        return Setting_Error("threads", "threads must lie between 1 and " + std::to_string(MAX_THREADS),
                             settings.threads, settings.threads < 1 ? 1.0 : static_cast<double>(MAX_THREADS));
    }
    Clipping_Settings record = To_Record(settings, static_cast<int32_t>(i.size()));
    if (Centres_Given_Ratio(settings)) Centre_Given_Ratio(settings, &record);
    if (settings.allow_high_rate && settings.mode == 1 && settings.sampling_freq > EXPORT_FILTERING_RATE_MAX) {
        Scale_To_Export_Rate(&record);
    }
    // One pool for the whole call: the caller's, or workers that start
    // here, serve every pass and are joined when the call returns. Without
    // normalisation the input's figures take one of the call's own threads
    // beside the engine; a lent pool runs them as one of its passes.
    const Thread_Pool* lent = settings.pool;
    const bool own_threads = lent == nullptr && settings.threads > 1;
    const bool beside_engine = own_threads && !settings.normalise_level;
    std::optional<Worker_Pool> own;
    if (own_threads) own.emplace(beside_engine ? settings.threads - 1 : settings.threads);
    Range_Runner* const runner = own ? &*own : lent != nullptr && lent->threads() > 1 ? lent->runner() : nullptr;
    // Arrays in, arrays out: the export's job with the API's source and sink.
    Array_Source source(i, q, settings.normalise_level, beside_engine, runner, result);
    Array_Sink sink(result, own ? nullptr : runner);
    Beside_Thread beside(own_threads, source, sink);
    Job_Observer observed;
    const int32_t status =
        Run_Clipping_Job(record, 0, 0, result->output_ccdf.probability.data(), result->output_ccdf.level_db.data(),
                         source, sink, runner, &observed);
    // Joined on every path: the thread beside writes into *result.
    beside.Finish();
    if (status == CLIP_STATUS_MEMORY) return Make_Error(Error_Kind::Memory, Clip_Status_Message(status), status);
    if (status < 0) return Make_Error(Error_Kind::Bad_Setting, Clip_Status_Message(status), status);
    if (status != 0 && status != CLIP_STATUS_CCDF) return Processing(status);
    result->status = status;
    result->output_ccdf.valid = status == 0;
    result->bandwidth_ratio = record.Bandwidth_Ratio;
    result->band_centred = observed.band_centred;

    double output_gain = 1.0;
    if (settings.normalise_level) {
        const double ratio = source.input_power / observed.output_mean_power;
        output_gain = (observed.output_mean_power > 0.0 && std::isfinite(ratio) ? std::sqrt(ratio) : 1.0) / source.gain;
    }
    result->input_gain = source.gain;
    result->output_gain = output_gain;
    if (output_gain != 1.0) {
        Parallel_For(runner, static_cast<int64_t>(i.size()), kMinRange, [&](int64_t begin, int64_t end) {
            for (int64_t k = begin; k < end; ++k) {
                result->i[k] *= output_gain;
                result->q[k] *= output_gain;
            }
        });
    }
    return Error{};
}

}  // namespace

int32_t Default_Threads() {
    const int32_t available = Available_Processors();
    return available < DEFAULT_MAX_THREADS ? available : DEFAULT_MAX_THREADS;
}

namespace {

// What each of the export's flags says, and the fields of Clip_Settings
// it concerns (the last three are the export's own record and selectors).
struct Flag_Text {
    uint32_t bit;
    std::vector<std::string> fields;
    const char* text;
};

const std::vector<Flag_Text>& Flag_Texts() {
    static const std::vector<Flag_Text> texts = {
        {CLIP_FLAG_SAMPLING_FREQ,
         {"sampling_freq", "allow_high_rate"},
         "sampling frequency is above 200 MHz (or not a number) for the filtering mode as the export runs it; "
         "allowing high rates runs the same filter at any rate, the iterative method (clip envelope, mask the "
         "spectrum) takes any sampling frequency, and mode 0 clips without filtering"},
        {CLIP_FLAG_CLIP_RATIO, {"clip_ratio"}, "clip ratio must lie between 0.7 and 1.0"},
        {CLIP_FLAG_BAND_ORDER, {"band_lower", "band_upper"}, "lower band edge lies above the upper band edge"},
        {CLIP_FLAG_IF_FREQ, {"if_freq"}, "IF frequency must lie between -100 MHz and +100 MHz for the filtering mode"},
        {CLIP_FLAG_BAND_EDGES,
         {"band_lower", "band_upper", "bandwidth_ratio"},
         "both band edges are zero: the filtering mode needs the band edges or a bandwidth ratio"},
        {CLIP_FLAG_CLIP_MODE, {"mode"}, "clip mode must be 0 (clip) or 1 (filter)"},
        {CLIP_FLAG_MARKER_MODE, {"marker_mode"}, "marker modes must be off, pos or neg"},
        {CLIP_FLAG_INPUT_FORMAT, {"input_format"}, "input format must be tagged or text"},
        {CLIP_FLAG_OUTPUT_FORMAT, {"output_format"}, "output format must be tagged or text"},
    };
    return texts;
}

// The value a flag rejected and the bound it broke, where both are one number.
void Flag_Value(uint32_t bit, const Clip_Settings& s, Setting_Problem* p) {
    switch (bit) {
        case CLIP_FLAG_SAMPLING_FREQ:
            p->value = s.sampling_freq;
            p->limit = EXPORT_FILTERING_RATE_MAX;
            break;
        case CLIP_FLAG_CLIP_RATIO:
            p->value = s.clip_ratio;
            if (s.clip_ratio < 0.7) p->limit = 0.7;
            if (s.clip_ratio > 1.0) p->limit = 1.0;
            break;
        case CLIP_FLAG_BAND_ORDER:
            p->value = s.band_lower;
            p->limit = s.band_upper;
            break;
        case CLIP_FLAG_IF_FREQ:
            p->value = s.if_freq;
            if (s.if_freq < -1e8) p->limit = -1e8;
            if (s.if_freq > 1e8) p->limit = 1e8;
            break;
        case CLIP_FLAG_CLIP_MODE: p->value = s.mode; break;
        default: break;
    }
}

}  // namespace

std::vector<std::string> Clip_Flag_Messages(uint32_t flags) {
    std::vector<std::string> messages;
    for (const Flag_Text& f : Flag_Texts()) {
        if ((flags & f.bit) != 0) messages.emplace_back(f.text);
    }
    return messages;
}

std::string Clip_Status_Message(int32_t status) {
    switch (status) {
        case 0: return "done";
        case CLIP_STATUS_ENGINE:
            return "the clip-and-filter pass failed: the waveform holds values that are not finite";
        case CLIP_STATUS_FILTER_DESIGN:
            return "the shaping filter cannot be designed: the bandwidth ratio must be at least 2 and fit 32 bits";
        case CLIP_STATUS_CCDF: return "written, but the CCDF could not be measured (the waveform has no power)";
        case CLIP_STATUS_FILE:
            return "the input cannot be read as a waveform (or changed while it was read), or the output cannot be "
                   "written";
        case CLIP_STATUS_MEMORY: return "not enough memory for this waveform";
        case CLIP_STATUS_TOO_SHORT:
            return "the waveform is too short (the filtering mode needs at least 95 samples, clipping at least 1)";
        case CLIP_STATUS_NOT_FINITE:
            return "the waveform holds NaN or infinite values, or values too large for their power to be measured";
        case CLIP_STATUS_NO_RECORD: return "no settings record or CCDF array was given";
        default: break;
    }
    const uint32_t word = static_cast<uint32_t>(status);
    if ((word & CLIP_FLAG_REJECTED) != 0) {
        const std::vector<std::string> messages = Clip_Flag_Messages(word);
        if (!messages.empty()) return Join(messages);
    }
    return "unknown clipping status " + std::to_string(status);
}

Error Check_Clip_Settings(const Clip_Settings& settings, size_t sample_count, Warnings* warnings) {
    try {
        const Clipping_Settings record = To_Record(settings, 0);
        uint32_t flags = Check_Clipping_Settings(record, 0, 0);
        // The one bound of the export that the API may lift; a sampling
        // frequency that is no positive number is still refused below.
        if (settings.allow_high_rate) {
            flags &= ~CLIP_FLAG_SAMPLING_FREQ;
            if (flags == CLIP_FLAG_REJECTED) flags = 0;
        }
        std::vector<Setting_Problem> problems;
        for (const Flag_Text& f : Flag_Texts()) {
            if ((flags & f.bit) == 0) continue;
            problems.push_back({f.fields, std::nullopt, std::nullopt, f.text});
            Flag_Value(f.bit, settings, &problems.back());
        }
        Warnings remarks;
        const double fs = settings.sampling_freq;
        const bool fs_valid = fs > 0.0 && std::isfinite(fs);
        if (!fs_valid && (flags & CLIP_FLAG_SAMPLING_FREQ) == 0) {
            problems.push_back({{"sampling_freq"},
                                fs,
                                0.0,
                                "sampling frequency must be a positive number of Hz (it is " + Number(fs) + ")"});
        }
        if (fs_valid) Check_Bandwidth_Ratio(settings, sample_count, &problems, &remarks);
        if (settings.if_output) {
            if (fs_valid && !(std::fabs(settings.if_freq) <= 0.5 * fs)) {
                problems.push_back({{"if_freq"},
                                    settings.if_freq,
                                    settings.if_freq < 0 ? -0.5 * fs : 0.5 * fs,
                                    "IF frequency " + Number(settings.if_freq) +
                                        " Hz lies beyond half the sampling frequency (" + Number(0.5 * fs) +
                                        " Hz): it would alias"});
            }
            if (settings.if_freq == 0.0) {
                remarks.push_back(
                    "IF output without an IF frequency: the output is the in-phase part of the result "
                    "at 0 Hz");
            }
        }
        if (sample_count > MAX_JOB_SAMPLES) {
            problems.push_back({{"iq"},
                                static_cast<double>(sample_count),
                                static_cast<double>(MAX_JOB_SAMPLES),
                                "the waveform has " + std::to_string(sample_count) +
                                    " samples; a job takes at most 2147483647: clip it in parts of at most that "
                                    "many"});
        }
        if (warnings != nullptr) warnings->insert(warnings->end(), remarks.begin(), remarks.end());
        if (!problems.empty()) return Setting_Error(std::move(problems), static_cast<int32_t>(flags));
        constexpr size_t least_filtered = (CLIP_FILTER_TAPS - 1) / 2;
        if (sample_count > 0 && settings.mode == 1 && sample_count < least_filtered) {
            Error e = Processing(CLIP_STATUS_TOO_SHORT);
            e.problems.push_back(
                {{"iq"}, static_cast<double>(sample_count), static_cast<double>(least_filtered), e.message});
            e.message = Describe(e);
            return e;
        }
        return Error{};
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, Clip_Status_Message(CLIP_STATUS_MEMORY), CLIP_STATUS_MEMORY);
    }
}

namespace {

bool Overlaps(const std::vector<double>& v, std::span<const double> s) {
    if (v.empty() || s.empty()) return false;
    const std::less<const double*> before;
    return before(s.data(), v.data() + v.size()) && before(v.data(), s.data() + s.size());
}

}  // namespace

Error Clip(std::span<const double> i, std::span<const double> q, const Clip_Settings& settings, Clip_Result* result) {
    // A result may be clipped again into itself (its arrays given as the
    // input): those arrays then live until the call is done reading them.
    Clip_Result earlier;
    if (Overlaps(result->i, i) || Overlaps(result->i, q) || Overlaps(result->q, i) || Overlaps(result->q, q)) {
        earlier = std::move(*result);
    }
    *result = Clip_Result{};
    try {
        Error e = Run_Clip(i, q, settings, result);
        if (e) {
            Warnings kept = std::move(result->warnings);
            *result = Clip_Result{};
            result->warnings = std::move(kept);
        }
        return e;
    } catch (const std::bad_alloc&) {
        result->i.clear();
        result->q.clear();
        return Make_Error(Error_Kind::Memory, Clip_Status_Message(CLIP_STATUS_MEMORY), CLIP_STATUS_MEMORY);
    }
}

Error Measure_Ccdf(std::span<const double> i, std::span<const double> q, Ccdf* ccdf) {
    *ccdf = Ccdf{};
    if (i.size() != q.size() || i.size() > MAX_JOB_SAMPLES) {
        return Setting_Error("iq", "the in-phase and quadrature arrays must have equal lengths of at most 2147483647");
    }
    Heap_Array<double> scratch;
    if (!scratch.Allocate(i.size())) {
        return Make_Error(Error_Kind::Memory, Clip_Status_Message(CLIP_STATUS_MEMORY), CLIP_STATUS_MEMORY);
    }
    int32_t counts[CCDF_BINS];
    ccdf->valid = Measure_Power_CCDF(static_cast<int32_t>(i.size()), i.data(), q.data(), ccdf->level_db.data(),
                                     ccdf->probability.data(), scratch.get(), counts) == 0;
    return Error{};
}

Papr Measure_Papr(std::span<const double> i, std::span<const double> q) {
    if (i.size() != q.size() || i.size() > MAX_JOB_SAMPLES) return Papr{};
    return Papr_Of(i.data(), q.data(), static_cast<int32_t>(i.size()));
}

}  // namespace oskel::api
