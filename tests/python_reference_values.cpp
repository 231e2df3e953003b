// Prints the results of a fixed set of signal library calls, one line per
// result ("name v0 v1 ..."; reals as exact hexadecimal floats), for the
// Python tests to hold the module's results against bit for bit. The
// inputs are built from integers, so Python can build the same arrays.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "signal_library/cpm_modulation.h"
#include "signal_library/fft.h"
#include "signal_library/fir_filtering.h"
#include "signal_library/frequency_offset.h"
#include "signal_library/gaussian_noise.h"
#include "signal_library/ofdm_helpers.h"
#include "signal_library/pn_sequences.h"
#include "signal_library/pulse_shaping.h"
#include "signal_library/symbol_mapping.h"

namespace {

using Reals = std::vector<double>;
using Ints = std::vector<int32_t>;

// Counts failed calls over the whole run; main turns it into the exit status.
int failures = 0;

// Reports to stderr, so stdout holds nothing but result lines, and returns instead of stopping, so
// one run shows every failing call.
void Check(int32_t status, const char* what) {
    if (status != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", what, status);
        ++failures;
    }
}

// %a writes the exact binary value, so reading the text back gives the same double bit for bit; a
// decimal format with too few digits would not.
void Print(const char* name, const Reals& v) {
    std::printf("%s", name);
    for (double x : v) std::printf(" %a", x);
    std::printf("\n");
}

void Print(const char* name, const Ints& v) {
    std::printf("%s", name);
    for (int32_t x : v) std::printf(" %d", x);
    std::printf("\n");
}

// The same formulas as the tests' inputs: exact in binary64.
Reals Test_Real(int32_t n) {
    Reals v(static_cast<size_t>(n));
    // The remainder runs from 0 to 16, so values lie in -1 to 1 in steps of 1/8; k = 1 gives (3 -
    // 8) / 8 = -0.625. Division by a power of two is what keeps them exact.
    for (int32_t k = 0; k < n; ++k) v[k] = ((k * 37) % 17 - 8) / 8.0;
    return v;
}

Reals Test_Imag(int32_t n) {
    Reals v(static_cast<size_t>(n));
    // Values lie in -1.5 to 1.5 in steps of 1/4; k = 1 gives (11 - 6) / 4 = 1.25.
    for (int32_t k = 0; k < n; ++k) v[k] = ((k * 11) % 13 - 6) / 4.0;
    return v;
}

}  // namespace

int main() {
    using namespace oskel;
    // Each vector's size must match the tap count passed below, since the calls get bare pointers.
    // The rrc taps are also the input to the window, the normalisation and the filter calls that
    // follow.
    Reals rrc(33), rc(41), gauss(25), hann(33), norm(33);
    Check(Design_Root_Raised_Cosine(33, 4, 0.25, rrc.data()), "rrc");
    Check(Design_Raised_Cosine(41, 8, 0.5, rc.data()), "rc");
    Check(Design_Gaussian(25, 8, 0.3, gauss.data()), "gaussian");
    Check(Apply_Window(33, WINDOW_HANN, rrc.data(), hann.data()), "window");
    Check(Normalise_Taps(33, rrc.data(), norm.data()), "normalise");
    Print("root_raised_cosine", rrc);
    Print("raised_cosine", rc);
    Print("gaussian", gauss);
    Print("apply_window", hann);
    Print("normalise_taps", norm);

    // Shared inputs for the later calls, which read only leading parts; the longest read is the
    // 128 samples of the cyclic prefix call.
    const Reals x = Test_Real(256), y = Test_Imag(256);
    // A full linear convolution of 64 samples with 33 taps has 64 + 33 - 1 = 96 outputs, while the
    // cyclic one keeps 64. Interpolation gives 4 outputs for each of 16 symbols.
    Reals cyclic(64), linear(64 + 33 - 1), interp(16 * 4), held(16 * 4);
    Check(Filter_Cyclic(64, x.data(), 33, rrc.data(), cyclic.data()), "cyclic");
    Check(Convolve_Linear(64, x.data(), 33, rrc.data(), linear.data()), "linear");
    Check(Interpolate_Symbols(16, x.data(), 33, rrc.data(), 4, 0, interp.data()), "interpolate");
    Check(Interpolate_Symbols(16, x.data(), 33, rrc.data(), 4, 1, held.data()), "interpolate hold");
    Print("filter_cyclic", cyclic);
    Print("filter_linear", linear);
    Print("interpolate", interp);
    Print("interpolate_hold", held);

    // The transform works in place, so it gets copies and x and y stay intact for the calls below.
    // Length 48 is not a power of two, 64 is.
    Reals re48(x.begin(), x.begin() + 48), im48(y.begin(), y.begin() + 48);
    Reals re64(x.begin(), x.begin() + 64), im64(y.begin(), y.begin() + 64);
    Check(Fft_Transform(48, re48.data(), im48.data(), FFT_FORWARD), "fft 48");
    Check(Fft_Transform(64, re64.data(), im64.data(), FFT_INVERSE), "ifft 64");
    Print("fft48_re", re48);
    Print("fft48_im", im48);
    Print("ifft64_re", re64);
    Print("ifft64_im", im64);

    Ints pn(100);
    // The generator takes its state by address, so the value left after 100 bits is printed too.
    int32_t state = 0x1FF;
    Check(Generate_Pn9(100, &state, pn.data()), "pn9");
    Print("pn9", pn);
    Print("pn9_state", Ints{state});

    // QAM16 carries 4 bits a symbol, so 96 bits fill exactly 24 symbols. Each step feeds the next:
    // bits, symbols, Gray-mapped symbols, integer levels, then scaled points.
    Ints bits(96), symbols(24), gray(24), level_i(24), level_q(24);
    int32_t state23 = 0x7FFFFF;
    Check(Generate_Pn23(96, &state23, bits.data()), "pn23");
    Check(Pack_Bits_To_Symbols(96, bits.data(), MOD_QAM16, 24, symbols.data()), "pack");
    Check(Gray_Map_Symbols(24, symbols.data(), gray.data()), "gray");
    Check(Map_Symbols_To_Levels(24, gray.data(), MOD_QAM16, level_i.data(), level_q.data()), "levels");
    Reals point_i(24), point_q(24);
    Check(Scale_Levels(24, level_i.data(), MOD_QAM16, point_i.data()), "scale i");
    Check(Scale_Levels(24, level_q.data(), MOD_QAM16, point_q.data()), "scale q");
    Print("pn23_bits", bits);
    Print("qam16_re", point_i);
    Print("qam16_im", point_q);

    Reals noise_i(24), noise_q(24);
    int32_t seed = -7;
    Check(Fill_Gaussian_Noise(24, &seed, noise_i.data(), noise_q.data()), "noise");
    Print("noise_re", noise_i);
    Print("noise_im", noise_q);
    Print("noise_seed", Ints{seed});
    Reals scaled_i(24), scaled_q(24);
    // Takes the noise filled just above, so a change to the seed or to that call alters these
    // lines as well.
    Check(Scale_Noise_To_Signal(24, x.data(), y.data(), noise_i.data(), noise_q.data(), 10.0, 1.5, 2, scaled_i.data(),
                                scaled_q.data()),
          "scale noise");
    Print("scale_noise_re", scaled_i);
    Print("scale_noise_im", scaled_q);

    Reals off_i(64), off_q(64), fm_i(64), fm_q(64);
    Check(Offset_Frequency(64, x.data(), y.data(), 1.5e6, 61.44e6, 1, off_i.data(), off_q.data()), "offset");
    Check(Offset_Frequency_With_FM(64, x.data(), y.data(), 1e6, 61.44e6, -1, 2e5, 3e4, fm_i.data(), fm_q.data()),
          "offset fm");
    Print("offset_re", off_i);
    Print("offset_im", off_q);
    Print("offset_fm_re", fm_i);
    Print("offset_fm_im", fm_q);

    // Frequency levels -3, -1, 1, 3.
    Reals levels(16);
    // The remainders repeat as 0, 3, 2, 1, so the levels run -3, 3, 1, -1 and each occurs four
    // times.
    for (int32_t k = 0; k < 16; ++k) levels[k] = 2.0 * ((k * 7) % 4) - 3.0;
    Reals fsk_i(16 * 8), fsk_q(16 * 8), cpm_i(16 * 8), cpm_q(16 * 8), gmsk_pulse(33);
    // Passed by address and printed after the calls, so the final phases are compared along with
    // the samples; CPFSK starts from a nonzero phase.
    double fsk_phase = 0.25, cpm_phase = 0.0;
    Check(Modulate_CPFSK(16, levels.data(), &fsk_phase, 3, 8, 0.5, fsk_i.data(), fsk_q.data()), "cpfsk");
    // Must come before Modulate_CPM, which reads these 33 taps as its pulse.
    Check(Design_Gaussian(33, 16, 0.3, gmsk_pulse.data()), "gmsk pulse");
    Check(Modulate_CPM(16, levels.data(), &cpm_phase, 33, gmsk_pulse.data(), 8, 0.5, cpm_i.data(), cpm_q.data()),
          "cpm");
    Print("cpfsk_re", fsk_i);
    Print("cpfsk_im", fsk_q);
    Print("cpfsk_phase", Reals{fsk_phase});
    Print("cpm_re", cpm_i);
    Print("cpm_im", cpm_q);
    Print("cpm_phase", Reals{cpm_phase});

    // 128 samples plus a prefix of 32 make the 160 that the edge window then reads from prefixed.
    Reals prefixed(128 + 32), windowed(160);
    Check(Add_Cyclic_Prefix(128, 32, x.data(), prefixed.data()), "prefix");
    Check(Window_Block_Edges(160, 32, prefixed.data(), windowed.data()), "window edges");
    Print("cyclic_prefix", prefixed);
    Print("window_edges", windowed);

    // Result lines are printed even after a failed call, so a caller must look at the exit status
    // before relying on them.
    return failures == 0 ? 0 : 1;
}
