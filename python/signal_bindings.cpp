// oskel.signal: the baseband routines a waveform designer builds with, on
// numpy arrays. Each function calls one or a few routines of the signal
// library as they are; a failed check raises ValueError naming the argument.
#include <pybind11/stl.h>

#include <algorithm>
#include <map>
#include <string>

#include "python/array_support.h"
#include "oskel/real_block.hpp"
#include "oskel/signal.hpp"

namespace oskel_python {

namespace {

// An output length derived from the caller's numbers, or 0 when it lies
// outside 0 ... the most the routine accepts: the routine rejects such a
// call without writing, so a wild request allocates nothing.
size_t Bounded(int64_t wanted, int64_t most) { return wanted >= 0 && wanted <= most ? static_cast<size_t>(wanted) : 0; }

// Runs routine(in, out) on a real array, or on the real and the imaginary
// part of a complex one, into an output of out_size elements per part. The
// GIL is released around the work.
template <typename Routine>
py::array Per_Part(const py::object& x, const char* name, size_t out_size, const char* routine_name,
                   std::initializer_list<const char*> messages, Routine routine) {
    // The complex path keeps the two parts as separate runs of doubles, calls the routine once for
    // each, and joins the results at the end. Both calls get the same captured arguments, so a
    // routine passed here must not carry state from one call to the next: the imaginary part would
    // start where the real part ended.
    if (Is_Complex(x)) {
        const Iq_Input in(As_Complex(x, name), name);
        oskel::api::Real_Block out;
        // One allocation serves both parts: out_size doubles for the real results, followed
        // directly by out_size for the imaginary ones. With out_size 8, out_i covers elements 0 to
        // 7 and out_q 8 to 15.
        if (!out.Allocate(out_size, 2)) throw std::bad_alloc();
        double* const out_i = out.get();
        double* const out_q = out.get() + out_size;
        int32_t status = 0;
        {
            py::gil_scoped_release unlocked;
            status = routine(in.i(), out_i);
            // A failure on the real part skips the second run, so its status is the one that
            // reaches Check_Status and is not overwritten.
            if (status == 0) status = routine(in.q(), out_q);
        }
        // This stands after the inner braces on purpose: the GIL is held again there, which
        // raising a Python exception and building the result array both need.
        Check_Status(status, routine_name, messages);
        return Interleave(out_i, out_q, out_size);
    }
    const Real_Array r = As_Real(x, name);
    Real_Array out = New_Real(out_size);
    // The raw pointers are fetched while the GIL is still held, because the arrays are Python
    // objects. Inside the unlocked block the routine sees plain memory, and r and out stay alive
    // in this frame until it is done.
    const double* in = r.data();
    double* o = out.mutable_data();
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        status = routine(in, o);
    }
    Check_Status(status, routine_name, messages);
    return out;
}

// Turns a window argument into the library's number. Names match exactly, in lower case, and an
// unknown one raises here. An integer is converted but not range-checked, so callers must pass the
// result to a routine that rejects bad types, as Apply_Window_To and the window binding do through
// their status check.
int32_t Window_Type(const py::object& window) {
    if (py::isinstance<py::str>(window)) {
        const std::string name = window.cast<std::string>();
        if (name == "hamming") return oskel::api::WINDOW_HAMMING;
        if (name == "hann" || name == "hanning") return oskel::api::WINDOW_HANN;
        if (name == "blackman") return oskel::api::WINDOW_BLACKMAN;
        throw py::value_error("window must be \"hamming\", \"hann\" or \"blackman\", not \"" + name + "\"");
    }
    return Cast_Argument<int32_t>(window, "window must be a name or 0 ... 2");
}

// Turns a modulation argument into the library's index, accepting both word orders for the QAM
// names. A number passes through without a range check: the library routines report a bad one by
// status, and code that indexes a table with it must go through Bits_Of first.
int32_t Modulation_Index(const py::object& modulation) {
    if (py::isinstance<py::str>(modulation)) {
        // Built once, on the first call that passes a name, and only read afterwards. A new alias
        // needs just another entry here.
        static const std::map<std::string, int32_t> names = {
            {"bpsk", oskel::api::MOD_BPSK},     {"qpsk", oskel::api::MOD_QPSK},     {"qam16", oskel::api::MOD_QAM16},
            {"16qam", oskel::api::MOD_QAM16},   {"qam64", oskel::api::MOD_QAM64},   {"64qam", oskel::api::MOD_QAM64},
            {"qam256", oskel::api::MOD_QAM256}, {"256qam", oskel::api::MOD_QAM256}, {"bpsk_alt", oskel::api::MOD_BPSK_ALT},
        };
        const std::string name = modulation.cast<std::string>();
        const auto found = names.find(name);
        if (found == names.end()) {
            throw py::value_error(
                "modulation must be \"bpsk\", \"qpsk\", \"qam16\", \"qam64\", \"qam256\" or "
                "\"bpsk_alt\" (or 0 ... 5), not \"" +
                name + "\"");
        }
        return found->second;
    }
    return Cast_Argument<int32_t>(modulation, "modulation must be a name or 0 ... 5");
}

// Checks the index before it is used on the table, since 6 or -1 would read outside
// BITS_PER_SYMBOL. Pack_Bits needs this because it divides by the result before the library has
// had a chance to reject the modulation.
int32_t Bits_Of(int32_t modulation) {
    if (modulation < 0 || modulation >= oskel::api::MODULATION_COUNT) {
        throw py::value_error("modulation must be 0 ... 5 (bpsk, qpsk, qam16, qam64, qam256, bpsk_alt)");
    }
    return oskel::api::BITS_PER_SYMBOL[modulation];
}

// ---- designs and windows ----------------------------------------------------

using Design = int32_t (*)(int32_t, int32_t, double, double*);

// Shared path of the three pulse designs, which have the same signature. The value of most must
// equal the routine's own upper limit for taps. If it were smaller, a count the routine accepts
// would get an empty array and be written past its end; if larger, a rejected request would still
// allocate.
py::array Design_Taps(Design design, const char* routine, int64_t most, int32_t taps, int32_t sps, double parameter,
                      std::initializer_list<const char*> messages) {
    Real_Array out = New_Real(Bounded(taps, most));
    // The routine gets the caller's taps, not the bounded size, so that it can see and refuse a
    // bad count. For taps = 3000 with most = 2561 the array has 0 elements and the design is still
    // called with 3000.
    Check_Status(design(taps, sps, parameter, out.mutable_data()), routine, messages);
    return out;
}

py::array Apply_Window_To(const py::object& taps, const py::object& window) {
    // Resolved before the taps are converted, so a misspelt window name is reported first and
    // costs no array work.
    const int32_t type = Window_Type(window);
    const Real_Array in = As_Real(taps, "taps");
    const int32_t n = Count_Of(in, "taps");
    Real_Array out = New_Real(static_cast<size_t>(n));
    Check_Status(oskel::api::Apply_Window(n, type, in.data(), out.mutable_data()), "apply_window",
                 {"taps must hold 4 ... 2561 values", "window must be hamming (0), hann (1) or blackman (2)"});
    return out;
}

// ---- FFT --------------------------------------------------------------------

py::array Transform(const py::object& x, int32_t direction) {
    const Complex_Array c = As_Complex(x, "x");
    const int32_t n = Count_Of(c, "x");
    // The transform works in place, so it runs on these private copies of the two parts and the
    // caller's array keeps its values.
    std::vector<double> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
    int32_t status = 0;
    {
        // The order of these two guards matters. The GIL is given up before waiting for the mutex,
        // and since destructors run in reverse, the mutex is freed before the GIL is taken back.
        // The other way round, one thread could hold the mutex while waiting for the GIL and
        // another hold the GIL while waiting for the mutex, and both would hang.
        py::gil_scoped_release unlocked;
        Deinterleave(c.data(), static_cast<size_t>(n), re.data(), im.data());
        // The transform reaches the library's unguarded FFT table cache.
        std::lock_guard<std::mutex> state(Signal_State_Lock());
        status = oskel::api::Fft_Transform(n, re.data(), im.data(), direction);
    }
    Check_Status(status, direction == oskel::api::FFT_FORWARD ? "fft" : "ifft",
                 {"x must hold 4 ... 2097152 samples", "direction must be forward or inverse"});
    return Interleave(re.data(), im.data(), static_cast<size_t>(n));
}

// ---- PN sequences and mapping -----------------------------------------------

py::tuple Pn_Sequence(int32_t order, int32_t count, const py::object& state_arg) {
    // This lookup also validates order, so it has to precede the shift below, which needs an order
    // smaller than the width of an unsigned int. For order 7 the default register is (1 << 7) - 1
    // = 127, seven set bits.
    const oskel::api::Pn_Generator generate = oskel::api::Pn_Generator_Of(order);
    if (generate == nullptr) throw py::value_error("pn_sequence: order must be 7, 9, 11, 15, 19, 20 or 23");
    // By default the register starts with every bit set.
    int32_t state = state_arg.is_none() ? static_cast<int32_t>((1u << order) - 1u)
                                        : Cast_Argument<int32_t>(state_arg, "state must be a 32-bit integer");
    Int_Array bits = New_Int(Bounded(count, oskel::api::PN_MAX_COUNT));
    int32_t* b = bits.mutable_data();
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        // The generator advances the local copy of the register through the pointer. The caller's
        // own value is untouched, and the new one is handed back beside the bits; when the check
        // below raises, no state is returned.
        status = generate(count, &state, b);
    }
    Check_Status(status, "pn_sequence", {"count must lie between 6 and 8388608"});
    return py::make_tuple(std::move(bits), state);
}

py::array Pack_Bits(const py::object& bits_arg, const py::object& modulation_arg, const py::object& symbols_arg) {
    const int32_t modulation = Modulation_Index(modulation_arg);
    const Int_Array bits = As_Int(bits_arg, "bits");
    const int32_t bit_count = Count_Of(bits, "bits");
    // Without a symbol count the division rounds down and leftover bits are dropped: 50 bits at 4
    // bits per symbol give 12 symbols and leave 2 bits unused. An explicit count skips Bits_Of, so
    // a bad modulation is then reported through the routine's status instead.
    const int32_t symbols = symbols_arg.is_none()
                                ? bit_count / Bits_Of(modulation)
                                : Cast_Argument<int32_t>(symbols_arg, "symbol_count must be an integer");
    // The limit repeats the one in the message below, and the two must change together with the
    // routine's. A negative or larger count gives an empty array, and the routine is still told
    // the original count.
    Int_Array out = New_Int(Bounded(symbols, 1048576));
    Check_Status(oskel::api::Pack_Bits_To_Symbols(bit_count, bits.data(), modulation, symbols, out.mutable_data()),
                 "pack_bits",
                 {"the symbol count must lie between 6 and 1048576", "modulation must be 0 ... 5",
                  "bits holds fewer than symbol_count x bits-per-symbol bits"});
    return out;
}

py::array Gray_Map(const py::object& symbols_arg) {
    const Int_Array in = As_Int(symbols_arg, "symbols");
    const int32_t n = Count_Of(in, "symbols");
    Int_Array out = New_Int(static_cast<size_t>(n));
    Check_Status(oskel::api::Gray_Map_Symbols(n, in.data(), out.mutable_data()), "gray_map",
                 {"symbols must hold 6 ... 1048576 values", "a symbol lies outside 0 ... 255"});
    return out;
}

py::tuple Differential_Encode(const py::object& symbols_arg, const py::object& modulation_arg, int32_t previous) {
    const int32_t modulation = Modulation_Index(modulation_arg);
    const Int_Array in = As_Int(symbols_arg, "symbols");
    const int32_t n = Count_Of(in, "symbols");
    Int_Array out = New_Int(static_cast<size_t>(n));
    // previous is this function's own copy of the argument. The routine reads it as the symbol
    // before the first one and leaves the last encoded symbol in it, which is returned so that the
    // next block can go on from there.
    Check_Status(oskel::api::Differential_Encode_Symbols(n, modulation, &previous, in.data(), out.mutable_data()),
                 "differential_encode", {"symbols must hold 6 ... 1048576 values", "modulation must be 0 ... 5"});
    return py::make_tuple(std::move(out), previous);
}

py::array Map_Symbols(const py::object& symbols_arg, const py::object& modulation_arg, bool normalise) {
    const int32_t modulation = Modulation_Index(modulation_arg);
    const Int_Array symbols = As_Int(symbols_arg, "symbols");
    const int32_t n = Count_Of(symbols, "symbols");
    const size_t size = static_cast<size_t>(n);
    std::vector<int32_t> level_i(size), level_q(size);
    // Maps to integer levels, one array per axis, before any scaling. This check must come first,
    // because the Scale_Levels calls further down discard their result and rely on the count and
    // modulation having been accepted here.
    Check_Status(oskel::api::Map_Symbols_To_Levels(n, symbols.data(), modulation, level_i.data(), level_q.data()),
                 "map_symbols",
                 {"symbols must hold 6 ... 1048576 values", "modulation must be 0 ... 5",
                  "a symbol lies outside 0 ... 2^bits - 1 of the modulation"});
    std::vector<double> point_i(size), point_q(size);
    if (normalise) {
        // Checked above: the count and the index are in range.
        oskel::api::Scale_Levels(n, level_i.data(), modulation, point_i.data());
        oskel::api::Scale_Levels(n, level_q.data(), modulation, point_q.data());
    } else {
        // Without normalising, the integer levels are just converted to double, which holds each
        // int32 value exactly.
        std::copy(level_i.begin(), level_i.end(), point_i.begin());
        std::copy(level_q.begin(), level_q.end(), point_q.begin());
    }
    return Interleave(point_i.data(), point_q.data(), size);
}

// ---- noise and frequency offset ---------------------------------------------

py::tuple Gaussian_Noise(int32_t count, int32_t seed) {
    const size_t size = Bounded(count, 4194304);
    std::vector<double> i(size), q(size);
    int32_t status = 0;
    {
        // Same guard order as in Transform: GIL released first, mutex freed first. The lock is
        // held for the whole fill because the generator's state is shared, so two threads cannot
        // mix their draws within one call.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> state(Signal_State_Lock());
        status = oskel::api::Fill_Gaussian_Noise(count, &seed, i.data(), q.data());
    }
    Check_Status(status, "gaussian_noise", {"count must lie between 24 and 4194304"});
    // seed was updated in place by the routine and is returned so the caller can continue the
    // sequence instead of restarting it.
    return py::make_tuple(Interleave(i.data(), q.data(), size), seed);
}

py::array Scale_Noise(const py::object& signal_arg, const py::object& noise_arg, double ratio_db, double factor,
                      int32_t divisor) {
    const Iq_Input signal(signal_arg, "signal");
    const Iq_Input noise(noise_arg, "noise");
    // The routine takes a single count for both arrays, so it cannot notice a mismatch itself. A
    // shorter noise array would be read past its end.
    if (signal.size() != noise.size()) throw py::value_error("scale_noise: signal and noise differ in length");
    const int32_t n = Count_Of_Size(signal.size(), "signal");
    std::vector<double> i(signal.size()), q(signal.size());
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        status = oskel::api::Scale_Noise_To_Signal(n, signal.i(), signal.q(), noise.i(), noise.q(), ratio_db, factor,
                                              divisor, i.data(), q.data());
    }
    Check_Status(status, "scale_noise",
                 {"the arrays must hold 24 ... 4194304 samples", "ratio_db must lie between -3 and 80",
                  "factor must lie between 1 and 2", "divisor must lie between 1 and 8192", "the noise has no power"});
    return Interleave(i.data(), q.data(), signal.size());
}

py::object Frequency_Offset(const py::object& iq_arg, double freq, double fs, int32_t sign, double deviation,
                            const py::object& mod_freq_arg) {
    const Iq_Input iq(iq_arg, "iq");
    const int32_t n = Count_Of_Size(iq.size(), "iq");
    std::vector<double> i(iq.size()), q(iq.size());
    // The presence of mod_freq selects the routine. With None, the plain offset runs and deviation
    // has no effect, whatever its value. A mod_freq of 0 still counts as given, so it goes to the
    // FM routine and is refused there.
    const bool fm = !mod_freq_arg.is_none();
    const double mod_freq = fm ? Cast_Argument<double>(mod_freq_arg, "mod_freq must be a number of Hz") : 0.0;
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        status = fm ? oskel::api::Offset_Frequency_With_FM(n, iq.i(), iq.q(), freq, fs, sign, deviation, mod_freq, i.data(),
                                                      q.data())
                    : oskel::api::Offset_Frequency(n, iq.i(), iq.q(), freq, fs, sign, i.data(), q.data());
    }
    Check_Status(status, "frequency_offset",
                 {"iq must hold 24 ... 4194304 samples", "fs must lie above 0 and at most 2e8 Hz",
                  "sign must be +1 or -1", "mod_freq must not be 0"});
    // The result goes back through the input object because that knows which form the caller used,
    // a complex array, a pair or an (N, 2) array. The vectors are moved in, as they are not needed
    // here any more.
    return iq.Output(std::move(i), std::move(q));
}

// ---- continuous-phase modulation ---------------------------------------------

py::tuple Continuous_Phase(const py::object& symbols_arg, const py::object& pulse_arg, int32_t samples_per_symbol,
                           double modulation_index, double phase, int32_t start) {
    const Real_Array symbols = As_Real(symbols_arg, "symbols");
    const int32_t k = Count_Of(symbols, "symbols");
    // One function serves both modulators: a pulse selects Modulate_CPM, none selects
    // Modulate_CPFSK. Only the latter receives start, so a start passed along with a pulse has no
    // effect.
    const bool shaped = !pulse_arg.is_none();
    // Declared outside the if so that the converted array lives until the function returns; h
    // points into it while the modulator runs.
    Real_Array pulse;
    if (shaped) pulse = As_Real(pulse_arg, "pulse");
    const int32_t pulse_count = shaped ? Count_Of(pulse, "pulse") : 0;
    // The product is formed in 64 bits because samples_per_symbol has not been checked yet. With
    // 1048576 symbols and 4096 samples each it is 4294967296, too big for 32 bits; here it simply
    // exceeds the limit and the size becomes 0.
    const size_t size = Bounded(static_cast<int64_t>(k) * samples_per_symbol, 4194304);
    oskel::api::Real_Block out;
    if (!out.Allocate(size, 2)) throw std::bad_alloc();
    const double* x = symbols.data();
    const double* h = shaped ? pulse.data() : nullptr;
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        // Both routines read the starting phase through the pointer and leave the final one there.
        // The two halves of the block receive the in-phase and quadrature samples, the second
        // starting at offset size.
        status = shaped ? oskel::api::Modulate_CPM(k, x, &phase, pulse_count, h, samples_per_symbol, modulation_index,
                                              out.get(), out.get() + size)
                        : oskel::api::Modulate_CPFSK(k, x, &phase, start, samples_per_symbol, modulation_index, out.get(),
                                                out.get() + size);
    }
    // The two routines check different arguments, and the texts they share stand at different
    // positions, so the lists cannot be merged.
    if (shaped) {
        Check_Status(status, "cpm",
                     {"symbols must hold 6 ... 1048576 values", "samples_per_symbol must lie between 4 and 128",
                      "pulse must hold 4 ... 5121 taps, at most 2 len(symbols) x samples_per_symbol + 1",
                      "len(symbols) x samples_per_symbol must not exceed 4194304",
                      "modulation_index must lie between 0.1 and 2.0"});
    } else {
        Check_Status(status, "cpfsk",
                     {"symbols must hold 6 ... 1048576 values", "samples_per_symbol must lie between 4 and 128",
                      "len(symbols) x samples_per_symbol must not exceed 4194304",
                      "modulation_index must lie between 0.1 and 2.0",
                      "start must lie between 0 and 2 len(symbols) x samples_per_symbol - 1"});
    }
    return py::make_tuple(Interleave(out.get(), out.get() + size, size), phase);
}

// ---- OFDM -------------------------------------------------------------------

py::array Place_On_Bins(const py::object& values_arg, const py::object& indices_arg, int32_t subcarriers,
                        int32_t oversampling) {
    // Complex arrays and (i, q) tuples go to Iq_Input as they are. Anything else, such as a list
    // or a real array of pilots, is first made complex128 by numpy, so [1, -1] arrives as 1+0j and
    // -1+0j.
    const Iq_Input values(Is_Complex(values_arg) || py::isinstance<py::tuple>(values_arg)
                              ? values_arg
                              : py::object(py::module_::import("numpy").attr("asarray")(values_arg, "complex128")),
                          "values");
    const Int_Array indices = As_Int(indices_arg, "indices");
    // One count is passed for both arrays, so unequal lengths have to be caught here; otherwise
    // the routine would read past the end of the shorter one.
    if (static_cast<size_t>(indices.size()) != values.size()) {
        throw py::value_error("place_on_bins: values and indices differ in length");
    }
    const int32_t count = Count_Of_Size(values.size(), "values");
    const size_t bins = Bounded(static_cast<int64_t>(subcarriers) * oversampling, 1024 * 128);
    // Starting from zeros is what makes the bins that no index names come out as zero.
    std::vector<double> re(bins, 0.0), im(bins, 0.0);
    Check_Status(oskel::api::Place_On_Bins(count, values.i(), values.q(), indices.data(), subcarriers, oversampling,
                                      re.data(), im.data()),
                 "place_on_bins",
                 {"subcarriers must lie between 32 and 1024", "values must hold 1 ... subcarriers values",
                  "oversampling must lie between 4 and 128",
                  "an index lies outside -subcarriers x oversampling ... subcarriers x oversampling - 1"});
    return Interleave(re.data(), im.data(), bins);
}

}  // namespace

void Bind_Signal(py::module_& m) {
    m.doc() =
        "Baseband signal routines for building waveforms: pulse-shaping designs and windows, linear and "
        "cyclic filtering, interpolation, FFT, PN sequences, symbol mapping, continuous-phase modulation, noise, "
        "frequency offset and OFDM helpers.\n\nArrays are numpy arrays; complex samples are complex128 (other dtypes "
        "are converted), "
        "and routines of one real array also take a complex one, which they apply to its real and imaginary "
        "parts. A value outside a routine's range raises ValueError naming it.";

    // These numbers can be passed wherever a name is accepted, because Modulation_Index and
    // Window_Type let integers through.
    m.attr("BPSK") = oskel::api::MOD_BPSK;
    m.attr("QPSK") = oskel::api::MOD_QPSK;
    m.attr("QAM16") = oskel::api::MOD_QAM16;
    m.attr("QAM64") = oskel::api::MOD_QAM64;
    m.attr("QAM256") = oskel::api::MOD_QAM256;
    m.attr("BPSK_ALT") = oskel::api::MOD_BPSK_ALT;
    m.attr("HAMMING") = oskel::api::WINDOW_HAMMING;
    m.attr("HANN") = oskel::api::WINDOW_HANN;
    m.attr("BLACKMAN") = oskel::api::WINDOW_BLACKMAN;

    m.def(
        "raised_cosine",
        [](int32_t taps, int32_t samples_per_symbol, double rolloff) {
            return Design_Taps(oskel::api::Design_Raised_Cosine, "raised_cosine", 2561, taps, samples_per_symbol, rolloff,
                               {"taps must lie between 4 and 2561", "samples_per_symbol must not be 0",
                                "rolloff must lie between 0.01 and 0.99"});
        },
        py::arg("taps"), py::arg("samples_per_symbol"), py::arg("rolloff"),
        R"(Raised-cosine pulse: taps reals, peak 1 at the centre (not normalised).

taps: filter length, 4 ... 2561. samples_per_symbol: samples per symbol
period, not 0 (a negative value gives the taps of its magnitude).
rolloff: excess bandwidth alpha, 0.01 ... 0.99.)");
    m.def(
        "root_raised_cosine",
        [](int32_t taps, int32_t samples_per_symbol, double rolloff) {
            return Design_Taps(oskel::api::Design_Root_Raised_Cosine, "root_raised_cosine", 2561, taps, samples_per_symbol,
                               rolloff,
                               {"taps must lie between 4 and 2561", "samples_per_symbol must lie between 4 and 128",
                                "rolloff must lie between 0.01 and 0.99"});
        },
        py::arg("taps"), py::arg("samples_per_symbol"), py::arg("rolloff"),
        R"(Root-raised-cosine pulse: taps reals, not normalised.

taps: filter length, 4 ... 2561. samples_per_symbol: 4 ... 128.
rolloff: excess bandwidth alpha, 0.01 ... 0.99.)");
    m.def(
        "gaussian",
        [](int32_t taps, int32_t samples_per_symbol, double bt) {
            // The limits here are wider than for the other two designs. They fit the cpm binding,
            // which takes a pulse of up to 5121 taps and, for GMSK, one designed at 2 x
            // samples_per_symbol: its largest value of 128 gives 256 here.
            return Design_Taps(oskel::api::Design_Gaussian, "gaussian", 5121, taps, samples_per_symbol, bt,
                               {"taps must lie between 4 and 5121", "samples_per_symbol must lie between 4 and 256",
                                "bt must lie between 0.1 and 10"});
        },
        py::arg("taps"), py::arg("samples_per_symbol"), py::arg("bt"),
        R"(Gaussian pulse for a bandwidth-time product: taps reals.

taps: filter length, 4 ... 5121. samples_per_symbol: 4 ... 256.
bt: bandwidth-time product, 0.1 ... 10.)");
    // Divides by the sum of the taps, so a constant signal keeps its level through the filter. 1,
    // 2, 3, 2 sum to 8 and become 0.125, 0.25, 0.375, 0.25; taps such as 1, -1, 1, -1 sum to zero
    // and raise ValueError. The result is a new array.
    m.def(
        "normalise_taps",
        [](const py::object& taps) {
            const Real_Array in = As_Real(taps, "taps");
            const int32_t n = Count_Of(in, "taps");
            Real_Array out = New_Real(static_cast<size_t>(n));
            Check_Status(oskel::api::Normalise_Taps(n, in.data(), out.mutable_data()), "normalise_taps",
                         {"taps must hold 4 ... 5121 values", "the taps sum to zero or to a value that is not finite"});
            return out;
        },
        py::arg("taps"), "The taps scaled to unit sum (4 ... 5121 reals).");
    m.def("apply_window", &Apply_Window_To, py::arg("taps"), py::arg("window") = "hamming",
          R"(The taps multiplied by a symmetric window.

taps: 4 ... 2561 reals. window: "hamming", "hann" or "blackman" (or
HAMMING, HANN, BLACKMAN).)");
    m.def(
        "window",
        [](int32_t length, const py::object& kind) {
            const int32_t type = Window_Type(kind);
            // A window is obtained by applying it to a row of ones. When length is out of range
            // the row and the output are both empty, and Apply_Window still gets the original
            // length so that it can refuse it.
            const std::vector<double> ones(Bounded(length, 2561), 1.0);
            Real_Array out = New_Real(ones.size());
            Check_Status(oskel::api::Apply_Window(length, type, ones.data(), out.mutable_data()), "window",
                         {"length must lie between 4 and 2561", "kind must be hamming (0), hann (1) or blackman (2)"});
            return out;
        },
        py::arg("length"), py::arg("kind") = "hamming",
        R"(A symmetric window of length 4 ... 2561 reals: "hamming", "hann" or "blackman".)");

    m.def(
        "filter_linear",
        [](const py::object& x, const py::object& h_arg) {
            const Real_Array h = As_Real(h_arg, "h");
            const int32_t m_taps = Count_Of(h, "h");
            const int32_t n32 = Length_Of(x, "x");
            // A 64-bit copy for the size arithmetic, since the sum of two 32-bit lengths could
            // overflow. The routine itself takes the 32-bit n32.
            const int64_t n = n32;
            const double* taps = h.data();
            // 100 samples and 5 taps give 104 values. The upper limit n + m_taps always exceeds
            // the wanted size, so Bounded only matters for two empty inputs, where the size would
            // be -1 and becomes 0 before the routine reports the error. The lambda runs without
            // the GIL and therefore captures plain numbers and pointers, no Python objects.
            return Per_Part(
                x, "x", Bounded(n + m_taps - 1, n + m_taps), "filter_linear",
                {"x must hold at least one value", "h must hold at least one tap"},
                [&](const double* in, double* out) { return oskel::api::Convolve_Linear(n32, in, m_taps, taps, out); });
        },
        py::arg("x"), py::arg("h"),
        R"(Linear convolution y = x * h of len(x) + len(h) - 1 values.

x: real or complex samples; h: real taps, at least one.)");
    m.def(
        "filter_cyclic",
        [](const py::object& x, const py::object& h_arg) {
            const Real_Array h = As_Real(h_arg, "h");
            const int32_t m_taps = Count_Of(h, "h");
            const int32_t n = Length_Of(x, "x");
            const double* taps = h.data();
            // The output is as long as x however many taps there are, because the tail of the
            // convolution wraps round into the same period.
            return Per_Part(
                x, "x", static_cast<size_t>(n), "filter_cyclic",
                {"x must hold at least one value", "h must hold 1 ... 2 len(x) + 1 taps"},
                [&](const double* in, double* out) { return oskel::api::Filter_Cyclic(n, in, m_taps, taps, out); });
        },
        py::arg("x"), py::arg("h"),
        R"(Cyclic filtering of one period: len(x) values, the centre tap of h at zero delay.

x: real or complex samples, one period of a periodic signal.
h: real taps, 1 ... 2 len(x) + 1.)");
    m.def(
        "interpolate",
        [](const py::object& symbols, const py::object& h_arg, int32_t samples_per_symbol, bool hold) {
            const Real_Array h = As_Real(h_arg, "h");
            const int32_t m_taps = Count_Of(h, "h");
            const int32_t k = Length_Of(symbols, "symbols");
            const double* taps = h.data();
            // 1000 symbols at 8 samples each give 8000 values. 1048576 symbols at 8 would need
            // 8388608, above the limit, so nothing is allocated and the routine reports it. The
            // limit on h depends on the output too: 6 symbols at 4 samples allow at most 25 taps.
            return Per_Part(
                symbols, "symbols", Bounded(static_cast<int64_t>(k) * samples_per_symbol, 4194304), "interpolate",
                {"symbols must hold 6 ... 1048576 values", "samples_per_symbol must lie between 4 and 128",
                 "h must hold 4 ... 2561 taps, at most len(symbols) x samples_per_symbol + 1",
                 "len(symbols) x samples_per_symbol must not exceed 4194304", "hold must be 0 or 1"},
                [&](const double* in, double* out) {
                    return oskel::api::Interpolate_Symbols(k, in, m_taps, taps, samples_per_symbol, hold ? 1 : 0, out);
                });
        },
        py::arg("symbols"), py::arg("h"), py::arg("samples_per_symbol"), py::arg("hold") = false,
        R"(Cyclic interpolation: len(symbols) x samples_per_symbol values.

The symbols, spread samples_per_symbol apart, filtered cyclically by h.
symbols: 6 ... 1048576 real or complex values. h: 4 ... 2561 real taps.
samples_per_symbol: 4 ... 128; the output holds at most 4194304 values.
hold: first hold each symbol for one symbol period.)");

    // For n = 8, bin 6 stands for frequency -2. The factor 1/n is applied in ifft alone, so
    // ifft(fft(x)) returns x up to rounding.
    m.def(
        "fft", [](const py::object& x) { return Transform(x, oskel::api::FFT_FORWARD); }, py::arg("x"),
        R"(Forward DFT of 4 ... 2097152 complex samples, unscaled.

Bin k >= n/2 stands for the frequency k - n. Any length: mixed radix for
lengths of factors 2, 3 and 5, the chirp method for the rest.)");
    m.def(
        "ifft", [](const py::object& x) { return Transform(x, oskel::api::FFT_INVERSE); }, py::arg("x"),
        "Inverse DFT of 4 ... 2097152 complex samples, divided by n.");

    // The default is None and not a number because the all-ones register depends on order;
    // Pn_Sequence works it out.
    m.def("pn_sequence", &Pn_Sequence, py::arg("order"), py::arg("count"), py::arg("state") = py::none(),
          R"(Maximal-length PN bits: (bits, state).

order: register length 7, 9, 11, 15, 19, 20 or 23 (15 and 23 are
inverted). count: 6 ... 8388608 bits, each 0 or 1 (int32). state: the
register (bit 0 newest); all ones by default. Pass the returned state to
continue the sequence.)");
    // With 4 bits per symbol, the bits 1, 0, 1, 1 become 8 + 2 + 1 = 11.
    m.def("pack_bits", &Pack_Bits, py::arg("bits"), py::arg("modulation"), py::arg("symbol_count") = py::none(),
          R"(Bits (0/1 integers) packed into symbols, the first bit most significant.

modulation: "bpsk", "qpsk", "qam16", "qam64", "qam256", "bpsk_alt" or
0 ... 5. symbol_count: 6 ... 1048576, by default len(bits) // bits per
symbol.)");
    // This is the inverse Gray code: symbol 2 becomes 3, because the Gray code of 3 is 3 xor 1 =
    // 2, and symbol 3 becomes 2.
    m.def("gray_map", &Gray_Map, py::arg("symbols"),
          "Each symbol s (0 ... 255) replaced by the number whose binary-reflected Gray code is s; 6 ... 1048576 "
          "symbols.");
    // With qpsk and previous 0, the symbols 1, 2, 3, 0, 1, 1 become 1, 3, 2, 2, 3, 0, and 0 is
    // returned as the new previous.
    m.def("differential_encode", &Differential_Encode, py::arg("symbols"), py::arg("modulation"),
          py::arg("previous") = 0,
          R"(Differential encoding out[i] = (symbols[i] + out[i-1]) mod 2^bits: (symbols, previous).

Starts from previous; the returned previous continues the encoding.)");
    // For qam16 the levels on each axis are -3, -1, 1 and 3, whose mean square is 5, so a point
    // has average power 10. Normalising divides by the square root of 10, and level 3 becomes
    // about 0.949.
    m.def("map_symbols", &Map_Symbols, py::arg("symbols"), py::arg("modulation"), py::arg("normalise") = true,
          R"(Constellation points of the symbols as complex128.

symbols: 6 ... 1048576 values in 0 ... 2^bits - 1. normalise: scale to
unit average power (else the odd integer levels).)");
    m.def(
        "qam_map",
        [](const py::object& bits, const py::object& modulation, bool gray) {
            // The steps must run in this order, since the Gray step works on packed symbols. It
            // only permutes values within the same number of bits, so its output still passes the
            // range check in Map_Symbols. Leftover bits are dropped by the default symbol count.
            py::object symbols = Pack_Bits(bits, modulation, py::none());
            if (gray) symbols = Gray_Map(symbols);
            return Map_Symbols(symbols, modulation, true);
        },
        py::arg("bits"), py::arg("modulation"), py::arg("gray") = true,
        R"(Bits to unit-power constellation points: pack_bits, gray_map (when gray), map_symbols.)");

    // The default seed of -1 restarts the generator, so repeated calls that leave seed out return
    // the same noise. Independent blocks need the returned seed or different ones.
    m.def("gaussian_noise", &Gaussian_Noise, py::arg("count"), py::arg("seed") = -1,
          R"(Complex Gaussian noise, unit variance per component: (noise, seed).

count: 24 ... 4194304 samples. seed: 0 or below restarts the generator from
its magnitude (the same seed gives the same noise); pass the returned seed
to continue. The generator is shared by every call of this module.)");
    // At ratio_db 20 the noise RMS is a tenth of the signal's; with divisor 4 it drops to 0.025 of
    // it.
    m.def("scale_noise", &Scale_Noise, py::arg("signal"), py::arg("noise"), py::arg("ratio_db"),
          py::arg("factor") = 1.0, py::arg("divisor") = 1,
          R"(The noise scaled to ratio_db below the signal's RMS level, times factor / divisor.

signal, noise: 24 ... 4194304 complex samples (or (i, q) pairs) of equal
length. ratio_db: -3 ... 80 dB. factor: 1 ... 2. divisor: 1 ... 8192.)");
    // With fs 1000, freq 250 and sign +1, the phase turns by -90 degrees per sample, so a constant
    // 1 comes out as 1, -j, -1, j and so on.
    m.def("frequency_offset", &Frequency_Offset, py::arg("iq"), py::arg("freq"), py::arg("fs"), py::arg("sign") = 1,
          py::arg("deviation") = 0.0, py::arg("mod_freq") = py::none(),
          R"(The samples times exp(-j sign 2 pi freq k / fs).

iq: 24 ... 4194304 complex samples, an (i, q) pair or reals of shape (N, 2)
(returned in the same form). freq: Hz. fs: sampling frequency, above 0, at
most 2e8 Hz. sign: +1 moves the spectrum down by freq, -1 up. With mod_freq
(Hz, not 0) the frequency also swings sinusoidally by +-deviation Hz.)");

    // start counts at twice the output rate. 6 symbols at 4 samples give 24 output samples and 48
    // internal ones, so start may be 0 to 47, and start 8 leaves the first 4 output samples
    // unmodulated.
    m.def(
        "cpfsk",
        [](const py::object& symbols, int32_t samples_per_symbol, double modulation_index, double phase,
           int32_t start) {
            return Continuous_Phase(symbols, py::none(), samples_per_symbol, modulation_index, phase, start);
        },
        py::arg("symbols"), py::arg("samples_per_symbol"), py::arg("modulation_index"), py::arg("phase") = 0.0,
        py::arg("start") = 0,
        R"(Continuous-phase FSK: (len(symbols) x samples_per_symbol unit-magnitude complex samples, phase).

symbols: 6 ... 1048576 frequency levels (reals, e.g. -3, -1, 1, 3).
samples_per_symbol: 4 ... 128; the output holds at most 4194304 samples.
modulation_index: h, 0.1 ... 2.0. phase: the starting phase in radians;
the returned phase continues the signal in the next call. start: the
internal sample (2 per output sample) where the phase starts to advance,
0 ... 2 len(symbols) x samples_per_symbol - 1; before it the signal is the
unmodulated carrier.)");
    // The pulse may span at most the internal length of the signal plus one tap: 6 symbols at 4
    // samples allow 2 x 24 + 1 = 49 taps. The 0 passed for start merely fills the parameter.
    m.def(
        "cpm",
        [](const py::object& symbols, const py::object& pulse, int32_t samples_per_symbol, double modulation_index,
           double phase) { return Continuous_Phase(symbols, pulse, samples_per_symbol, modulation_index, phase, 0); },
        py::arg("symbols"), py::arg("pulse"), py::arg("samples_per_symbol"), py::arg("modulation_index"),
        py::arg("phase") = 0.0,
        R"(Continuous-phase modulation with a shaped frequency pulse: (samples, phase).

The frequency pulse is the rectangle of one symbol convolved with pulse
(for GMSK a gaussian(...) design at 2 x samples_per_symbol). symbols: 6 ...
1048576 reals. pulse: 4 ... 5121 taps. samples_per_symbol: 4 ... 128.
modulation_index: 0.1 ... 2.0. phase: starting phase in radians; the
returned phase continues the signal in the next call.)");

    // With 64 subcarriers and oversampling 4 there are 256 bins, and index -1 lands in bin 255, so
    // negative frequencies can be given directly in the bin order of ifft.
    m.def(
        "place_on_bins", &Place_On_Bins, py::arg("values"), py::arg("indices"), py::arg("subcarriers"),
        py::arg("oversampling"),
        R"(An oversampled spectrum of subcarriers x oversampling complex bins holding values at indices, zero elsewhere.

values: 1 ... subcarriers complex values. indices: bin k >= 0 is bin k,
k < 0 is bin subcarriers x oversampling + k. subcarriers: 32 ... 1024.
oversampling: 4 ... 128.)");
    m.def(
        "add_cyclic_prefix",
        [](const py::object& block, int32_t prefix_length) {
            const int32_t n = Length_Of(block, "block");
            // A block of 128 with prefix 32 gives 160 samples, the first 32 being samples 96 to
            // 127 of the block. A prefix longer than the block counts as 0 in the size, while the
            // routine gets the real number and refuses it.
            return Per_Part(
                block, "block", static_cast<size_t>(n) + Bounded(prefix_length, n), "add_cyclic_prefix",
                {"block must hold at least 128 samples", "prefix_length must lie between 32 and len(block)"},
                [&](const double* in, double* out) { return oskel::api::Add_Cyclic_Prefix(n, prefix_length, in, out); });
        },
        py::arg("block"), py::arg("prefix_length"),
        R"(The last prefix_length samples of the block, then the block.

block: at least 128 real or complex samples. prefix_length: 32 ... len(block).)");
    // The halving rounds down: ramp_length 17 tapers 8 samples at each end. The upper limit keeps
    // the two tapers apart; for a block of 128 the longest ramp, 127, tapers 63 at each end and
    // leaves 2 samples untouched.
    m.def(
        "window_edges",
        [](const py::object& block, int32_t ramp_length) {
            const int32_t n = Length_Of(block, "block");
            return Per_Part(
                block, "block", static_cast<size_t>(n), "window_edges",
                {"block must hold at least 128 samples", "ramp_length must lie between 1 and len(block) - 1"},
                [&](const double* in, double* out) { return oskel::api::Window_Block_Edges(n, ramp_length, in, out); });
        },
        py::arg("block"), py::arg("ramp_length"),
        R"(The block with its outer ramp_length // 2 samples at each end tapered by sin^2.

block: at least 128 real or complex samples. ramp_length: 1 ... len(block) - 1.)");
}

}  // namespace oskel_python
