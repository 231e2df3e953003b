// The report page and its plots: well-formed SVG with what a reader needs
// on it, and the page as a real browser renders it.
#include "tools/report.h"

#include <expat.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>

#include "oskel/waveform_io.hpp"
#include "tests/test_support.h"
#include "tools/clip_quality.h"
#include "tools/plots.h"
#include "tools/sweep.h"

namespace oskel_cli {
namespace {

using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each match, so overlapping occurrences count too. The
// tests rely on it for numbers of SVG elements, JSON keys and lines of text.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Feeds the whole text to expat as one final chunk. The last argument, 1, says that no more input
// follows, so a document cut off in the middle, with elements still open, is an error and not
// merely incomplete.
bool Well_Formed_Xml(const std::string& text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// A multi-tone band signal clipped at 1.5 times its RMS: figures with
// every part present.
struct Fixture {
    std::vector<double> in_i, in_q, out_i, out_q;
    oskel::api::Quality quality;
    // Centre and width in Hz: the first channel spans -4 to 0 MHz, the second 2 to 4 MHz. The
    // default initialiser runs before the constructor body, which already needs the channels for
    // the measurement.
    std::vector<oskel::api::Channel> channels{{-2e6, 4e6}, {3e6, 2e6}};
    Fixture() {
        const size_t n = 16384;
        const double fs = 15.36e6;
        // The fixed seed gives the same tone phases on each run, so the figures compared in the
        // tests do not vary between runs.
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
        in_i.assign(n, 0.0);
        in_q.assign(n, 0.0);
        // The two loops below add 39 tones from -3.84375 to -0.28125 MHz and 19 tones from 2.15625
        // to 3.84375 MHz, 58 in all. One grid step is 100 cycles in the 16384 samples, so each
        // tone completes a whole number of cycles and the record has no jump where its end meets
        // its start.
        std::vector<double> tones;
        // On the grid fs / n x 100 (93.75 kHz), inside the two channels.
        for (int b = -41; b <= -3; ++b) tones.push_back(b * 93750.0);
        for (int b = 23; b <= 41; ++b) tones.push_back(b * 93750.0);
        for (double f : tones) {
            // One random phase per tone, drawn outside the sample loop: the phase has to stay
            // constant along the record for the tone to remain a single spectral line.
            const double p = phase(rng);
            for (size_t k = 0; k < n; ++k) {
                const double a = 2 * std::numbers::pi * f * static_cast<double>(k) / fs + p;
                in_i[k] += std::cos(a);
                in_q[k] += std::sin(a);
            }
        }
        out_i = in_i;
        out_q = in_q;
        // Each tone is a complex exponential of magnitude 1, and tones on this grid are orthogonal
        // over the record, so the mean power equals the number of tones. With 58 tones the RMS is
        // about 7.62 and the limit about 11.42. The factor 1.5 is 3.52 dB, which is the 3.5 dB
        // quoted in kSettings.
        const double limit = 1.5 * std::sqrt(static_cast<double>(tones.size()));
        for (size_t k = 0; k < n; ++k) {
            const double m = std::hypot(out_i[k], out_q[k]);
            // Both parts are scaled by the same factor, so the envelope comes down to the limit
            // while the phase of the sample is kept. Samples at or under the limit stay bit for
            // bit equal to the input.
            if (m > limit) {
                out_i[k] *= limit / m;
                out_q[k] *= limit / m;
            }
        }
        oskel::api::Quality_Options options;
        options.sampling_freq = fs;
        options.channels = channels;
        // The returned error converts to true when something failed, hence EXPECT_FALSE for
        // success. An ASSERT macro cannot be used here, because it returns from the enclosing
        // function and GoogleTest does not allow that in a constructor.
        EXPECT_FALSE(oskel::api::Measure_Quality(in_i, in_q, out_i, out_q, options, &quality));
    }
};

// Name and value pairs that are printed as they stand; the CCDF test looks for the first one in
// the form "method: clip at 3.5 dB over the RMS".
const Settings_Table kSettings{{"method", "clip at 3.5 dB over the RMS"}, {"channels", "2"}};

TEST(ReportPlots, CcdfAndSpectrumCarryTheirCurvesAndFigures) {
    const Fixture f;
    const std::string ccdf = Quality_Ccdf_Svg(f.quality, kSettings);
    const std::string spectrum = Quality_Spectrum_Svg(f.quality, f.channels);
    for (const std::string* svg : {&ccdf, &spectrum}) {
        EXPECT_TRUE(Well_Formed_Xml(*svg));
        // A figure that is not finite would be printed as nan or inf. The document would still be
        // well-formed XML, so the parser check above cannot catch it. The search covers labels as
        // well as coordinates, so no wording on these plots may contain either string.
        EXPECT_FALSE(Contains(*svg, "nan"));
        EXPECT_FALSE(Contains(*svg, "inf"));
    }
    // Input, output and the e^-x reference; the PAPR figures and settings on the plot.
    EXPECT_EQ(Count(ccdf, "<polyline"), 3);
    EXPECT_TRUE(Contains(ccdf, "complex Gaussian"));
    // The arrow is looked for in its escaped form, since ">" in a label is written as "&gt;" in
    // the SVG text. Fixed with two decimals builds the expected numbers, so the check follows the
    // measured values and holds no constants of its own.
    EXPECT_TRUE(Contains(ccdf, "PAPR " + Fixed(f.quality.input.papr.complex_envelope, 2) + " -&gt; " +
                                   Fixed(f.quality.output.papr.complex_envelope, 2) + " dB"));
    EXPECT_TRUE(Contains(ccdf, "method: clip at 3.5 dB over the RMS"));
    EXPECT_EQ(Count(spectrum, "<polyline"), 2);
    EXPECT_TRUE(Contains(spectrum, "channel 1"));
    EXPECT_TRUE(Contains(spectrum, "channel 2"));
    EXPECT_TRUE(Contains(spectrum, "frequency (MHz)"));

    // Three points with a text label for each. The second series has an empty label list, which
    // has to be accepted as well: its points are still drawn, which is why six circles are
    // expected below.
    Tradeoff_Series single{"single pass", {1.0, 2.5, 4.0}, {9.0, 7.5, 6.2}, {"0.90", "0.80", "0.70"}};
    Tradeoff_Series iterative{"iterative", {0.8, 2.0, 3.5}, {8.0, 6.0, 5.1}, {}};
    const std::string tradeoff = Tradeoff_Svg("PAPR against EVM", {single, iterative}, {"input PAPR 10.2 dB"});
    EXPECT_TRUE(Well_Formed_Xml(tradeoff));
    EXPECT_EQ(Count(tradeoff, "<circle"), 6);
    // The label of the middle point of the first series; none of the coordinates passed in is
    // 0.80, so the text has to come from the label list.
    EXPECT_TRUE(Contains(tradeoff, "0.80"));
}

TEST(ReportPlots, NumbersAreWrittenWithAPointUnderAnyLocale) {
    // Has to stay alive for the whole test, and to exist before the first number is formatted, so
    // that all the calls below run under it.
    const oskel_test::Comma_Locale comma;
    EXPECT_EQ(Fixed(-1.25, 1), "-1.2");  // round half to even on the exact binary value
    EXPECT_EQ(Fixed(3.14159, 3), "3.142");
    // Rounding alone would leave "-0.00"; the sign is dropped when nothing but zeros remains.
    EXPECT_EQ(Fixed(-0.0001, 2), "0.00");
    // A value that is not a number becomes a dash, the same mark that the text report shows for a
    // figure that is absent.
    EXPECT_EQ(Fixed(NAN, 2), "-");
    const Fixture f;
    EXPECT_TRUE(Contains(Quality_Text(f.quality), Fixed(f.quality.output.papr.complex_envelope, 2)));
    // A number such as 10.0 written with a decimal comma would be "10,0", which contains the text
    // searched for.
    EXPECT_FALSE(Contains(Quality_Ccdf_Svg(f.quality, kSettings), "0,0"));
}

TEST(ReportText, LeakageBelowTheFloorIsShownAsSuchAndChannelsAreLabelled) {
    // Filled by hand instead of measured, so that each leakage figure sits exactly on the side of
    // the -150 dBc floor that the case needs.
    oskel::api::Quality q;
    oskel::api::Channel_Figures cf;
    cf.channel = {-10e6, 20e6};
    cf.evm_percent = 5.921;
    cf.flatness_db = 0.25;
    // Numerical noise, the quoted floor of nothing at all, just above the floor, a real figure.
    const std::optional<double> in[4] = {-231.4, -300.0, -149.96, -45.0};
    // The pairs are read by index. -150.04 would also round to -150.0, yet it lies below the floor
    // and must be shown as "below -150": the comparison has to use the exact value, not the
    // rounded one. The last entry has no value at all, and must come out as a dash.
    const std::optional<double> out[4] = {-150.04, -300.0, -150.0, std::nullopt};
    for (int a = 0; a < 4; ++a) {
        cf.adjacent[a].input_dbc = in[a];
        cf.adjacent[a].output_dbc = out[a];
    }
    // Two copies of the same figures. The second then gets its own centre and loses its EVM, so
    // the text must show one channel with an EVM and one with a dash, while the leakage figures
    // are the same in both.
    q.channels = {cf, cf};
    q.channels[1].channel = {10e6, 20e6};
    q.channels[1].evm_percent.reset();
    const std::string text = Quality_Text(q);
    EXPECT_TRUE(Contains(text, "2nd below below -150 -> below -150")) << text;
    EXPECT_TRUE(Contains(text, "1st below below -150 -> below -150")) << text;
    // -149.96 rounds to -150.0 but is not below the floor; -150.0 is the floor itself.
    EXPECT_TRUE(Contains(text, "1st above -150.0 -> -150.0")) << text;
    // A missing output figure does not hide the input figure: -45.0 is still shown, with a dash
    // after the arrow.
    EXPECT_TRUE(Contains(text, "2nd above -45.0 -> -")) << text;
    EXPECT_FALSE(Contains(text, "-300")) << text;
    EXPECT_FALSE(Contains(text, "-231")) << text;
    // Channels are numbered from 1 in the order of the vector. The newline in the expected text
    // makes sure that nothing follows the width on that line.
    EXPECT_TRUE(Contains(text, "channel 1: centre -10.000 MHz, width 20.000 MHz\n")) << text;
    EXPECT_TRUE(Contains(text, "channel 2: centre 10.000 MHz, width 20.000 MHz\n")) << text;
    EXPECT_TRUE(Contains(text, "EVM 5.921 %, flatness 0.25 dB")) << text;
    EXPECT_TRUE(Contains(text, "EVM -, flatness 0.25 dB")) << text;
    // Empty settings and no iteration rows are valid input for the page.
    const std::string page = Report_Html("t", {}, q, {{-10e6, 20e6}, {10e6, 20e6}}, {});
    EXPECT_FALSE(Contains(page, "-300")) << "the page uses the same floor";
    EXPECT_TRUE(Contains(page, "below -150"));
}

// ---- the sweep --------------------------------------------------------------

TEST(Sweep, RangesAndChannelsAsTyped) {
    // The end of the range belongs to it when a step lands there: 0.7:1.0:0.05 gives seven values,
    // with 1.0 last in spite of binary rounding. A step that jumps over the end gives the start
    // alone, as in 0.7:0.8:0.3. Rejected are a descending range, a zero step, a missing part,
    // letters, empty text, a range of 100001 values and numbers with a decimal comma.
    struct Case {
        const char* text;
        std::vector<double> values;  // empty: rejected
    } cases[] = {
        {"0.7:1.0:0.05", {0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0}},
        {"0.8", {0.8}},
        {"3:4:0.5", {3.0, 3.5, 4.0}},
        {"0.7:0.8:0.3", {0.7}},
        {"1:0.7:0.1", {}},
        {"0.7:1.0:0", {}},
        {"0.7:1.0", {}},
        {"a:b:c", {}},
        {"0,7:1,0:0,05", {}},
        {"0:100000:1", {}},
        {"", {}},
    };
    // Under this locale the C library functions that read numbers may take "0,7" as a number. The
    // parser must refuse it and still read "0.7".
    const oskel_test::Comma_Locale comma;
    for (const Case& c : cases) {
        std::vector<double> values;
        std::string error;
        const bool ok = Parse_Range(c.text, &values, &error);
        // An empty list of expected values stands for rejection, so the parser may never succeed
        // with an empty result. A rejection must also leave a message for the user.
        EXPECT_EQ(ok, !c.values.empty()) << c.text;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        // ASSERT and not EXPECT: the loop below indexes both vectors with one counter and would
        // run past the end of the shorter one.
        ASSERT_EQ(values.size(), c.values.size()) << c.text;
        for (size_t k = 0; k < values.size(); ++k) EXPECT_NEAR(values[k], c.values[k], 1e-12) << c.text;
    }
    oskel::api::Channel ch;
    std::string error;
    EXPECT_TRUE(Parse_Channel("-1.5e6:2e6", &ch, &error));
    EXPECT_EQ(ch.centre, -1.5e6);
    EXPECT_EQ(ch.width, 2e6);
    // In turn: no width, a zero width, a negative width, a centre that is no number, and a third
    // part.
    for (const char* bad : {"10", "0:0", "0:-1", "x:1e6", "0:1e6:2"})
        EXPECT_FALSE(Parse_Channel(bad, &ch, &error)) << bad;
}

TEST(Sweep, OneRowPerSettingForBothMethods) {
    const Fixture f;
    Sweep_Request request;
    request.sampling_freq = 15.36e6;
    request.channels = f.channels;
    // Three ratios with two methods make six rows: rows 0 to 2 are the single pass and rows 3 to 5
    // the iterative one, each group in the order of the ratios. The index arithmetic below depends
    // on that order.
    request.ratios = {0.8, 0.9, 1.0};
    request.iterations = 4;
    Sweep_Result result;
    ASSERT_FALSE(Run_Sweep(f.in_i, f.in_q, request, &result));
    ASSERT_EQ(result.rows.size(), 6u);
    const double input_papr = result.input.papr.complex_envelope;
    // The sweep measures the same input samples as the fixture did, so both must arrive at the
    // same PAPR.
    EXPECT_NEAR(input_papr, f.quality.input.papr.complex_envelope, 1e-12);
    for (size_t k = 0; k < 6; ++k) {
        const Sweep_Row& row = result.rows[k];
        EXPECT_EQ(row.method, k < 3 ? "single" : "iterative");
        EXPECT_EQ(row.ratio, request.ratios[k % 3]);
        EXPECT_TRUE(row.error.empty()) << row.error;
        // Clipping must not raise the PAPR above that of the input. The 1e-9 dB leaves room for
        // rounding in the row at ratio 1.0, where the two are nearly equal.
        EXPECT_LE(row.papr_db, input_papr + 1e-9);
        if (row.method == "iterative") {
            // Clipped where the ratio would clip: ratio x the peak envelope.
            EXPECT_NEAR(row.level_db, input_papr + 20 * std::log10(row.ratio), 1e-9);
        }
    }
    // At ratio 1.0 the iterative reducer clips nothing, and the input lies in its channels.
    EXPECT_NEAR(result.rows[5].papr_db, input_papr, 1e-6);
    // With nothing clipped and all the tones inside the channels, keeping only the channels must
    // give back the input, so the error is rounding noise.
    EXPECT_LT(result.rows[5].evm_percent, 1e-6);
    // Row 3 has ratio 0.8 and row 4 has 0.9, that is clip levels about 1.94 dB and 0.92 dB under
    // the input PAPR. The deeper clipping must give the lower PAPR and pay for it with the higher
    // EVM.
    EXPECT_LT(result.rows[3].papr_db, result.rows[4].papr_db);
    EXPECT_GT(result.rows[3].evm_percent, result.rows[4].evm_percent);

    const std::string csv = Sweep_Csv(result);
    // One header line and six rows, each ended by a newline.
    EXPECT_EQ(Count(csv, "\n"), 7);
    EXPECT_TRUE(Contains(csv, "method,ratio,level_db,papr_db,papr_1e-4_db,evm_percent,aclr_dbc,iterations,error\n"));
    // A single-pass row has no clip level in dB, so its third field is empty. The comma still has
    // to be there, or the later fields would move under the wrong headings.
    EXPECT_TRUE(Contains(csv, "single,0.8000,,"));
    EXPECT_EQ(Count(Sweep_Json(result).str(), "\"method\""), 6);
    EXPECT_EQ(Count(Sweep_Text(result), "iterative "), 3);
    const std::string svg = Sweep_Svg(result);
    EXPECT_TRUE(Well_Formed_Xml(svg));
    EXPECT_EQ(Count(svg, "<circle"), 6);
    EXPECT_TRUE(Contains(svg, "single pass"));

    // Levels given directly; one method only.
    request.single = false;
    // The ratios are still set in the request, yet only two rows come back: levels take the place
    // of the ratios. The rows of the earlier run are gone as well, so the same result object can
    // be used again.
    request.levels_db = {4.0, 5.0};
    ASSERT_FALSE(Run_Sweep(f.in_i, f.in_q, request, &result));
    ASSERT_EQ(result.rows.size(), 2u);
    // A row that was asked for by level has no ratio to report, and carries NaN in that field.
    EXPECT_TRUE(std::isnan(result.rows[0].ratio));
    EXPECT_EQ(result.rows[1].level_db, 5.0);

    // Nothing to measure against: no channel.
    request.channels.clear();
    EXPECT_EQ(Run_Sweep(f.in_i, f.in_q, request, &result).kind, oskel::api::Error_Kind::Bad_Setting);
}

// ---- what clip adds ---------------------------------------------------------

TEST(ClipQuality, ChannelsFromTheOptionsOrTheBandEdges) {
    // Channels given as text win over the band edges. Without them the edges make one channel:
    // -2e6 to 6e6 gives the centre 2e6 and the width 8e6. Edges of 0 and 0 mean that no band is
    // known, which the single pass accepts with an empty list and the iterative method refuses, as
    // it needs channels to work.
    struct Case {
        const char* name;
        std::vector<std::string> channels;
        const char* method;
        double lower, upper;
        std::vector<oskel::api::Channel> expected;
        bool ok;
    } cases[] = {
        {"given", {"-1e6:2e6", "3e6:1e6"}, "single", -5e6, 5e6, {{-1e6, 2e6}, {3e6, 1e6}}, true},
        {"band edges", {}, "iterative", -2e6, 6e6, {{2e6, 8e6}}, true},
        {"none, single", {}, "single", 0, 0, {}, true},
        {"none, iterative", {}, "iterative", 0, 0, {}, false},
        {"malformed", {"1e6"}, "single", 0, 0, {}, false},
        {"zero width", {"1e6:0"}, "iterative", 0, 0, {}, false},
    };
    for (const Case& c : cases) {
        Quality_Cli_Options o;
        o.channels = c.channels;
        o.method = c.method;
        std::vector<oskel::api::Channel> channels;
        std::string message;
        EXPECT_EQ(Resolve_Channels(o, c.lower, c.upper, &channels, &message), c.ok) << c.name;
        // A refused case has no channels to compare, but it must explain itself in the message.
        if (!c.ok) {
            EXPECT_FALSE(message.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(channels.size(), c.expected.size()) << c.name;
        for (size_t k = 0; k < channels.size(); ++k) {
            EXPECT_EQ(channels[k].centre, c.expected[k].centre) << c.name;
            EXPECT_EQ(channels[k].width, c.expected[k].width) << c.name;
        }
    }
}

TEST(ClipQuality, IterativeSettingsAreTheOptionsGivenElseTheApisDefaults) {
    // The expected values come from a default-constructed settings object and not from constants,
    // so the test keeps holding when the defaults of the API change.
    const oskel::api::Iterative_Settings api_defaults;
    const std::vector<oskel::api::Channel> channels{{0, 1e6}};
    Quality_Cli_Options o;
    // Nothing given: the API's own defaults, whatever else is set.
    o.target_papr_db = 6.5;
    const oskel::api::Iterative_Settings unset = Iterative_Settings_For(o, channels, 1e7);
    EXPECT_EQ(unset.clip_level_db, api_defaults.clip_level_db);
    EXPECT_EQ(unset.iterations, api_defaults.iterations);
    EXPECT_EQ(unset.target_papr_db, 6.5);
    // A limit that was not given stays without a value; it must not turn into a limit of zero.
    EXPECT_FALSE(unset.max_evm_percent);
    o.clip_level_db = 5.0;
    o.iterations = 5;
    const oskel::api::Iterative_Settings s = Iterative_Settings_For(o, channels, 1e7);
    EXPECT_EQ(s.clip_level_db, 5.0);
    EXPECT_EQ(s.iterations, 5);
    EXPECT_EQ(s.sampling_freq, 1e7);
    EXPECT_EQ(s.channels.size(), 1u);
}

// One request is used three times with small changes: a full measurement with a page, a
// measurement without a sampling rate, and a page that cannot be written. The order matters, as
// the warnings of the second call are counted on top of the empty list left by the first.
TEST(ClipQuality, FiguresInTheTextTheJsonAndTheReport) {
    const Fixture f;
    const Scratch_Dir dir;
    Clip_Quality_Request r;
    r.in_i = f.in_i;
    r.in_q = f.in_q;
    r.out_i = f.out_i;
    r.out_q = f.out_q;
    r.sampling_freq = 15.36e6;
    r.channels = f.channels;
    r.settings = kSettings;
    r.report_path = dir.File("page.html");
    std::string text;
    Json json;
    oskel::api::Warnings warnings;
    ASSERT_FALSE(Add_Clip_Quality(r, &text, &json, &warnings));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(Contains(text, "EVM"));
    EXPECT_TRUE(Contains(text, "report: " + r.report_path));
    EXPECT_TRUE(Contains(json.str(), "\"quality\":{"));
    // The minus sign after the colon shows that a real negative number was written, not null and
    // not a positive value.
    EXPECT_TRUE(Contains(json.str(), "\"worst_aclr_dbc\":-"));
    EXPECT_EQ(Count(Read_Bytes(r.report_path), "<svg"), 2);

    // Rate unknown: figures without spectra; no ACLR, and a warning says why.
    r.sampling_freq = 0;
    // An empty path asks for figures without a page.
    r.report_path.clear();
    // Cleared so that the PAPR found below has to come from this call; otherwise the text of the
    // first call would satisfy the check. The JSON object is replaced for the same reason.
    text.clear();
    json = Json();
    ASSERT_FALSE(Add_Clip_Quality(r, &text, &json, &warnings));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(Contains(json.str(), "\"worst_aclr_dbc\":null"));
    EXPECT_TRUE(Contains(text, "PAPR"));

    // An unwritable report is a File error.
    r.sampling_freq = 15.36e6;
    r.report_path = dir.File("missing-folder/page.html");
    EXPECT_EQ(Add_Clip_Quality(r, &text, &json, &warnings).kind, oskel::api::Error_Kind::File);
}

// ---- the commands, as a person runs them -----------------------------------

struct Run_Result {
    // The exit status of the command, or -1 when it did not end by a normal exit.
    int status;
    std::string out, err;
};

// Within single quotes the shell changes nothing, but a single quote cannot appear there. Each one
// is therefore written as: close the quotes, an escaped quote, open them again. The argument it's
// becomes 'it'\''s'.
std::string Shell_Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The arguments go to the shell as they are, so a caller has to quote each path in them that may
// need it. Both output files are overwritten by the next run in the same folder, which is why
// their contents are read and returned at once.
Run_Result Run_Tool(const Scratch_Dir& dir, const std::string& args) {
    const std::string out_file = dir.File("stdout.txt"), err_file = dir.File("stderr.txt");
    const int raw = std::system(
        (Shell_Quote(OSKEL_TOOL_PATH) + " " + args + " >" + Shell_Quote(out_file) + " 2>" + Shell_Quote(err_file))
            .c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Read_Bytes(out_file), Read_Bytes(err_file)};
}

TEST(QualityCommands, ClipIterativeAndSweepFromTheCommandLine) {
    const Fixture f;
    const Scratch_Dir dir;
    // The tagged format stores the sampling frequency with the samples, so none of the commands
    // below has to state the rate.
    const std::string in = dir.File("in.wv");
    oskel::api::Tagged_Output tagged;
    tagged.sampling_freq = 15.36e6;
    ASSERT_FALSE(oskel::api::Write_Waveform(in, oskel::api::File_Format::Tagged, f.in_i, f.in_q, tagged));
    // Quoted once here, so the cases can paste it into their command lines directly.
    const std::string out = Shell_Quote(dir.File("out.wv"));
    const std::string channels = " --channel -2e6:4e6 --channel 3e6:2e6";
    // Status 2 is a refusal of the arguments, 0 a finished run. An EVM limit that no iterate meets
    // still ends with 0: the input is kept as iterate 0 and the reason is given. The channel
    // 7e6:4e6 is refused because it reaches 9 MHz, beyond half the rate, 7.68 MHz. Band edges of
    // -4e6 and 4e6 must appear as one channel with centre 0 and width 8000000.
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::vector<std::string> expected;  // in the output (JSON or text)
    } cases[] = {
        {"iterative with a report",
         "clip " + in + " " + out + " --method iterative" + channels +
             " --clip-level 4 --iterations 3 --json --report " + Shell_Quote(dir.File("page.html")),
         0,
         {"\"method\":\"iterative\"", "\"iterations\":3", "\"chosen\":3", "\"quality\":{", "\"report\":"}},
        {"iterative in text",
         "clip " + in + " " + out + " --method iterative" + channels + " --iterations 2",
         0,
         {"iterate 2: PAPR", "<- output", "EVM in the channels", "channel 2: centre 3.000 MHz"}},
        {"target already met",
         "clip " + in + " " + out + " --method iterative" + channels + " --target-papr 30 --json",
         0,
         {"\"chosen\":0", "\"stop\":\"target_met\""}},
        {"EVM limit no iterate meets",
         "clip " + in + " " + out + " --method iterative" + channels + " --clip-level 3 --max-evm 0.001 --json",
         0,
         {"\"chosen\":0", "\"stop\":\"evm_limit\"", "exceeds the EVM limit"}},
        {"single pass with the band edges",
         "clip " + in + " " + out + " --band-lower -4e6 --band-upper 4e6 --ratio 0.8 --json",
         0,
         {"\"method\":\"single\"", "\"quality\":{", "\"centre_hz\":0", "\"width_hz\":8000000"}},
        {"iterative without channels", "clip " + in + " " + out + " --method iterative", 2, {"--channel"}},
        {"channel beyond fs/2",
         "clip " + in + " " + out + " --method iterative --channel 7e6:4e6",
         2,
         {"beyond the band"}},
        {"malformed channel", "clip " + in + " " + out + " --method iterative --channel 7e6", 2, {"CENTRE:WIDTH"}},
        {"sweep with a table and a plot",
         "sweep " + in + channels + " --ratios 0.8:1.0:0.1 --iterations 2 --csv " + Shell_Quote(dir.File("t.csv")) +
             " --plot " + Shell_Quote(dir.File("t.svg")),
         0,
         {"single      0.80", "iterative   1.00", "table: ", "PAPR against EVM: "}},
        {"sweep as JSON, one method",
         "sweep " + in + channels + " --ratios 0.9 --method iterative --json",
         0,
         {"\"rows\":[{\"method\":\"iterative\",\"ratio\":0.9"}},
        {"sweep ratios out of range", "sweep " + in + channels + " --ratios 0.5:1.0:0.1", 2, {"0.7 and 1.0"}},
        {"sweep ratios malformed", "sweep " + in + channels + " --ratios 0.7-1.0", 2, {"FIRST:LAST:STEP"}},
    };
    for (const Case& c : cases) {
        const Run_Result r = Run_Tool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        for (const std::string& part : c.expected) {
            // Both streams are searched together, so a case need not say whether its text goes to
            // standard output or to standard error.
            EXPECT_TRUE(Contains(r.out + r.err, part)) << c.name << ": " << part << "\n" << r.out << r.err;
        }
    }
    // These files were left by the cases above: the page by the first one, the table and the plot
    // by the first sweep. The table has a header and six rows, from the ratios 0.8, 0.9 and 1.0
    // with two methods.
    EXPECT_EQ(Count(Read_Bytes(dir.File("page.html")), "<svg"), 2);
    EXPECT_EQ(Count(Read_Bytes(dir.File("t.csv")), "\n"), 7);
    EXPECT_TRUE(Well_Formed_Xml(Read_Bytes(dir.File("t.svg"))));
}

// ---- the page in a browser -------------------------------------------------

std::string Find_On_Path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string all = path;
    // The last entry has no colon after it: find gives npos, which is cut down to the length of
    // the text. The start then moves one past that length and the loop ends. For "a:b" the starts
    // are 0, 2 and 4, and 4 exceeds the length 3.
    for (size_t start = 0; start <= all.size();) {
        const size_t end = std::min(all.find(':', start), all.size());
        const std::string candidate = all.substr(start, end - start) + "/" + name;
        // Empty entries are passed over, since joining one with the name would look in the root
        // folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// The same quoting rule as in Shell_Quote; a change to one belongs in the other.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Looks for the browser once, at construction, and starts a new process for each Run. A caller has
// to ask found() first, because Run puts the path into its command without checking it.
class Browser {
public:
    Browser() {
        // The first name that is found wins. When neither is there, binary_ is left empty by the
        // last search, and found() reports that.
        for (const char* name : {"chromium", "chromium-browser"}) {
            binary_ = Find_On_Path(name);
            if (!binary_.empty()) break;
        }
    }
    bool found() const { return !binary_.empty(); }

    // Runs headless with a fresh profile; returns the exit status, stdout in *out, stderr in *err.
    int Run(const Scratch_Dir& dir, const std::string& args, std::string* out, std::string* err) {
        // The counter gives each run its own folder, profile-1, profile-2 and so on, so no run
        // meets the settings, the cache or the lock of an earlier one.
        const std::string profile = dir.File("profile-" + std::to_string(++runs_));
        mkdir(profile.c_str(), 0700);
        // timeout ends a browser that hangs and then exits with 124, so the caller sees a failure
        // instead of waiting for ever. Logging to stderr is needed by the test below: it finds
        // script errors by reading the console messages there.
        std::string command =
            "timeout 120 " + Quote(binary_) +
            " --headless --disable-gpu --disable-quic --no-first-run"
            " --disable-background-networking --disable-component-update --disable-sync --disable-dev-shm-usage"
            " --enable-logging=stderr --v=0 --user-data-dir=" +
            Quote(profile);
        // Chromium refuses to start as root while its sandbox is on, which is the usual situation
        // in a container.
        if (geteuid() == 0) command += " --no-sandbox";
        const std::string out_file = dir.File("out.txt"), err_file = dir.File("err.txt");
        command += " " + args + " >" + Quote(out_file) + " 2>" + Quote(err_file);
        const int raw = std::system(command.c_str());
        *out = Read_Bytes(out_file);
        *err = Read_Bytes(err_file);
        // The shell passes on the exit status of the browser or of timeout. The value -1 stands
        // for a shell that did not exit normally or could not be started.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

private:
    std::string binary_;
    int runs_ = 0;
};

TEST(ReportPage, RendersInAHeadlessBrowserWithoutErrors) {
    Browser browser;
    if (!browser.found()) GTEST_SKIP() << "chromium is not on PATH (scripts/install-deps.sh installs it)";
    const Scratch_Dir dir;
    const Fixture f;
    const std::vector<Iteration_Row> rows{{1, 8.1, 1.2, false}, {2, 7.2, 1.9, true}};
    const std::string page = Report_Html("Clipping report", kSettings, f.quality, f.channels, rows);
    const std::string html = dir.File("report.html");
    std::string error;
    ASSERT_TRUE(Write_Text_File(html, page, &error)) << error;
    // Self-contained: nothing fetched from elsewhere.
    EXPECT_FALSE(Contains(page, "src="));
    // Together with the check above this rules out scripts, images, style sheets and links given
    // by address, so the saved page works without a network and can be moved alone.
    EXPECT_FALSE(Contains(page, "href="));
    EXPECT_EQ(Count(page, "<svg"), 2);

    // The page's own check script names the outcome in the title.
    std::string out, err;
    // The DOM is dumped after the scripts of the page have run, so the title in the output is the
    // one the check script has set. The plain file on disk could not show that.
    ASSERT_EQ(browser.Run(dir, "--dump-dom " + Quote("file://" + html), &out, &err), 0) << err;
    EXPECT_TRUE(Contains(out, std::string("<title>") + REPORT_READY_TITLE + "</title>")) << out.substr(0, 400);
    // An exception that no handler caught is logged with this word. It is looked for separately,
    // as a page can fail in a script and still let the browser exit with 0.
    EXPECT_FALSE(Contains(err, "Uncaught")) << err;
    EXPECT_FALSE(Contains(err, ":ERROR:CONSOLE")) << err;

    // A screenshot of the page, and of a blank page of the same size to hold it against.
    const std::string png = dir.File("report.png"), blank_png = dir.File("blank.png");
    const std::string blank = dir.File("blank.html");
    ASSERT_TRUE(Write_Text_File(blank, "<!DOCTYPE html><html><body></body></html>\n", &error));
    // The window size here and the two IHDR checks below have to be changed together. Both pages
    // are taken with the same options, so that their file sizes can be compared.
    const std::string shot = " --hide-scrollbars --window-size=1600,1300 --screenshot=";
    ASSERT_EQ(browser.Run(dir, shot + Quote(png) + " " + Quote("file://" + html), &out, &err), 0) << err;
    ASSERT_EQ(browser.Run(dir, shot + Quote(blank_png) + " " + Quote("file://" + blank), &out, &err), 0) << err;
    const std::string image = Read_Bytes(png), blank_image = Read_Bytes(blank_png);
    // Guards the reads below: the last one, at offset 20, uses the bytes 20 to 23. The check must
    // stop the test, because going on would index past the end of a short file.
    ASSERT_GT(image.size(), 24u);
    // A PNG file begins with the byte 0x89, followed by these three letters.
    EXPECT_EQ(image.substr(1, 3), "PNG");
    // The IHDR chunk: width and height, big-endian, at bytes 16 and 20.
    auto be32 = [&](size_t at) {
        // The cast to unsigned char comes first because char may be signed: a byte from 0x80 up
        // would otherwise be extended with ones and spoil the higher bytes. The width 1600 is
        // stored as 0, 0, 6, 64, and 6 x 256 + 64 gives 1600 again.
        return (static_cast<uint32_t>(static_cast<unsigned char>(image[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(image[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(image[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(image[at + 3]));
    };
    EXPECT_EQ(be32(16), 1600u);
    EXPECT_EQ(be32(20), 1300u);
    // A blank page compresses to almost nothing; text, tables and curves do not.
    EXPECT_GT(image.size(), 8 * blank_image.size()) << image.size() << " vs blank " << blank_image.size();
    // When the variable is set, its value is the path under which the screenshot is kept for a
    // person to look at. Whether that copy could be written does not change the result of the
    // test.
    if (const char* keep = std::getenv("OSKEL_KEEP_REPORT_SCREENSHOT")) {
        std::string ignored;
        Write_Text_File(keep, image, &ignored);
    }
}

}  // namespace
}  // namespace oskel_cli
