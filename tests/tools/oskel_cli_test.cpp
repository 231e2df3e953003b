// The oskel command line through the built binary: arguments in, output,
// files and exit status checked, as a person or a script runs it.
#include <expat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using oskel_test::Exists;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Drives the built tool as a child process and compares its exit status, streams and files with
// fixed expectations. Run_Tool goes through a shell and returns a Run_Result, which tests read
// directly or through Json_Members and Json_Number; the interruption test uses Start_Tool and
// Wait_Tool, because it needs the tool's own process id. Make_Ofdm supplies repeatable waveforms.
// CliFiles fills one scratch folder per suite and DemoFiles shares one demo run, so tests must
// leave those common inputs unchanged. Status 1 is expected for a job that fails, 2 for refused
// arguments.
struct Run_Result {
    // The exit code, or -1 when the command could not be started or did not exit normally.
    int status;
    // Standard output comes through the pipe, standard error by way of a temporary file; both are
    // held as raw bytes, so tagged files and other binary output fit here too.
    std::string out, err;
};

// Makes one shell word of arg by wrapping it in single quotes, inside which the shell expands
// nothing. A single quote cannot stand inside such a word, so it closes the word, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. An empty arg gives '', still a word of its
// own.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool with args (shell words); redirect is appended to the
// command line ("< in.txt", "> /dev/full"), environment put before it.
Run_Result Run_Tool(const std::string& args, const std::string& redirect = "", const std::string& environment = "") {
    // The process id keeps test programs that run side by side apart, and the counter keeps calls
    // within one program apart, so no two runs share an error file.
    static int counter = 0;
    const std::string err_file =
        testing::TempDir() + "oskel-cli-err-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    // popen carries a single stream, so standard error goes to a file of its own. The args are
    // pasted in as they are: callers must put Quote around paths, and may pass several words in
    // one string.
    const std::string command =
        environment + " " + Quote(OSKEL_TOOL_PATH) + " " + args + " " + redirect + " 2>" + Quote(err_file);
    Run_Result r{};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "", "popen failed"};
    char buffer[4096];
    // The pipe is read to its end before pclose, since a tool with more output than the pipe holds
    // would otherwise block on its write. The append takes a length, so zero bytes in binary
    // output are kept.
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
    // pclose waits for the command to end, which is why the error file is read after it: by then
    // the text is complete.
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = Read_Bytes(err_file);
    std::remove(err_file.c_str());
    return r;
}

// Plain substring search, case and blanks included; an empty part counts as found.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- a small JSON reader for the tool's output ---------------------------------

// Parses one JSON value; the top-level object's members land in members
// (raw text of each value). False when the text is not exactly one value.
class Json_Reader {
public:
    // Keeps a reference to text, not a copy, so the string must outlive the reader.
    explicit Json_Reader(const std::string& text) : t_(text) {}
    // Accepts blanks around the object but nothing else after it, so two objects printed one after
    // the other, or a stray log line, give false. On false, members may already hold the pairs
    // read before the fault.
    bool Parse_Object(std::map<std::string, std::string>* members) {
        Blanks();
        if (!Object(members)) return false;
        Blanks();
        return p_ == t_.size();
    }

private:
    void Blanks() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\t' || t_[p_] == '\r')) ++p_;
    }
    // The caller must have checked that p_ lies inside the text, as Value does: compare throws
    // when the start position is past the end. Text shorter than the word simply compares unequal.
    bool Literal(const char* word) {
        const std::string w(word);
        if (t_.compare(p_, w.size(), w) != 0) return false;
        p_ += w.size();
        return true;
    }
    // Reads a quoted string with p_ on the opening quote and leaves p_ just after the closing one.
    // Escapes are checked but not decoded, so the text handed back is exact for strings without
    // escapes, which is enough for the keys looked up here. out may be null when the caller wants
    // the syntax check alone.
    bool String(std::string* out) {
        if (p_ >= t_.size() || t_[p_] != '"') return false;
        ++p_;
        std::string s;
        while (p_ < t_.size() && t_[p_] != '"') {
            // JSON forbids raw control characters in strings. The cast matters where char is
            // signed: a UTF-8 byte such as 0xC3 would otherwise be negative and be refused as
            // well.
            if (static_cast<unsigned char>(t_[p_]) < 0x20) return false;
            if (t_[p_] == '\\') {
                ++p_;
                if (p_ >= t_.size()) return false;
                if (t_[p_] == 'u') {
                    // p_ is on the u, so the four hex digits are at p_ + 1 to p_ + 4 and the last
                    // of them must still be inside the text.
                    if (p_ + 4 >= t_.size()) return false;
                    for (int k = 1; k <= 4; ++k) {
                        if (!std::isxdigit(static_cast<unsigned char>(t_[p_ + k]))) return false;
                    }
                    // Stops on the fourth hex digit, not after it; the shared step at the end of
                    // the loop moves past it, as it does past the single letter of a short escape.
                    p_ += 4;
                } else if (std::string("\"\\/bfnrt").find(t_[p_]) == std::string::npos) {
                    return false;
                }
            }
            s += t_[p_++];
        }
        // Reaching the end of the text here means the closing quote was not found.
        if (p_ >= t_.size()) return false;
        ++p_;
        if (out != nullptr) *out = s;
        return true;
    }
    // Digits are demanded in three places: before the point, after a point and after an exponent
    // sign or letter. So -0.5e+3 passes, while -, 1. and 2e+ are refused. The text ends where the
    // number does; what follows is left for the caller to judge.
    bool Number() {
        const size_t start = p_;
        if (p_ < t_.size() && t_[p_] == '-') ++p_;
        size_t digits = 0;
        while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_, ++digits;
        // This is also where unknown words end up: Value sends anything it does not recognise
        // here, and with no digit it is refused.
        if (digits == 0) return false;
        if (p_ < t_.size() && t_[p_] == '.') {
            ++p_;
            digits = 0;
            while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_, ++digits;
            if (digits == 0) return false;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            digits = 0;
            while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_, ++digits;
            if (digits == 0) return false;
        }
        return p_ > start;
    }
    // Picks the kind of value from its first character and leaves p_ directly after the value.
    // Object and Value call each other for nested data; inner objects are passed a null map, so
    // their members do not mix with those of the top level.
    bool Value() {
        Blanks();
        if (p_ >= t_.size()) return false;
        const char c = t_[p_];
        if (c == '{') return Object(nullptr);
        if (c == '[') {
            ++p_;
            Blanks();
            // The empty array is settled before the loop, which expects a value first. That also
            // makes a trailing comma an error: in [1,] the loop comes round, meets the bracket and
            // Number finds no digit.
            if (p_ < t_.size() && t_[p_] == ']') return ++p_, true;
            for (;;) {
                if (!Value()) return false;
                Blanks();
                if (p_ < t_.size() && t_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < t_.size() && t_[p_] == ']') return ++p_, true;
                return false;
            }
        }
        if (c == '"') return String(nullptr);
        if (c == 't') return Literal("true");
        if (c == 'f') return Literal("false");
        if (c == 'n') return Literal("null");
        return Number();
    }
    // Walks key, colon and value until the closing brace, storing raw value text when members is
    // given. A key that occurs twice keeps the later value, and {"a":1,} fails because a string
    // must follow the comma.
    bool Object(std::map<std::string, std::string>* members) {
        if (p_ >= t_.size() || t_[p_] != '{') return false;
        ++p_;
        Blanks();
        if (p_ < t_.size() && t_[p_] == '}') return ++p_, true;
        for (;;) {
            Blanks();
            std::string key;
            if (!String(&key)) return false;
            Blanks();
            if (p_ >= t_.size() || t_[p_] != ':') return false;
            ++p_;
            Blanks();
            // Taken after the blanks, and Value stops right at the value's end, so the stored text
            // has no padding: {"ok": true } stores true. Json_Members relies on this when it
            // compares with plain words. Strings keep their quotes.
            const size_t start = p_;
            if (!Value()) return false;
            if (members != nullptr) (*members)[key] = t_.substr(start, p_ - start);
            Blanks();
            if (p_ < t_.size() && t_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < t_.size() && t_[p_] == '}') return ++p_, true;
            return false;
        }
    }
    const std::string& t_;
    // Index of the next unread character; the parsing methods move it forward and do not restore
    // it on failure, so a reader is good for one parse.
    size_t p_ = 0;
};

// The members of the one JSON object a --json run printed; fails the test
// when the output is not exactly one object with the common keys.
std::map<std::string, std::string> Json_Members(const Run_Result& r) {
    // EXPECT checks are used throughout because the ASSERT forms return without a value and cannot
    // stand in a function that returns a map. Callers may therefore receive an empty or partial
    // map after a recorded failure.
    std::map<std::string, std::string> members;
    EXPECT_TRUE(Json_Reader(r.out).Parse_Object(&members)) << r.out;
    for (const char* key : {"command", "status", "ok", "exit_code", "error", "warnings", "results"}) {
        EXPECT_EQ(members.count(key), 1u) << key << " in " << r.out;
    }
    // Together with the loop above, this rules out extra keys. It must come before the lookups
    // below, since operator[] would insert an absent key and change the count.
    EXPECT_EQ(members.size(), 7u) << r.out;
    if (!members.empty()) {
        // Ties the JSON to the process: status 0 goes with ok true and error null, another status
        // with ok false and an error that is not null.
        EXPECT_EQ(members["ok"], r.status == 0 ? "true" : "false") << r.out;
        EXPECT_EQ(members["exit_code"], std::to_string(r.status)) << r.out;
        EXPECT_EQ(members["error"] == "null", r.status == 0) << r.out;
    }
    return members;
}

// A number after "key": in JSON text.
double Json_Number(const std::string& text, const std::string& key) {
    // Finds the first place where the key occurs at any depth, with no blank before the colon. A
    // key used in several nested objects therefore gives the value that was printed first.
    const size_t at = text.find("\"" + key + "\":");
    // NAN fails the equality, nearness and greater-than checks made on the result, so an absent
    // key shows up as a test failure.
    if (at == std::string::npos) return NAN;
    // The 3 covers the two quotes and the colon: for samples, the number starts 7 + 3 = 10
    // characters after the opening quote. strtod stops at the comma or brace behind the number.
    return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

// ---- waveforms made by the tests ------------------------------------------------

// An OFDM-like waveform: 600 QPSK sub-carriers at 15 kHz in a 4096-point
// symbol at 61.44 MHz, by direct sums; its largest component magnitude is
// scaled to peak.
void Make_Ofdm(double peak, std::vector<double>* i, std::vector<double>* q) {
    const int n = 4096;
    i->assign(n, 0.0);
    q->assign(n, 0.0);
    // A fixed seed makes each call produce the same waveform apart from the scale, which lets
    // tests compare runs at different peaks and outputs of different runs.
    uint32_t state = 12345;
    for (int k = -300; k <= 300; ++k) {
        // Carrier 0 would be a constant offset, not an oscillation; leaving it out gives 300
        // carriers on either side.
        if (k == 0) continue;
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform.
        state = state * 1664525u + 1013904223u;
        // The top two bits choose a multiple of 90 degrees, to which 45 is added: values 0 to 3
        // give 45, 135, 225 and 315 degrees, the four QPSK points.
        const double phase = 1.5707963267948966 * ((state >> 30) & 3) + 0.7853981633974483;
        for (int t = 0; t < n; ++t) {
            // Carrier k turns exactly k times in n samples, so the end of the symbol runs on
            // smoothly into its start and copies can be laid end to end.
            const double angle = 6.283185307179586 * k * t / n + phase;
            (*i)[t] += std::cos(angle);
            (*q)[t] += std::sin(angle);
        }
    }
    // One factor for both components, taken from the larger of the two maxima, keeps the shape of
    // the signal: the largest |I| or |Q| lands on peak and the PAPR is unchanged. The envelope
    // itself can exceed peak.
    double largest = 0.0;
    for (int t = 0; t < n; ++t) largest = std::max({largest, std::fabs((*i)[t]), std::fabs((*q)[t])});
    for (int t = 0; t < n; ++t) {
        (*i)[t] *= peak / largest;
        (*q)[t] *= peak / largest;
    }
}

// Writes a pair per line with 17 significant digits, enough for a double to be read back exactly.
// A value takes at most 24 characters, so a line needs no more than 51 with comma, newline and
// terminator, within the 80 of the buffer. q must be at least as long as i.
std::string Text_Pairs(const std::vector<double>& i, const std::vector<double>& q) {
    std::string text;
    for (size_t k = 0; k < i.size(); ++k) {
        char line[80];
        std::snprintf(line, sizeof line, "%.17g,%.17g\n", i[k], q[k]);
        text += line;
    }
    return text;
}

// Reads a text file of pairs as the C library reads numbers.
std::vector<double> Read_Pairs(const std::string& path) {
    std::vector<double> values;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return values;
    double a = 0, b = 0;
    while (std::fscanf(f, "%lf,%lf", &a, &b) == 2) {
        values.push_back(a);
        values.push_back(b);
    }
    std::fclose(f);
    return values;
}

// The iterator's order is unspecified, hence the sort before lists are compared. Names starting
// with a dot are included, which matters because the tool's temporaries look like
// .out.npy.oskel-tmp.<pid>.<suffix>.
std::vector<std::string> Folder_Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The band fits Make_Ofdm's signal: its outermost carriers lie at 300 * 15 kHz = 4.5 MHz on either
// side of zero. Another band or rate here would change what the clipping tests measure.
const char* kNr = "--fs 61.44e6 --band-lower -4.5e6 --band-upper 4.5e6";

// A tagged file's bytes with its DATE tag's value blanked: it names the
// second of writing.
std::string Without_Date(std::string bytes) {
    // Bytes without the tag are returned unchanged, so text files can go through here as well.
    const size_t start = bytes.find("{DATE:");
    if (start == std::string::npos) return bytes;
    const size_t end = bytes.find('}', start);
    // Skips the 6 characters of the tag's opening and stops before the brace: {DATE:abc} becomes
    // {DATE:}. Keeping the tag itself means a comparison still notices when one file has it and
    // the other does not.
    return bytes.erase(start + 6, end - start - 6);
}

// A scratch folder with the OFDM waveform as text at peak 1 (in.txt),
// and a small tagged file written by the tool (small.wv).
class CliFiles : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. What it writes is read by many tests, so
    // in.txt, small.txt and small.wv must keep their names and contents; other names in the folder
    // may be left over from an earlier test.
    static void SetUpTestSuite() {
        dir_ = new Scratch_Dir;
        std::vector<double> i, q;
        Make_Ofdm(1.0, &i, &q);
        Write_Bytes(File("in.txt"), Text_Pairs(i, q));
        Write_Bytes(File("small.txt"), Text_Pairs(std::vector<double>(i.begin(), i.begin() + 1000),
                                                  std::vector<double>(q.begin(), q.begin() + 1000)));
        Run_Tool("convert " + Quote(File("small.txt")) + " " + Quote(File("small.wv")) + " --fs 61.44e6");
    }
    // Deleting the Scratch_Dir removes the folder with whatever the tests left in it, so File must
    // not be called afterwards.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string File(const std::string& name) { return dir_->File(name); }
    // Static, because a new fixture object is made for each test while the folder has to last for
    // the whole suite.
    static Scratch_Dir* dir_;
};
Scratch_Dir* CliFiles::dir_ = nullptr;

// ---- help and usage -------------------------------------------------------------------

TEST(OskelCli, HelpForTheToolAndEachSubcommand) {
    // Help must end with status 0 and go to standard output, so that it can be piped into a pager
    // or searched.
    const Run_Result top = Run_Tool("--help");
    EXPECT_EQ(top.status, 0);
    for (const char* sub : {"clip", "convert", "check", "plan", "demo"}) {
        EXPECT_TRUE(Contains(top.out, sub)) << sub;
        const Run_Result r = Run_Tool(std::string(sub) + " --help");
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_TRUE(Contains(r.out, "--json")) << sub;
        EXPECT_TRUE(Contains(r.out, "--quiet")) << sub;
    }
    // The tool states the project's version, the one the libraries and the module carry.
    const Run_Result version = Run_Tool("--version");
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so the version must stand alone on one line, ready for a
    // script to read.
    EXPECT_EQ(version.out, std::string(OSKEL_PROJECT_VERSION) + "\n");
}

// Each bad command line must give status 2 and, except for the empty one, name the offending word
// on standard error. Nothing creates a.wv or b.wv here: the argument error is what has to be
// reported, not an absent file.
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
    // A file that cannot be opened is status 1, with the system's reason after the path; the
    // command line itself was in order.
    const Run_Result check = Run_Tool("check /nonexistent-dir/x.wv");
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(Contains(check.err, "/nonexistent-dir/x.wv: No such file or directory")) << check.err;
    const Run_Result clip = Run_Tool("clip /nonexistent-dir/x.wv " + Quote(dir.File("out.wv")));
    EXPECT_EQ(clip.status, 1);
    EXPECT_TRUE(Contains(clip.err, "/nonexistent-dir/x.wv: No such file or directory")) << clip.err;
    // The extension .bin does not tell the format, so the message must point to --input-format and
    // the status is 2. No in.bin is made here, which shows that the format is settled before the
    // file is looked for.
    const Run_Result format = Run_Tool("clip in.bin " + Quote(dir.File("out.wv")));
    EXPECT_EQ(format.status, 2);
    EXPECT_TRUE(Contains(format.err, "--input-format")) << format.err;
    EXPECT_FALSE(Exists(dir.File("out.wv")));
}

// ---- the findings, run as the commands that showed them ---------------------------------

struct Finding {
    // Shown by SCOPED_TRACE when a check of this row fails; the tool does not see it.
    const char* name;
    std::string args;  // {DIR} stands for the scratch folder
    int status;
    // Parts that must each occur in standard error. Matching parts instead of whole messages
    // leaves out the scratch folder's path, which differs from run to run.
    std::vector<std::string> in_stderr;
    // The default lets rows that need no redirection leave the last member out.
    std::string redirect = "";
};

// Replaces the 5 characters of {DIR} wherever they occur. The loop ends because the folder's path
// holds no {DIR} itself. The result reaches the shell unquoted, so the path must not hold blanks
// either.
std::string Expand(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

TEST_F(CliFiles, EachFindingGivesTheSoundBehaviour) {
    std::string bad101;
    for (int k = 0; k < 100; ++k) bad101 += "0.1,0.2\n";
    Write_Bytes(File("bad101.txt"), bad101 + "abc,def\n0.1,0.2\n");
    Write_Bytes(File("three.txt"), "0.1,0.2,0.3\n0.1,0.2,0.3\n");
    Write_Bytes(File("comma.txt"), Read_Bytes(File("small.txt")) + "0.5,\n");
    Write_Bytes(File("one.txt"), "0.5\n0.25\n");
    Write_Bytes(File("binary.iq"), std::string("\x00\x10\xff\x7f\x01\x00\x00\x80", 8) + std::string(64, '\x01'));
    // A directory with a text extension: the name passes as a format, and the failure has to come
    // from opening or reading it.
    std::filesystem::create_directories(File("folder.txt"));
    // Asking for the empty name gives the folder's path with a trailing slash, so {DIR}in.txt
    // expands to a proper path with no slash written in the table.
    const std::string dir = dir_->File("");
    // Status 1 marks input or output that fails, status 2 values that are refused. Some rows rest
    // on the size and rate of in.txt: 4096 samples put the limit of the bandwidth ratio at 2048,
    // marker segments of 4000 + 200 = 4200 do not fit, and an IF of 40 MHz is above half of 61.44
    // MHz. The rows naming empty.wv and huge.txt need the files written below the table, before
    // the loop.
    const std::vector<Finding> findings = {
        // Silent data loss.
        {"a word pair at line 101",
         "clip {DIR}bad101.txt {DIR}out.txt --fs 61.44e6 --mode 0",
         1,
         {"bad101.txt line 101: \"abc,def\" is not an I/Q pair"}},
        {"three columns",
         "clip {DIR}three.txt {DIR}out.txt --fs 61.44e6 --mode 0",
         1,
         {"three.txt line 1: \"0.1,0.2,0.3\""}},
        {"a missing value",
         "clip {DIR}comma.txt {DIR}out.txt " + std::string(kNr),
         1,
         {"comma.txt line 1001: \"0.5,\""}},
        // Misleading messages.
        {"one column", "clip {DIR}one.txt {DIR}out.txt --fs 1e6 --mode 0", 1, {"one.txt line 1: \"0.5\""}},
        {"a binary .iq file",
         "clip {DIR}binary.iq {DIR}out.txt --fs 1e6 --mode 0",
         1,
         {"binary.iq line 1", "looks binary"}},
        {"a directory", "clip {DIR}folder.txt {DIR}out.txt --fs 1e6 --mode 0", 1, {"folder.txt: Is a directory"}},
        {"an output folder that is missing",
         "clip {DIR}in.txt {DIR}none/out.txt " + std::string(kNr),
         1,
         {"none/out.txt: No such file or directory"}},
        // Bad values.
        {"a bandwidth ratio above N/2",
         "clip {DIR}in.txt {DIR}out.txt --fs 61.44e6 --bandwidth-ratio 100000",
         2,
         {"bandwidth ratio"}},
        {"a negative bandwidth ratio",
         "clip {DIR}in.txt {DIR}out.txt --fs 61.44e6 --bandwidth-ratio -4",
         2,
         {"bandwidth ratio"}},
        {"a negative sampling frequency",
         "clip {DIR}in.txt {DIR}out.txt --fs -61.44e6 --bandwidth-ratio 4",
         2,
         {"sampling frequency"}},
        {"an iterative setting with the single pass",
         "clip {DIR}in.txt {DIR}out.txt " + std::string(kNr) + " --target-papr 7",
         2,
         {"--target-papr: goes with the iterative method only"}},
        {"a single-pass setting with the iterative method",
         "clip {DIR}in.txt {DIR}out.txt " + std::string(kNr) + " --method iterative --ratio 0.8",
         2,
         {"--ratio: goes with the single pass only"}},
        {"high rates with the iterative method",
         "clip {DIR}in.txt {DIR}out.txt " + std::string(kNr) + " --method iterative --high-rate",
         2,
         {"--high-rate: goes with the single pass only"}},
        {"text in, tagged out, no rate", "clip {DIR}in.txt {DIR}out.wv --mode 0", 2, {"--fs"}},
        {"text in, tagged out, no rate (convert)", "convert {DIR}in.txt {DIR}out.wv", 2, {"--fs"}},
        {"an IF beyond half the rate",
         "clip {DIR}in.txt {DIR}out.txt " + std::string(kNr) + " --if-output --if-freq 40e6",
         2,
         {"IF"}},
        {"a level whose power overflows double precision",
         "clip {DIR}huge.txt {DIR}out.txt " + std::string(kNr),
         1,
         {"huge.txt overflows double precision", "scale the waveform down"}},
        {"marker segments longer than the waveform",
         "clip {DIR}in.txt {DIR}out.wv " + std::string(kNr) + " --marker1 pos --marker1-segments 4000 200",
         2,
         {"--marker1-segments: 4000 + 200 samples are longer than the waveform's 4096"}},
        // Exit codes.
        {"clip ratio 0.5", "clip {DIR}in.txt {DIR}out.txt " + std::string(kNr) + " --ratio 0.5", 2, {"clip ratio"}},
        {"mode 2", "clip {DIR}in.txt {DIR}out.txt " + std::string(kNr) + " --mode 2", 2, {"mode"}},
        {"band order",
         "clip {DIR}in.txt {DIR}out.txt --fs 61.44e6 --band-lower 4.5e6 --band-upper -4.5e6",
         2,
         {"band"}},
        {"an unknown output extension", "clip {DIR}in.txt {DIR}out.xyz " + std::string(kNr), 2, {"--output-format"}},
        {"a full standard output",
         "check {DIR}small.wv",
         1,
         {"standard output: No space left on device"},
         "> /dev/full"},
        {"a full disk",
         "clip {DIR}in.txt /dev/full --output-format text " + std::string(kNr),
         1,
         {"/dev/full: No space left on device"}},
        {"a waveform onto a full standard output",
         "convert {DIR}small.txt -",
         1,
         {"standard output: No space left on device"},
         "> /dev/full"},
        // check on files that are no tagged waveform.
        {"check an empty file", "check {DIR}empty.wv", 1, {"empty.wv: is empty"}},
        {"check a text file", "check {DIR}in.txt", 1, {"in.txt: has no data section"}},
        {"check a directory", "check {DIR}folder.txt", 1, {"folder.txt: Is a directory"}},
        {"check standard input", "check /dev/stdin", 1, {"/dev/stdin: is not a regular file"}, "< /dev/null"},
        {"check -", "check -", 1, {"standard input: is not a regular file"}, "< {DIR}small.wv"},
    };
    Write_Bytes(File("empty.wv"), "");
    // The OFDM waveform at peak 1e200: each sample fits a double, its square does not.
    {
        std::vector<double> i, q;
        Make_Ofdm(1e200, &i, &q);
        Write_Bytes(File("huge.txt"), Text_Pairs(i, q));
    }
    for (const Finding& f : findings) {
        SCOPED_TRACE(f.name);
        Write_Bytes(File("out.txt"), "earlier");
        Write_Bytes(File("out.wv"), "earlier");
        // Listed after both outputs exist, so a difference later on can come from the tool alone:
        // a temporary left behind or a file it created.
        const auto before = Folder_Entries(dir);
        const Run_Result r = Run_Tool(Expand(f.args, dir), Expand(f.redirect, dir));
        EXPECT_EQ(r.status, f.status) << r.err;
        for (const std::string& part : f.in_stderr) EXPECT_TRUE(Contains(r.err, part)) << r.err;
        // Nothing written, nothing left behind, earlier files intact.
        EXPECT_TRUE(Read_Bytes(File("out.txt")) == "earlier");
        // Compared inside EXPECT_TRUE, as the line above it, so a failure does not print the bytes
        // of a whole output file.
        EXPECT_TRUE(Read_Bytes(File("out.wv")) == "earlier");
        EXPECT_EQ(Folder_Entries(dir), before);
        // The same run with --json prints one object with the common keys.
        const Run_Result j = Run_Tool(Expand(f.args, dir) + " --json", Expand(f.redirect, dir));
        EXPECT_EQ(j.status, f.status);
        // With standard output sent to /dev/full there is no JSON to read back. The condition
        // leaves out the rows that redirect input as well; for those the status alone is checked.
        if (f.redirect.empty()) {
            const auto members = Json_Members(j);
            EXPECT_NE(members.at("error"), "null");
        }
    }
}

TEST_F(CliFiles, TextThatIsFineInLayoutIsRead) {
    // Puts a header, a comment, CRLF line ends and an empty line before the data; the count of 200
    // below shows that none of them is taken for a sample or an error.
    std::string tabs = "I\tQ\n# exported by hand\r\n\r\n";
    std::string blanks;
    // Both files hold the same 200 pairs, once split by a tab and once by runs of blanks with some
    // in front, so one set of expectations serves both.
    for (int k = 0; k < 200; ++k) {
        const double v = 0.001 * k;
        char line[64];
        std::snprintf(line, sizeof line, "%g\t%g\r\n", v, -v);
        tabs += line;
        std::snprintf(line, sizeof line, "  %g   %g\n", v, -v);
        blanks += line;
    }
    Write_Bytes(File("tabs.csv"), tabs);
    Write_Bytes(File("blanks.dat"), blanks);
    for (const char* name : {"tabs.csv", "blanks.dat"}) {
        const Run_Result r = Run_Tool("convert " + Quote(File(name)) + " " + Quote(File("back.txt")) + " --json");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Json_Number(r.out, "samples"), 200.0) << name;
        const std::vector<double> values = Read_Pairs(File("back.txt"));
        // 200 pairs make 400 values. The size is asserted before the index below, 2 * 199 + 1 =
        // 399, the Q of the last pair.
        ASSERT_EQ(values.size(), 400u);
        EXPECT_DOUBLE_EQ(values[2 * 199 + 1], -0.199);
    }
    // The prefix, when asked for, with a warning that says where it stopped.
    Write_Bytes(File("bad.txt"), "1,2\n3,4\nabc,def\n");
    const Run_Result kept =
        Run_Tool("convert " + Quote(File("bad.txt")) + " " + Quote(File("kept.txt")) + " --allow-partial --json");
    // A partial read that was asked for counts as success; the warning is what tells the user that
    // the third line was dropped.
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(Contains(kept.err, "warning: ")) << kept.err;
    EXPECT_TRUE(Contains(Json_Members(kept).at("warnings"), "kept the 2 pairs")) << kept.out;
    // Two pairs, 1,2 and 3,4, make four values.
    EXPECT_EQ(Read_Pairs(File("kept.txt")).size(), 4u);
    // --quiet keeps the warning out of standard error, not out of the JSON.
    const Run_Result quiet =
        Run_Tool("convert " + Quote(File("bad.txt")) + " " + Quote(File("kept.txt")) + " --allow-partial --quiet");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliFiles, ALargeOutputThatIsReplacedComesOutWholeAndLeavesOtherNamesAlone) {
    // An output over a large file (held while it is replaced, let go on a
    // thread of its own): the new file whole, the same as into a fresh
    // name, and another name of the old file still its old bytes.
    const std::string old_bytes(3 << 20, 'x');
    Write_Bytes(File("replaced.wv"), old_bytes);
    // A hard link gives the old file a second name. If the tool wrote into the existing file, the
    // new bytes would appear under old_alias.wv too; they stay old only if a new file takes over
    // the name.
    ASSERT_EQ(link(File("replaced.wv").c_str(), File("old_alias.wv").c_str()), 0);
    const std::string args = " " + std::string(kNr) + " --quiet";
    ASSERT_EQ(Run_Tool("clip " + Quote(File("in.txt")) + " " + Quote(File("replaced.wv")) + args).status, 0);
    ASSERT_EQ(Run_Tool("clip " + Quote(File("in.txt")) + " " + Quote(File("fresh.wv")) + args).status, 0);
    // The two runs may fall in different seconds, so the DATE values are blanked before the
    // comparison. The rest must match, which also shows that no tail of the 3 MiB old file
    // remains.
    EXPECT_TRUE(Without_Date(Read_Bytes(File("replaced.wv"))) == Without_Date(Read_Bytes(File("fresh.wv"))));
    EXPECT_TRUE(Read_Bytes(File("old_alias.wv")) == old_bytes);
}

TEST_F(CliFiles, StandardInputAndOutputCarryWaveforms) {
    const std::string small = Quote(File("small.txt"));
    // Text through two pipes: what comes out is what a file would hold.
    ASSERT_EQ(Run_Tool("convert " + small + " " + Quote(File("file.txt"))).status, 0);
    // A dash stands for standard input or output. With no format named, text is found on the way
    // in and written on the way out.
    const Run_Result piped = Run_Tool("convert - -", "< " + small);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, Read_Bytes(File("file.txt")));
    // The report moves to standard error when standard output carries data.
    EXPECT_TRUE(Contains(piped.err, "converted standard input -> standard output")) << piped.err;
    // A tagged file on standard output has the bytes of a tagged file on disk.
    ASSERT_EQ(Run_Tool("convert " + small + " " + Quote(File("disk.wv")) +
                       " --fs 1e6 --marker1 pos "
                       "--marker1-segments 11 20")
                  .status,
              0);
    const Run_Result tagged =
        Run_Tool("convert - - --output-format tagged --fs 1e6 --marker1 pos --marker1-segments 11 20", "< " + small);
    ASSERT_EQ(tagged.status, 0) << tagged.err;
    // Unlike Without_Date, this cuts the whole tag with its braces: the + 1 takes in the closing
    // one.
    auto without_date = [](std::string bytes) {
        const size_t at = bytes.find("{DATE:");
        return at == std::string::npos ? bytes : bytes.erase(at, bytes.find('}', at) - at + 1);
    };
    EXPECT_EQ(without_date(tagged.out), without_date(Read_Bytes(File("disk.wv"))));
    // The command asked for a first segment of 11 samples; the tool changes it to 10 and has to
    // say so. Standard output carries the waveform here, so the note must be on standard error.
    EXPECT_TRUE(Contains(tagged.err, "lowered to 10")) << tagged.err;
    // A tagged file read from standard input, found by its content.
    Write_Bytes(File("tagged_in.wv"), tagged.out);
    const Run_Result back =
        Run_Tool("convert - " + Quote(File("from_pipe.txt")) + " --json", "< " + Quote(File("tagged_in.wv")));
    ASSERT_EQ(back.status, 0) << back.err;
    // No --fs is given, so the rate can come from nowhere but the tag that the previous command
    // wrote.
    EXPECT_EQ(Json_Number(back.out, "sampling_frequency_hz"), 1e6);
    EXPECT_EQ(Json_Number(back.out, "samples"), 1000.0);
    // /dev/stdin is a path like any other.
    const Run_Result device =
        Run_Tool("clip /dev/stdin " + Quote(File("dev.txt")) + " --input-format text " + std::string(kNr),
                 "< " + Quote(File("in.txt")));
    // /dev/stdin has no extension to go by, which is why the command names the input format.
    EXPECT_EQ(device.status, 0) << device.err;
}

TEST_F(CliFiles, FormatsRoundTripThroughConvert) {
    // text -> npy -> float32 -> npy (complex64) -> tagged -> text: the
    // values survive each step to the precision of its format.
    const std::vector<std::string> chain = {"small.txt", "a.npy", "b.f32", "c.npy", "d.wv", "e.txt", "f.i16"};
    // Each step reads what the step before it wrote, so the order of the chain matters and a
    // failed step ends the test. The tagged step needs a rate, because text, npy and raw files
    // bring none.
    for (size_t k = 1; k < chain.size(); ++k) {
        std::string args = "convert " + Quote(File(chain[k - 1])) + " " + Quote(File(chain[k]));
        if (chain[k] == "c.npy") args += " --npy-type complex64";
        if (chain[k] == "d.wv") args += " --fs 61.44e6";
        // The codes as they are, not scaled to the 16-bit range.
        if (chain[k] == "f.i16") args += " --keep-level";
        const Run_Result r = Run_Tool(args);
        ASSERT_EQ(r.status, 0) << chain[k] << ": " << r.err;
    }
    const std::vector<double> original = Read_Pairs(File("small.txt"));
    const std::vector<double> back = Read_Pairs(File("e.txt"));
    ASSERT_EQ(back.size(), original.size());
    // The small file is a cut from the symbol, so its largest value need not be 1. The tagged
    // writer scales by the largest value present, and the expectation has to do the same.
    double peak = 0.0;
    for (double v : original) peak = std::max(peak, std::fabs(v));
    // The tagged file holds 14-bit codes of the values at full scale 8191.5.
    for (size_t k = 0; k < original.size(); ++k) {
        // The codes are offset by half a step: a value at +peak is expected near 8191.5 - 0.5 =
        // 8191 and one at -peak near -8192, the two ends of the 14-bit range. The tolerance of 1
        // allows for rounding to a whole code.
        EXPECT_NEAR(back[k], original[k] / peak * 8191.5 - 0.5, 1.0) << k;
    }
    // 1000 pairs of two 4-byte floats.
    EXPECT_EQ(Read_Bytes(File("b.f32")).size(), 8000u);
    // 1000 pairs of two 2-byte integers.
    EXPECT_EQ(Read_Bytes(File("f.i16")).size(), 4000u);
    // int16 keeps the codes exactly.
    ASSERT_EQ(Run_Tool("convert " + Quote(File("f.i16")) + " " + Quote(File("g.txt"))).status, 0);
    // Exact equality is right here: the codes are whole numbers that fit 16 bits, and --keep-level
    // stopped the writer from scaling them.
    EXPECT_EQ(Read_Pairs(File("g.txt")), back);
}

// ---- level independence ---------------------------------------------------------------------

TEST_F(CliFiles, ClippingDoesNotDependOnTheInputLevel) {
    // From far below to nearly the full scale of the tagged files. The first entry is the
    // reference for the others.
    const double peaks[] = {0.01, 1.0, 100.0, 8191.0};
    std::vector<double> papr;
    std::vector<std::vector<double>> outputs;
    for (double peak : peaks) {
        std::vector<double> i, q;
        Make_Ofdm(peak, &i, &q);
        // The two names are used again in each round, so the output is read before the next peak
        // overwrites it.
        const std::string in = File("level.txt"), out = File("level_out.txt");
        Write_Bytes(in, Text_Pairs(i, q));
        const Run_Result r = Run_Tool("clip " + Quote(in) + " " + Quote(out) + " " + kNr + " --ratio 0.8 --json");
        ASSERT_EQ(r.status, 0) << r.err;
        papr.push_back(Json_Number(r.out, "output_papr_db"));
        // Normalised: the output has the input's RMS level.
        EXPECT_NEAR(Json_Number(r.out, "output_rms_change_db"), 0.0, 0.01) << peak;
        std::vector<double> values = Read_Pairs(out);
        // Dividing by the input's peak brings the outputs to a common scale, where they should be
        // the same waveform.
        for (double& v : values) v /= peak;
        outputs.push_back(values);
    }
    for (size_t k = 1; k < papr.size(); ++k) {
        EXPECT_NEAR(papr[k], papr[0], 0.01) << peaks[k];
        ASSERT_EQ(outputs[k].size(), outputs[0].size());
        for (size_t s = 0; s < outputs[0].size(); s += 97) EXPECT_NEAR(outputs[k][s], outputs[0][s], 1e-6) << s;
    }
    // --raw is the export's behaviour: at the tagged files' full scale it
    // agrees, at a normalised level it does not.
    std::vector<double> i, q;
    Make_Ofdm(8191.0, &i, &q);
    Write_Bytes(File("raw.txt"), Text_Pairs(i, q));
    const Run_Result raw_full = Run_Tool("clip " + Quote(File("raw.txt")) + " " + Quote(File("raw_out.txt")) + " " +
                                         kNr + " --ratio 0.8 --raw --json");
    ASSERT_EQ(raw_full.status, 0) << raw_full.err;
    // Without level matching, a waveform already at the tagged files' scale must reach the same
    // PAPR as the matched runs, and the reported gain of 1 shows that it was not rescaled.
    EXPECT_NEAR(Json_Number(raw_full.out, "output_papr_db"), papr[0], 0.01);
    EXPECT_EQ(Json_Number(raw_full.out, "input_gain"), 1.0);
    Make_Ofdm(1.0, &i, &q);
    Write_Bytes(File("raw.txt"), Text_Pairs(i, q));
    const Run_Result raw_unit = Run_Tool("clip " + Quote(File("raw.txt")) + " " + Quote(File("raw_out.txt")) + " " +
                                         kNr + " --ratio 0.8 --raw");
    ASSERT_EQ(raw_unit.status, 0) << raw_unit.err;
    // For the unit-level input only the report line is checked: it has to tell the user that the
    // level was taken as given.
    EXPECT_TRUE(Contains(raw_unit.out, "level: as given (--raw)")) << raw_unit.out;
}

TEST_F(CliFiles, EveryThreadCountWritesTheSameBytes) {
    // The OFDM symbol 64 times over: long enough for every pass to be
    // split over 8 threads.
    std::vector<double> i, q, long_i, long_q;
    Make_Ofdm(1.0, &i, &q);
    // 64 * 4096 = 262144 samples. The carriers complete whole turns in a symbol, so the joins
    // between the copies add no jumps.
    for (int copy = 0; copy < 64; ++copy) {
        long_i.insert(long_i.end(), i.begin(), i.end());
        long_q.insert(long_q.end(), q.begin(), q.end());
    }
    const std::string in = File("threads_in.txt");
    Write_Bytes(in, Text_Pairs(long_i, long_q));
    for (const char* extension : {".wv", ".txt"}) {
        // The report too: its quality figures are measured on the same threads.
        std::string first, first_report;
        // Starts at 1 because that run supplies the reference bytes and report for the counts 2 to
        // 8.
        for (int threads = 1; threads <= 8; ++threads) {
            // The same name for each thread count, so a path printed in the report cannot make two
            // reports differ.
            const std::string out = File(std::string("threads_out") + extension);
            // The band off centre, so that both shifts run.
            const Run_Result r = Run_Tool("clip " + Quote(in) + " " + Quote(out) +
                                          " --fs 61.44e6 --band-lower -3e6 --band-upper 4.5e6 --ratio 0.75 --threads " +
                                          std::to_string(threads));
            ASSERT_EQ(r.status, 0) << r.err;
            std::string bytes = Read_Bytes(out);
            const size_t date = bytes.find("{DATE:");
            // The DATE value may change between runs; text output has no such tag and passes
            // through as it is. The brace stays, which does no harm as the reference is cut in the
            // same way.
            if (date != std::string::npos) bytes.erase(date, bytes.find('}', date) - date);
            if (threads == 1) {
                // Guards the comparison against empty or cut-off files, which would match each
                // other: the tagged file holds 8 bytes per sample, 2097152 in all, with its tags
                // on top.
                ASSERT_GT(bytes.size(), 8 * long_i.size()) << extension;
                ASSERT_TRUE(Contains(r.out, "EVM in the channels")) << r.out;
                first = bytes;
                first_report = r.out;
            } else {
                EXPECT_TRUE(bytes == first) << extension << ", " << threads << " threads";
                EXPECT_EQ(r.out, first_report) << extension << ", " << threads << " threads";
            }
        }
    }
    // Zero is refused by the command line and not silently raised to one thread.
    const Run_Result none = Run_Tool("clip " + Quote(in) + " " + Quote(File("x.wv")) + " " + kNr + " --threads 0");
    EXPECT_EQ(none.status, 2) << none.err;
    EXPECT_TRUE(Contains(none.err, "--threads")) << none.err;
}

TEST_F(CliFiles, TheShapingFiltersGainIsUndoneByDefaultAndReportedRaw) {
    // Normalised text through the filtering mode: the export's behaviour
    // lifts the level by the filter's passband gain, the default keeps it.
    struct Case {
        const char* ratio;
        // A lower bound in dB, not the exact gain, so small changes in the filter do not break the
        // test.
        double raw_gain_db_at_least;
    };
    const Case cases[] = {{"4", 5.0}, {"13", 14.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        const std::string base = "clip " + Quote(File("in.txt")) + " " + Quote(File("g.txt")) +
                                 " --fs 61.44e6 --bandwidth-ratio " + c.ratio + " --json";
        // By default the gain of the filter is taken out again, so the RMS level must come back to
        // within 0.01 dB of the input's.
        const Run_Result normalised = Run_Tool(base);
        ASSERT_EQ(normalised.status, 0) << normalised.err;
        EXPECT_NEAR(Json_Number(normalised.out, "output_rms_change_db"), 0.0, 0.01);
        // The same command with --raw must show the gain, more than 5 dB at ratio 4 and more than
        // 14 dB at ratio 13, while an input gain of 1 confirms that the rise comes from the
        // processing and not from scaling beforehand.
        const Run_Result raw = Run_Tool(base + " --raw");
        ASSERT_EQ(raw.status, 0) << raw.err;
        EXPECT_GT(Json_Number(raw.out, "output_rms_change_db"), c.raw_gain_db_at_least) << raw.out;
        EXPECT_EQ(Json_Number(raw.out, "input_gain"), 1.0);
    }
}

// ---- JSON for every subcommand ----------------------------------------------------------------

TEST_F(CliFiles, EverySubcommandPrintsOneJsonObjectOnSuccessAndFailure) {
    const std::string small = Quote(File("small.txt")), tagged = Quote(File("small.wv"));
    struct Case {
        std::string args;
        int status;
        const char* result_key;  // a key the results hold on success
    };
    // Covers success, failure and refusal for clip and plan, and at least two outcomes for the
    // other subcommands. The refused values lie outside the permitted range, such as a ratio of
    // 0.1 or 0.5 where 0.7 to 1.0 is allowed; the failing plan has a top rate of 1.9 MHz, below
    // twice its 1 MHz base rate.
    const std::vector<Case> cases = {
        {"clip " + small + " " + Quote(File("j.txt")) + " --fs 61.44e6 --bandwidth-ratio 8", 0, "output_papr_db"},
        {"clip " + small + " " + Quote(File("j.txt")) + " --fs 61.44e6 --ratio 0.1", 2, nullptr},
        {"clip " + Quote(File("none.txt")) + " " + Quote(File("j.txt")) + " --fs 61.44e6 --mode 0", 1, nullptr},
        {"convert " + small + " " + Quote(File("j.npy")), 0, "samples"},
        {"convert " + Quote(File("none.txt")) + " " + Quote(File("j.npy")), 1, nullptr},
        {"check " + tagged, 0, "tags"},
        {"check " + small, 1, "tags"},
        {"check " + Quote(File("none.wv")), 1, nullptr},
        {"plan --base-rate 30.72e6 --length 30720 --spacing 20e6 --max-rate 245.76e6", 0, "total_length"},
        {"plan --base-rate 1e6 --length 1000 --spacing 12500 --max-rate 1.9e6", 1, nullptr},
        {"plan --base-rate 1e6", 2, nullptr},
        {"demo --out " + Quote(File("demo")) + " --ratio 0.75", 0, "ccdf"},
        {"demo --out " + Quote(File("demo")) + " --ratio 0.5", 2, nullptr},
        {"clip --bogus", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Run_Result r = Run_Tool(c.args + " --json");
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto members = Json_Members(r);
        // Json_Members has already recorded the failure; going on would make at() throw and end
        // the test before the remaining rows.
        if (members.empty()) continue;
        // Depends on the key and not on the status: check on a text file exits with 1 and must
        // still list tags among its results.
        if (c.result_key != nullptr) {
            EXPECT_TRUE(Contains(members.at("results"), std::string("\"") + c.result_key + "\":")) << r.out;
        }
        if (c.status != 0) {
            EXPECT_TRUE(Contains(members.at("error"), "\"message\":")) << r.out;
        }
    }
}

// ---- check ------------------------------------------------------------------------------------

TEST_F(CliFiles, CheckReportsMarkersAsWrittenAndTheExportsReading) {
    // Marker 1 negative and marker 2 positive: written MARKER2 first, which
    // the file check export does not read.
    const std::string file = File("markers.wv");
    // The third segment is what the first two leave of the 1000 samples: 1000 - 100 - 200 = 700
    // for marker 1 and 1000 - 50 - 50 = 900 for marker 2. The expected lines below contain these
    // numbers.
    ASSERT_EQ(Run_Tool("convert " + Quote(File("small.txt")) + " " + Quote(file) +
                       " --fs 122.88e6 --marker1 neg --marker1-segments 100 200 --marker2 pos "
                       "--marker2-segments 50 50")
                  .status,
              0);
    const Run_Result r = Run_Tool("check " + Quote(file));
    EXPECT_EQ(r.status, 0) << r.err;
    // The parts cover the raw tag lines as stored, the tool's own reading of them, and the
    // differing answer of the export for marker 1. The blanks are part of the match, so a change
    // of column width in the report shows up here.
    for (const char* part : {"MARKER2        ON;POS;50;50;900;1", "MARKER1        ON;NEG;100;200;700;1",
                             "marker 1:           ON;NEG;100;200;700;1 (negative, segments 100, 200, 700)",
                             "marker 2:           ON;POS;50;50;900;1 (positive", "sampling frequency: 122.880000 MHz",
                             "samples:            1000", "data section:       8000 bytes, complete",
                             "marker 1: the file check export reports off"}) {
        EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
    }
    // Converting it into a tagged file again keeps its codes, PAPR and
    // markers: every byte but the DATE tag's.
    const Run_Result again = Run_Tool("convert " + Quote(file) + " " + Quote(File("again.wv")));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(Contains(again.err, "markers are not carried over")) << again.err;
    // No --fs or marker options were given for the second conversion, so the rate and the markers
    // must have been taken from the file.
    EXPECT_EQ(Without_Date(Read_Bytes(File("again.wv"))), Without_Date(Read_Bytes(file)));
    // Into another format the markers go, and the tool says so.
    const Run_Result text = Run_Tool("convert " + Quote(file) + " " + Quote(File("again.txt")));
    // Losing the markers is a warning and not an error, since the samples themselves are written
    // in full.
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Contains(text.err, "markers are not carried over")) << text.err;
    // Here the option stands before the file name; elsewhere it comes last. Both orders must work.
    const Run_Result j = Run_Tool("check --json " + Quote(file));
    const auto members = Json_Members(j);
    EXPECT_TRUE(Contains(members.at("results"), "\"polarity\":\"NEG\"")) << j.out;
    EXPECT_TRUE(Contains(members.at("results"), "\"samples\":1000")) << j.out;
}

TEST_F(CliFiles, TaggedToTaggedKeepsTheCodesAndANewRateChangesOnlyItsTag) {
    const std::string original = Read_Bytes(File("small.wv"));
    std::string expected = Without_Date(original);
    const std::string rate = "{SAMPLINGFREQ:6.144000e+07}";
    // Must hold before the replacement below, as replace throws when given the position of a text
    // that was not found. It also fixes how the rate is printed.
    ASSERT_NE(expected.find(rate), std::string::npos);
    expected.replace(expected.find(rate), rate.size(), "{SAMPLINGFREQ:1.228800e+08}");
    // Ten passes, each from the last: the bytes stay, nothing drifts.
    std::string from = File("small.wv");
    for (int pass = 0; pass < 10; ++pass) {
        const std::string to = File("pass" + std::to_string(pass) + ".wv");
        const Run_Result r = Run_Tool("convert " + Quote(from) + " " + Quote(to) + " --fs 122.88e6");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Without_Date(Read_Bytes(to)), expected) << pass;
        // The next pass reads this pass's output, so an error of one code per conversion would add
        // up and show.
        from = to;
    }
}

TEST_F(CliFiles, AnOutputThatIsTheInputIsRefusedUnlessInPlace) {
    // Works on a copy, because the last step replaces the input and small.txt is shared with other
    // tests.
    Write_Bytes(File("own.txt"), Read_Bytes(File("small.txt")));
    const std::string before = Read_Bytes(File("own.txt"));
    // link and symlink fail when the name exists, so leftovers are removed first.
    std::remove(File("own_hard.txt").c_str());
    std::remove(File("own_soft.txt").c_str());
    ASSERT_EQ(link(File("own.txt").c_str(), File("own_hard.txt").c_str()), 0);
    ASSERT_EQ(symlink(File("own.txt").c_str(), File("own_soft.txt").c_str()), 0);
    Write_Bytes(File("rec.sigmf-meta"), "{}");
    Write_Bytes(File("rec.sigmf-data"), "");
    // Ends in a slash already, so adding /./own.txt below gives a path that differs as text but
    // leads to the same file. Comparing names would miss it, as it would miss the two links.
    const std::string folder = File("");
    struct Case {
        const char* name;
        std::string args;
    } cases[] = {
        {"clip onto itself", "clip " + Quote(File("own.txt")) + " " + Quote(File("own.txt")) + " " + kNr},
        {"convert onto itself", "convert " + Quote(File("own.txt")) + " " + Quote(File("own.txt"))},
        {"convert through a hard link", "convert " + Quote(File("own.txt")) + " " + Quote(File("own_hard.txt"))},
        {"clip through a symbolic link",
         "clip " + Quote(File("own_soft.txt")) + " " + Quote(File("own.txt")) + " " + kNr},
        {"another spelling of the path",
         "convert " + Quote(File("own.txt")) + " " + Quote(folder + "/./own.txt") + " --output-format text"},
        {"the other half of a recording",
         "convert " + Quote(File("rec.sigmf-meta")) + " " + Quote(File("rec.sigmf-data"))},
    };
    for (const Case& c : cases) {
        const Run_Result r = Run_Tool(c.args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        // The refusal has to name the option that permits the replacement.
        EXPECT_TRUE(Contains(r.err, "--in-place")) << c.name << ": " << r.err;
        EXPECT_EQ(Read_Bytes(File("own.txt")), before) << c.name;
    }
    // A recording is two files that belong together, so writing to one half while reading the
    // other counts as overwriting the input. Both halves must be as they were.
    EXPECT_EQ(Read_Bytes(File("rec.sigmf-meta")), "{}");
    EXPECT_EQ(Read_Bytes(File("rec.sigmf-data")), "");
    // Asked for, the result replaces the input: what clip writes elsewhere.
    ASSERT_EQ(Run_Tool("clip " + Quote(File("own.txt")) + " " + Quote(File("elsewhere.txt")) + " " + kNr).status, 0);
    const Run_Result in_place = Run_Tool("clip " + Quote(File("own.txt")) + " " + Quote(File("own.txt")) + " " + kNr +
                                         " --in-place");
    EXPECT_EQ(in_place.status, 0) << in_place.err;
    // Text output carries no date, so the bytes can be compared directly. Reading the input fully
    // before it is replaced is what makes the two results equal.
    EXPECT_EQ(Read_Bytes(File("own.txt")), Read_Bytes(File("elsewhere.txt")));
    std::remove(File("own_soft.txt").c_str());
    std::remove(File("own_hard.txt").c_str());
}

TEST_F(CliFiles, CheckOfAFileThatIsNotTaggedShowsABoundedEscapedExcerpt) {
    // 400 kB of binary with braces and control bytes among them.
    std::string binary;
    // A fixed formula gives the same bytes in each run. The k / 13 term keeps the pattern from
    // repeating after 256 bytes.
    for (size_t k = 0; k < 400000; ++k) binary += static_cast<char>((k * 7919 + k / 13) % 256);
    // Starts like a NumPy file and puts a brace right after that, so a reader that looks for tags
    // by their opening brace meets one at once.
    Write_Bytes(File("binary.npy"), "\x93NUMPY{" + binary);
    const Run_Result r = Run_Tool("check " + Quote(File("binary.npy")));
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "not a tagged waveform file")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\\x93NUMPY{")) << r.out;
    // The input is 200 times as long as this limit, so the test fails if the content is echoed in
    // full.
    EXPECT_LT(r.out.size() + r.err.size(), 2000u) << r.out;
    for (const char ch : r.out + r.err) {
        const auto c = static_cast<unsigned char>(ch);
        // Newline and printable ASCII are let through. Raw control bytes could change the state of
        // a terminal, so they have to appear as escapes such as \x93.
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
        // Stops at the first bad byte; otherwise a single fault could print thousands of failures.
        if (!(c == '\n' || (c >= 0x20 && c < 0x7F))) break;
    }
    const Run_Result j = Run_Tool("check --json " + Quote(File("binary.npy")));
    EXPECT_LT(j.out.size() + j.err.size(), 4000u) << j.out;
    // The excerpt holds a backslash, which JSON doubles, and the C++ literal doubles it again:
    // four backslashes here are two in the output and one in the decoded text.
    EXPECT_TRUE(Contains(j.out + j.err, "\"excerpt\":\"\\\\x93NUMPY{")) << j.out << j.err;
}

TEST_F(CliFiles, ATenMillisecondFrameAt245MHzRunsIterativelyAndInTheSinglePassWithHighRates) {
    // 2 457 600 samples of a 100 MHz band: float32 pairs.
    constexpr size_t n = 2457600;
    std::string bytes(n * 8, '\0');
    uint32_t state = 12345;
    for (size_t k = 0; k < 2 * n; ++k) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), and the shift puts them in [-0.5, 0.5).
        // 24 bits are what a float holds exactly, so the conversion does not round up to 1.
        const float v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        std::memcpy(&bytes[4 * k], &v, 4);
    }
    Write_Bytes(File("frame.f32"), bytes);
    const std::string band = " --fs 245.76e6 --band-lower -50e6 --band-upper 50e6";
    const Run_Result single = Run_Tool("clip " + Quote(File("frame.f32")) + " " + Quote(File("frame_out.f32")) + band);
    // The refusal must offer both ways forward, the iterative method and --high-rate, and must
    // come before an output file is made.
    EXPECT_EQ(single.status, 2) << single.err;
    EXPECT_TRUE(Contains(single.err, "iterative method")) << single.err;
    EXPECT_TRUE(Contains(single.err, "--high-rate")) << single.err;
    EXPECT_FALSE(Exists(File("frame_out.f32")));
    // The single pass's bound is the rate, not the length: its first
    // 65536 samples show it.
    Write_Bytes(File("part.f32"), bytes.substr(0, 65536 * 8));
    const Run_Result high =
        Run_Tool("clip " + Quote(File("part.f32")) + " " + Quote(File("part_out.f32")) + band + " --high-rate");
    EXPECT_EQ(high.status, 0) << high.err;
    EXPECT_TRUE(Contains(high.out, "filtering mode")) << high.out;
    // The output has as many pairs as the input: filtering must not lengthen or shorten the
    // waveform.
    EXPECT_EQ(Read_Bytes(File("part_out.f32")).size(), 65536u * 8);
    std::remove(File("part.f32").c_str());
    std::remove(File("part_out.f32").c_str());
    const Run_Result iterative = Run_Tool("clip " + Quote(File("frame.f32")) + " " + Quote(File("frame_out.f32")) +
                                          band + " --method iterative --iterations 2 --json");
    EXPECT_EQ(iterative.status, 0) << iterative.err;
    EXPECT_EQ(Read_Bytes(File("frame_out.f32")).size(), n * 8);
    // Frees about 20 MB for each of the two files instead of leaving them until the suite ends.
    std::remove(File("frame.f32").c_str());
    std::remove(File("frame_out.f32").c_str());
}

TEST_F(CliFiles, ABatchOfFortyFilesWithTwoBrokenGivesThirtyEightOutputsAndTwoErrors) {
    const std::string in = File("batch_in"), out = File("batch_out");
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    const std::string small = Read_Bytes(File("small.txt"));
    for (int k = 0; k < 40; ++k) {
        char name[32];
        // Two digits make the names sort in the order they were written, w00 to w39.
        std::snprintf(name, sizeof name, "/w%02d.txt", k);
        // w07 is no waveform, w23 has a line that is not a pair.
        Write_Bytes(in + name, k == 7 ? std::string("not a waveform\n") : k == 23 ? small + "1,2,x\n" : small);
    }
    // Contents by name, compared at the end; this catches inputs that were changed, removed or
    // added.
    std::map<std::string, std::string> before;
    for (const std::string& name : Folder_Entries(in)) before[name] = Read_Bytes(in + "/" + name);
    const Run_Result r =
        Run_Tool("clip " + Quote(in) + " --output-dir " + Quote(out) + " --jobs 4 " + kNr + " --ratio 0.8");
    // One failed file is enough for status 1, although the other files are still processed and
    // written.
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines;
    // Splits the output at newlines. When the last line has no newline, end is npos: substr then
    // takes the rest and the loop stops.
    for (size_t start = 0; start < r.out.size();) {
        const size_t end = r.out.find('\n', start);
        lines.push_back(r.out.substr(start, end - start));
        start = end == std::string::npos ? r.out.size() : end + 1;
    }
    // A line for each of the 40 files and the summary. Asserted, because lines.back() below needs
    // at least one line.
    ASSERT_EQ(lines.size(), 41u) << r.out;
    int ok = 0, failed = 0;
    // Leaves out the summary, which is the last line. The file lines are not tied to a position,
    // since four jobs may finish in a different order from run to run.
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        const std::string& line = lines[k];
        // rfind with position 0 can match nowhere but at the start, which makes this a test for
        // the beginning of the line.
        EXPECT_EQ(line.rfind("{\"input\":", 0), 0u) << line;
        if (Contains(line, "\"status\":\"ok\"")) {
            ++ok;
            EXPECT_TRUE(Contains(line, "\"samples\":1000")) << line;
        } else {
            ++failed;
            EXPECT_TRUE(Contains(line, "w07.txt") || Contains(line, "w23.txt")) << line;
            EXPECT_TRUE(Contains(line, "\"exit_code\":1")) << line;
            // The message has to begin with the full path of the input, so it can be understood
            // without the rest of the line.
            EXPECT_TRUE(Contains(line, "\"message\":\"" + in)) << line;
        }
    }
    EXPECT_EQ(ok, 38);
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(Contains(lines.back(), "\"summary\":{\"files\":40,\"ok\":38,\"failed\":2,")) << lines.back();
    EXPECT_TRUE(Contains(lines.back(), "w07.txt") && Contains(lines.back(), "w23.txt")) << lines.back();
    // The outputs are what a clip of one file writes; the inputs are as they were.
    const std::vector<std::string> written = Folder_Entries(out);
    // A failed file must not leave an empty or partial output: 40 inputs less the two broken ones.
    EXPECT_EQ(written.size(), 38u);
    EXPECT_EQ(std::count(written.begin(), written.end(), "w07.txt"), 0);
    ASSERT_EQ(Run_Tool("clip " + Quote(in + "/w05.txt") + " " + Quote(File("one.txt")) + " " + kNr + " --ratio 0.8")
                  .status,
              0);
    // Working in parallel must not change a result, so one file of the batch is compared with a
    // run of its own using the same settings.
    EXPECT_EQ(Read_Bytes(out + "/w05.txt"), Read_Bytes(File("one.txt")));
    std::map<std::string, std::string> after;
    for (const std::string& name : Folder_Entries(in)) after[name] = Read_Bytes(in + "/" + name);
    EXPECT_EQ(after, before);
    // Arguments a batch cannot take are refused before any file.
    for (const std::string& bad : {std::string(" --jobs 0"), std::string(" --plot p.svg"), std::string(" --jobs")}) {
        const Run_Result refused = Run_Tool("clip " + Quote(in) + " --output-dir " + Quote(out) + bad);
        // A zero job count, a plot for many files and an option without its value are errors of
        // the command line, hence 2 and not 1.
        EXPECT_EQ(refused.status, 2) << bad << ": " << refused.out;
    }
    std::filesystem::remove_all(in);
    std::filesystem::remove_all(out);
}

// ---- files left behind -------------------------------------------------------------------------

TEST_F(CliFiles, NoScratchFilesWhateverTheTemporaryFolder) {
    // A folder of its own, empty at the start, so a file found in it can come from nothing but the
    // tool.
    Scratch_Dir tmp;
    const std::string plot = File("plot.svg");
    // The three values stand for a temporary folder that does not exist, one where files cannot be
    // created, and a usable one. In front of the command, the assignment applies to that run
    // alone.
    for (const std::string& env :
         {std::string("TMPDIR=/nonexistent-folder"), std::string("TMPDIR=/proc"), "TMPDIR=" + tmp.File("")}) {
        SCOPED_TRACE(env);
        // The plot of the previous round would otherwise satisfy the Exists check below.
        std::remove(plot.c_str());
        const Run_Result r = Run_Tool(
            "clip " + Quote(File("in.txt")) + " " + Quote(File("t.txt")) + " " + kNr + " --plot " + Quote(plot), "",
            env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Exists(plot));
        EXPECT_TRUE(Folder_Entries(tmp.File("")).empty());
    }
    // A plot that cannot be written is an error naming it, found before the job.
    const Run_Result r = Run_Tool("clip " + Quote(File("in.txt")) + " " + Quote(File("t2.txt")) + " " + kNr +
                                  " --plot /nonexistent-folder/p.svg");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "/nonexistent-folder/p.svg: No such file or directory")) << r.err;
    // The plot path is checked before the work starts, so a wrong one does not leave a waveform
    // without its plot.
    EXPECT_FALSE(Exists(File("t2.txt")));
}

// Starts the tool with its standard input and standard error on pipes.
struct Child {
    // Stays -1 when the pipes or the fork fail; callers assert that it is positive before they
    // send a signal, because kill treats -1 as a whole group of processes.
    pid_t pid = -1;
    // The test's end of the pipe. As long as it is open, the tool does not see the end of its
    // input. Wait_Tool closes it.
    int stdin_fd = -1;
    // The end from which the test reads the tool's messages; closed by Wait_Tool.
    int stderr_fd = -1;
};

// Starts the tool with fork and execv and no shell in between, so pid is the tool's own, signals
// reach it directly and arguments need no quoting. Standard output is inherited from the test. A
// Child that was started must be passed to Wait_Tool, which collects the process and closes the
// pipes.
Child Start_Tool(const std::vector<std::string>& args) {
    int in[2], err[2];
    Child c;
    if (pipe(in) != 0 || pipe(err) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        // If the child kept this write end, it would hold its own input open and would not see the
        // end when the test closes its side.
        close(in[1]);
        close(err[0]);
        // The pointers refer to the strings in args, which live until execv replaces the process.
        // execv wants them non-const and a null pointer at the end.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(OSKEL_TOOL_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(OSKEL_TOOL_PATH, argv.data());
        // Reached when execv fails. _exit leaves at once, without running the exit handlers and
        // buffered output that were copied from the test program.
        _exit(127);
    }
    close(in[0]);
    // With the parent's copy closed, reading from the other end reports the end of the stream once
    // the tool is gone; otherwise the read loop of the interruption test could wait for good.
    close(err[1]);
    c.stdin_fd = in[1];
    c.stderr_fd = err[0];
    return c;
}

// Waits for the child; its exit status, or 128 + the signal that ended it.
int Wait_Tool(Child& c) {
    // Closed before waiting: a tool that still reads its input now sees the end and can finish,
    // where waitpid would otherwise not return.
    if (c.stdin_fd >= 0) close(c.stdin_fd);
    int raw = 0;
    waitpid(c.pid, &raw, 0);
    // Closed after the tool has ended, so a late message does not hit a pipe without a reader and
    // end the tool with SIGPIPE.
    if (c.stderr_fd >= 0) close(c.stderr_fd);
    // Follows the shell's convention: SIGINT is 2, so an interrupted run gives 130. A tool that
    // catches the signal and exits with 130 itself gives the same result.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

TEST_F(CliFiles, InterruptionLeavesNothingPartialAndKeepsTheEarlierFile) {
    Scratch_Dir dir;
    // Signalled while reading its input: nothing is written at all.
    for (int signal_number : {SIGINT, SIGTERM}) {
        Write_Bytes(dir.File("out.txt"), "earlier");
        Child c = Start_Tool({"convert", "-", dir.File("out.txt"), "--input-format", "text"});
        ASSERT_GT(c.pid, 0);
        const std::string start = "0.1,0.2\n";
        // One valid line, and the pipe stays open, so the tool goes on waiting for more and cannot
        // have finished when the signal arrives.
        ASSERT_EQ(write(c.stdin_fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        kill(c.pid, signal_number);
        EXPECT_EQ(Wait_Tool(c), 128 + signal_number);
        EXPECT_EQ(Read_Bytes(dir.File("out.txt")), "earlier");
        // The folder was made for this test, so a temporary of the tool, hidden or not, would show
        // as an extra entry.
        EXPECT_EQ(Folder_Entries(dir.File("")), std::vector<std::string>{"out.txt"});
    }
    // Signalled once it says it is writing a large output: the output is
    // either the earlier file or the whole new one, and no temporary stays.
    std::string big;
    // 12 bytes a line, about 4.8 MB of text, so that reading and writing take noticeable time.
    for (int k = 0; k < 400000; ++k) big += "0.125,-0.25\n";
    Write_Bytes(dir.File("big.txt"), big);
    // An undisturbed run gives the complete result, against which the interrupted one is compared.
    ASSERT_EQ(Run_Tool("convert " + Quote(dir.File("big.txt")) + " " + Quote(dir.File("whole.npy"))).status, 0);
    const std::string whole = Read_Bytes(dir.File("whole.npy"));
    Write_Bytes(dir.File("out.npy"), "earlier");
    // Standard error is a pipe and not a terminal, so the progress lines the loop below waits for
    // have to be asked for.
    Child c = Start_Tool({"convert", dir.File("big.txt"), dir.File("out.npy"), "--progress"});
    ASSERT_GT(c.pid, 0);
    std::string err;
    char buffer[256];
    ssize_t got = 0;
    // The text is checked before the next read, so the test does not block on a silent pipe once
    // the stage was seen. The loop also ends if the tool exits or the read fails.
    while (!Contains(err, "oskel: writing") && (got = read(c.stderr_fd, buffer, sizeof buffer)) > 0) {
        err.append(buffer, static_cast<size_t>(got));
    }
    // The tool may have finished by now. Its process id remains reserved until Wait_Tool collects
    // it, so the signal cannot reach another process.
    kill(c.pid, SIGINT);
    const int status = Wait_Tool(c);
    // The signal and the end of the writing race, so both outcomes are allowed; what is not
    // allowed is an output between the two.
    EXPECT_TRUE(status == 0 || status == 128 + SIGINT) << status;
    const std::string out = Read_Bytes(dir.File("out.npy"));
    EXPECT_TRUE(out == "earlier" || out == whole) << out.size() << " bytes";
    // out.txt is left from the first half of the test; the rest are this half's input, reference
    // and output.
    EXPECT_EQ(Folder_Entries(dir.File("")), (std::vector<std::string>{"big.txt", "out.npy", "out.txt", "whole.npy"}));
}

TEST_F(CliFiles, ProgressAndWarningsOnStandardError) {
    const Run_Result forced =
        Run_Tool("clip " + Quote(File("in.txt")) + " " + Quote(File("p.txt")) + " " + kNr + " --progress");
    EXPECT_EQ(forced.status, 0) << forced.err;
    for (const char* stage : {"oskel: reading", "oskel: clipping 4096 samples", "oskel: writing"}) {
        EXPECT_TRUE(Contains(forced.err, stage)) << forced.err;
    }
    // Not a terminal: no progress unless forced.
    const Run_Result plain = Run_Tool("clip " + Quote(File("in.txt")) + " " + Quote(File("p.txt")) + " " + kNr);
    // Run_Tool sends standard error to a file, so an ordinary run without warnings has to leave it
    // empty.
    EXPECT_EQ(plain.err, "");
    // Warnings where the result will surprise, in words and in the JSON.
    const Run_Result if0 =
        Run_Tool("clip " + Quote(File("in.txt")) + " " + Quote(File("p.txt")) + " " + kNr + " --if-output --json");
    EXPECT_EQ(if0.status, 0) << if0.err;
    EXPECT_TRUE(Contains(if0.err, "oskel: warning: ")) << if0.err;
    EXPECT_NE(Json_Members(if0).at("warnings"), "[]");
    const Run_Result ratio2 =
        Run_Tool("clip " + Quote(File("in.txt")) + " " + Quote(File("p.txt")) + " --fs 61.44e6 --bandwidth-ratio 2");
    EXPECT_EQ(ratio2.status, 0) << ratio2.err;
    EXPECT_TRUE(Contains(ratio2.err, "oskel: warning: ")) << ratio2.err;
}

// ---- the demo, clip and plan -------------------------------------------------------------------

int Count_Curves(const std::string& svg, bool* well_formed) {
    struct State {
        int curves = 0;
    } state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    // expat takes a plain function pointer, so the lambda cannot capture; the counter reaches it
    // through the user data set above.
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
        if (std::string(name) != "polyline") return;
        // expat passes names and values in turn, ended by a null pointer: the name is at k and its
        // value at k + 1.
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

// Runs the demo once and lets the tests look at its report and files. New outputs go next to the
// demo folder through dir_->File, not into it, so the tests do not affect one another.
class DemoFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new Scratch_Dir;
        // The status is not judged here; the first test asserts it and shows the error text. The
        // folder demo does not exist yet, so the tool has to create it.
        demo_ = new Run_Result(Run_Tool("demo --out " + Quote(dir_->File("demo"))));
    }
    static void TearDownTestSuite() {
        delete demo_;
        delete dir_;
    }
    // Resolves names inside the demo's output folder, unlike CliFiles::File, which starts at the
    // scratch folder itself.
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
    // One curve for the waveform before clipping and one for it afterwards.
    EXPECT_EQ(Count_Curves(Read_Bytes(File("demo_ccdf.svg")), &well_formed), 2);
    EXPECT_TRUE(well_formed);
}

TEST_F(DemoFiles, CheckReportsTheClippedFile) {
    const Run_Result r = Run_Tool("check " + Quote(File("demo_clipped.wv")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "61.440000 MHz")) << r.out;
    EXPECT_TRUE(Contains(r.out, "87680")) << r.out;
    // The three segments cover the waveform: 4384 + 4384 + 78912 = 87680 samples, the length the
    // demo reports.
    EXPECT_TRUE(Contains(r.out, "positive, segments 4384, 4384, 78912")) << r.out;
    EXPECT_TRUE(Contains(r.out, "file check export:  returns 0 and reports the same")) << r.out;
    const Run_Result json = Run_Tool("check --json " + Quote(File("demo_clipped.wv")));
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(Contains(json.out, "\"samples\":87680")) << json.out;
}

TEST_F(DemoFiles, ClipReportsPaprAndPlots) {
    // Placed outside the demo folder, whose files the other tests read.
    const std::string out = dir_->File("clipped.txt");
    const std::string plot = dir_->File("ccdf.svg");
    // No --fs is needed, as the input is a tagged file that states its own rate.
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
    // The JSON must start at the first byte, with no report line in front of it.
    EXPECT_EQ(json.out.front(), '{');
}

TEST_F(DemoFiles, RejectedSettingsAreExplainedBitByBit) {
    // Three faults in one command: a ratio below 0.7, an IF of 500 MHz at a rate of 61.44 MHz, and
    // no band, which leaves both edges at zero. The checks below want all three reported in one
    // go.
    const Run_Result r = Run_Tool("clip " + Quote(File("demo_input.wv")) + " " + Quote(dir_->File("x.wv")) +
                                  " --ratio 0.5 --if-freq 5e8");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "clip ratio must lie between 0.7 and 1.0")) << r.err;
    EXPECT_TRUE(Contains(r.err, "IF frequency")) << r.err;
    EXPECT_TRUE(Contains(r.err, "both band edges are zero")) << r.err;
    EXPECT_FALSE(Exists(dir_->File("x.wv")));
}

TEST(OskelCli, PlanPrintsThePlanAndItsStatus) {
    // Whole multiples of the 1 MHz base rate between 7.5 and 10.5 MHz are 8, 9 and 10 MHz. The
    // default rule is expected to take 10 and the rule lowest 8.
    const std::string base = "plan --base-rate 1e6 --length 1000 --spacing 12500 --max-rate 10.5e6 --min-rate 7.5e6";
    const Run_Result highest = Run_Tool(base + " --max-length 100000");
    EXPECT_EQ(highest.status, 0) << highest.err;
    EXPECT_TRUE(Contains(highest.out, "10.000000 MHz")) << highest.out;
    EXPECT_TRUE(Contains(highest.out, "block count:               4")) << highest.out;
    const Run_Result lowest = Run_Tool(base + " --max-length 100000 --rule lowest --json");
    EXPECT_EQ(lowest.status, 0);
    EXPECT_TRUE(Contains(lowest.out, "\"output_sampling_frequency_hz\":8000000")) << lowest.out;
    // With at most 3999 samples the expected plan is 2 MHz, below the requested minimum of 7.5
    // MHz. It still counts as success, but the message must call it a fallback.
    const Run_Result fallback = Run_Tool(base + " --max-length 3999");
    EXPECT_EQ(fallback.status, 0);
    EXPECT_TRUE(Contains(fallback.err, "fallback")) << fallback.err;
    EXPECT_TRUE(Contains(fallback.out, "2.000000 MHz")) << fallback.out;
    // A limit of 1.9 MHz does not reach twice the 1 MHz base rate, so there is no plan at all: the
    // arguments are well formed, hence 1 and not 2.
    const Run_Result none = Run_Tool("plan --base-rate 1e6 --length 1000 --spacing 12500 --max-rate 1.9e6");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Contains(none.err, "below twice")) << none.err;
    const Run_Result second = Run_Tool(
        "plan --base-rate 3840000 --second-rate 1228800 --length 100 --spacing 15000 "
        "--max-rate 250e6 --json");
    EXPECT_TRUE(second.status == 0) << second.err;
}

TEST(OskelCli, PlanHandlesLteAndNrNumbers) {
    struct Case {
        const char* args;
        const char* total_length;
    };
    // 30.72 MHz for 1 ms is 30 720 samples; 20 MHz spacing fits it whole.
    const Case cases[] = {
        {"--base-rate 30.72e6 --length 30720 --spacing 20e6 --max-rate 245.76e6", nullptr},
        {"--base-rate 30.72e6 --length 108 --spacing 20e6 --max-rate 245.76e6", nullptr},
        {"--base-rate 122.88e6 --length 122880 --spacing 30e3 --max-rate 491.52e6", nullptr},
    };
    for (const Case& c : cases) {
        const Run_Result r = Run_Tool(std::string("plan ") + c.args + " --json");
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        // Also fails when the key is absent, because Json_Number then returns NAN, which is not
        // greater than 0.
        EXPECT_GT(Json_Number(r.out, "total_length"), 0.0) << r.out;
    }
}

TEST(OskelCli, AKilledRunsOldTemporariesGoWithTheNextRun) {
    Scratch_Dir dir;
    Write_Bytes(dir.File("in.txt"), "1,2\n3,4\n");
    // A writer that has ended: its process id is free.
    const pid_t child = fork();
    // Leaves by _exit, so the copy of the test program does not go on to run tests or print
    // results.
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child still occupies its process id, and the tool would
    // have reason to think the writer is alive.
    waitpid(child, &status, 0);
    const std::string ended = std::to_string(child);
    // Has the name pattern, a writer that has ended and an age of two hours; this is the one file
    // the next run should remove.
    const std::string stale = ".out.npy.oskel-tmp." + ended + ".AbCd0123";
    // Same pattern and same ended writer, but just written: it must stay, which shows that age
    // counts too.
    const std::string fresh = ".out.npy.oskel-tmp." + ended + ".AbCd0124";
    // As old as the first but without the oskel-tmp part, so it may belong to another program and
    // must stay.
    const std::string other = ".out.npy.AbCd0125";
    for (const std::string& name : {stale, fresh, other}) Write_Bytes(dir.File(name), "x");
    const auto two_hours_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(dir.File(stale), two_hours_ago);
    std::filesystem::last_write_time(dir.File(other), two_hours_ago);
    // The clean-up is expected from a run that writes the same output name in the same folder.
    const Run_Result r = Run_Tool("convert " + Quote(dir.File("in.txt")) + " " + Quote(dir.File("out.npy")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.File(""))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The order is by byte value: the dot comes before letters, and the capital A of the foreign
    // file before the o of oskel-tmp.
    EXPECT_EQ(names, (std::vector<std::string>{other, fresh, "in.txt", "out.npy"}));
}

}  // namespace
