// The oskel command line through the built binary: arguments in, output
// and exit status checked.
#include <expat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/test_support.h"

namespace {

using oskel_test::Exists;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

struct Run_Result {
    int status;
    std::string out, err;
};

std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Run_Result Run_Tool(const std::string& args) {
    static int counter = 0;
    const std::string err_file =
        testing::TempDir() + "oskel-cli-err-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const std::string command = Quote(OSKEL_TOOL_PATH) + " " + args + " 2>" + Quote(err_file);
    Run_Result r{};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "", "popen failed"};
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = Read_Bytes(err_file);
    std::remove(err_file.c_str());
    return r;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(OskelCli, HelpForTheToolAndEachSubcommand) {
    const Run_Result top = Run_Tool("--help");
    EXPECT_EQ(top.status, 0);
    for (const char* sub : {"clip", "check", "plan", "demo"}) {
        EXPECT_TRUE(Contains(top.out, sub)) << sub;
        const Run_Result r = Run_Tool(std::string(sub) + " --help");
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_TRUE(Contains(r.out, "--json")) << sub;
    }
    EXPECT_EQ(Run_Tool("--version").status, 0);
}

TEST(OskelCli, UsageErrorsNameTheProblem) {
    const Run_Result none = Run_Tool("");
    EXPECT_EQ(none.status, 2);
    const Run_Result bogus = Run_Tool("clip --bogus a.wv b.wv");
    EXPECT_EQ(bogus.status, 2);
    EXPECT_TRUE(Contains(bogus.err, "--bogus")) << bogus.err;
    const Run_Result missing = Run_Tool("plan --base-rate 1e6");
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(Contains(missing.err, "--length")) << missing.err;
    const Run_Result marker = Run_Tool("clip a.wv b.wv --marker1 sideways");
    EXPECT_EQ(marker.status, 2);
    EXPECT_TRUE(Contains(marker.err, "sideways")) << marker.err;
}

TEST(OskelCli, MissingFilesAndUnknownFormats) {
    Scratch_Dir dir;
    const Run_Result check = Run_Tool("check /nonexistent-dir/x.wv");
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(Contains(check.err, "cannot read /nonexistent-dir/x.wv")) << check.err;
    const Run_Result clip = Run_Tool("clip /nonexistent-dir/x.wv " + Quote(dir.File("out.wv")));
    EXPECT_EQ(clip.status, 1);
    EXPECT_TRUE(Contains(clip.err, "cannot read")) << clip.err;
    const Run_Result format = Run_Tool("clip in.bin " + Quote(dir.File("out.wv")));
    EXPECT_EQ(format.status, 1);
    EXPECT_TRUE(Contains(format.err, "--input-format")) << format.err;
}

int Count_Curves(const std::string& svg, bool* well_formed) {
    struct State {
        int curves = 0;
    } state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
        if (std::string(name) != "polyline") return;
        for (int k = 0; attributes[k] != nullptr; k += 2) {
            if (std::string(attributes[k]) == "class" && std::string(attributes[k + 1]) == "ccdf") {
                ++static_cast<State*>(data)->curves;
            }
        }
    });
    *well_formed = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return state.curves;
}

class DemoFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new Scratch_Dir;
        demo_ = new Run_Result(Run_Tool("demo --out " + Quote(dir_->File("demo"))));
    }
    static void TearDownTestSuite() {
        delete demo_;
        delete dir_;
    }
    static std::string File(const std::string& name) { return dir_->File("demo/" + name); }
    static Scratch_Dir* dir_;
    static Run_Result* demo_;
};
Scratch_Dir* DemoFiles::dir_ = nullptr;
Run_Result* DemoFiles::demo_ = nullptr;

TEST_F(DemoFiles, DemoPrintsBeforeAndAfterAndWritesItsFiles) {
    ASSERT_EQ(demo_->status, 0) << demo_->err;
    EXPECT_TRUE(Contains(demo_->out, "PAPR")) << demo_->out;
    EXPECT_TRUE(Contains(demo_->out, "reduced")) << demo_->out;
    EXPECT_TRUE(Contains(demo_->out, "87680 samples")) << demo_->out;
    for (const char* name : {"demo_input.wv", "demo_clipped.wv", "demo_ccdf.svg"}) EXPECT_TRUE(Exists(File(name)));
    bool well_formed = false;
    EXPECT_EQ(Count_Curves(Read_Bytes(File("demo_ccdf.svg")), &well_formed), 2);
    EXPECT_TRUE(well_formed);
}

TEST_F(DemoFiles, CheckReportsTheClippedFile) {
    const Run_Result r = Run_Tool("check " + Quote(File("demo_clipped.wv")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "61.440000 MHz")) << r.out;
    EXPECT_TRUE(Contains(r.out, "87680")) << r.out;
    EXPECT_TRUE(Contains(r.out, "positive, segments 4384, 4384, 78912")) << r.out;
    const Run_Result json = Run_Tool("check --json " + Quote(File("demo_clipped.wv")));
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(Contains(json.out, "\"samples\":87680")) << json.out;
}

TEST_F(DemoFiles, ClipReportsPaprAndPlots) {
    const std::string out = dir_->File("clipped.txt");
    const std::string plot = dir_->File("ccdf.svg");
    const Run_Result r = Run_Tool("clip " + Quote(File("demo_input.wv")) + " " + Quote(out) +
                                  " --ratio 0.75 --band-lower -4.5e6 --band-upper 4.5e6 --plot " + Quote(plot));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "bandwidth ratio 13")) << r.out;
    EXPECT_TRUE(Contains(r.out, "reduced")) << r.out;
    EXPECT_TRUE(Exists(out));
    bool well_formed = false;
    EXPECT_EQ(Count_Curves(Read_Bytes(plot), &well_formed), 2);
    EXPECT_TRUE(well_formed);

    const Run_Result json =
        Run_Tool("clip --json --mode 0 --ratio 0.9 " + Quote(File("demo_input.wv")) + " " + Quote(dir_->File("c.wv")));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "\"papr_reduction_db\":")) << json.out;
    EXPECT_EQ(json.out.front(), '{');
}

TEST_F(DemoFiles, RejectedSettingsAreExplainedBitByBit) {
    const Run_Result r = Run_Tool("clip " + Quote(File("demo_input.wv")) + " " + Quote(dir_->File("x.wv")) +
                                  " --ratio 0.5 --if-freq 5e8");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "clip ratio must lie between 0.7 and 1.0")) << r.err;
    EXPECT_TRUE(Contains(r.err, "IF frequency")) << r.err;
    EXPECT_TRUE(Contains(r.err, "both band edges are zero")) << r.err;
    EXPECT_FALSE(Exists(dir_->File("x.wv")));
}

TEST(OskelCli, PlanPrintsThePlanAndItsStatus) {
    const std::string base = "plan --base-rate 1e6 --length 1000 --spacing 12500 --max-rate 10.5e6 --min-rate 7.5e6";
    const Run_Result highest = Run_Tool(base + " --max-length 100000");
    EXPECT_EQ(highest.status, 0) << highest.err;
    EXPECT_TRUE(Contains(highest.out, "10.000000 MHz")) << highest.out;
    EXPECT_TRUE(Contains(highest.out, "block count:               4")) << highest.out;
    const Run_Result lowest = Run_Tool(base + " --max-length 100000 --rule lowest --json");
    EXPECT_EQ(lowest.status, 0);
    EXPECT_TRUE(Contains(lowest.out, "\"output_sampling_frequency_hz\":8000000")) << lowest.out;
    const Run_Result fallback = Run_Tool(base + " --max-length 3999");
    EXPECT_EQ(fallback.status, 0);
    EXPECT_TRUE(Contains(fallback.err, "fallback")) << fallback.err;
    EXPECT_TRUE(Contains(fallback.out, "2.000000 MHz")) << fallback.out;
    const Run_Result none = Run_Tool("plan --base-rate 1e6 --length 1000 --spacing 12500 --max-rate 1.9e6");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Contains(none.err, "below twice")) << none.err;
    const Run_Result second = Run_Tool(
        "plan --base-rate 3840000 --second-rate 1228800 --length 100 --spacing 15000 "
        "--max-rate 250e6 --json");
    EXPECT_TRUE(second.status == 0) << second.err;
}

}  // namespace
