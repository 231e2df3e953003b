/*
 * Supplies what the commands share around their real work: common options, checks of paths and
 * formats, the final report, clean-up on interruption and a progress display. A command records
 * its results or its failure in an Outcome, and Finish turns that into text or JSON on the right
 * stream and into the exit code. Two global slots connect the file writers with the signal
 * handler. The progress display shares its stage and start time with a drawing thread under one
 * mutex.
 */
#include "tools/cli.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "oskel/clipping.hpp"

namespace oskel_cli {

namespace api = oskel::api;

// The flags are bound to the fields of common, which must therefore outlive the parsing of the
// command line.
void Add_Common_Flags(CLI::App* command, Common_Options* common) {
    command->add_flag("--json", common->json, "Print one JSON object on standard output, whatever the outcome");
    command->add_flag("--quiet", common->quiet, "No progress and no warnings on standard error");
    command->add_flag("--progress", common->progress, "Show progress even when standard error is no terminal");
}

void Add_Threads_Option(CLI::App* command, int32_t* threads) {
    *threads = api::Default_Threads();
    // The default has to be in *threads before this point, because capture_default_str records the
    // value held now for the help text.
    command
        ->add_option("--threads", *threads,
                     "Threads for the clipping job (1 to " + std::to_string(api::MAX_THREADS) +
                         "); the output is the same bytes for any count")
        ->check(CLI::Range(1, api::MAX_THREADS))
        ->capture_default_str();
}

namespace {

// These names appear in the JSON output as both status and error kind, so a changed spelling is
// visible to programs that read it. The return after the switch covers a value outside the
// enumeration.
const char* Kind_Name(api::Error_Kind kind) {
    switch (kind) {
        case api::Error_Kind::None: return "none";
        case api::Error_Kind::Bad_Setting: return "bad_setting";
        case api::Error_Kind::File: return "file_error";
        case api::Error_Kind::Format: return "format_error";
        case api::Error_Kind::Memory: return "memory_error";
        case api::Error_Kind::Processing: return "processing_error";
    }
    return "failed";
}

// Writes text to a stream and checks that it arrived.
bool Put(std::FILE* stream, const std::string& text) {
    // Cleared so that a nonzero errno after a failure belongs to this write; Finish falls back to
    // EIO when it is still 0.
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
    // Output may sit in the stream's buffer until now, so an error such as a full disk can first
    // show up at the flush.
    return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

}  // namespace

// Translates a settings field to the option a user types; several fields may share one option, as
// both marker1_segment1 and marker1_segment2 give --marker1-segments. A field not in the table
// comes back unchanged, so a message still names something.
std::string Option_Name(std::string_view field) {
    // The API's settings fields (clipping, iterative reducer, quality
    // figures, tagged output, planner) and the options that set them.
    static const std::pair<std::string_view, std::string_view> options[] = {
        {"sampling_freq", "--fs"},
        {"clip_ratio", "--ratio"},
        {"mode", "--mode"},
        {"band_lower", "--band-lower"},
        {"band_upper", "--band-upper"},
        {"bandwidth_ratio", "--bandwidth-ratio"},
        {"if_freq", "--if-freq"},
        {"if_output", "--if-output"},
        {"normalise_level", "--raw"},
        {"allow_high_rate", "--high-rate"},
        {"channels", "--channel"},
        {"clip_level_db", "--clip-level"},
        {"iterations", "--iterations"},
        {"target_papr_db", "--target-papr"},
        {"max_evm_percent", "--max-evm"},
        {"marker1_mode", "--marker1"},
        {"marker1_segment1", "--marker1-segments"},
        {"marker1_segment2", "--marker1-segments"},
        {"marker2_mode", "--marker2"},
        {"marker2_segment1", "--marker2-segments"},
        {"marker2_segment2", "--marker2-segments"},
        {"base_sampling_freq", "--base-rate"},
        {"second_sampling_freq", "--second-rate"},
        {"rate_mode", "--second-rate"},
        {"carrier_spacing", "--spacing"},
        {"max_output_freq", "--max-rate"},
        {"min_output_freq", "--min-rate"},
        {"base_length", "--length"},
        {"max_length", "--max-length"},
        {"output_freq_rule", "--rule"},
        // The sample arrays: the waveform the tool read.
        {"iq", "input"},
    };
    for (const auto& [api_field, option] : options) {
        if (api_field == field) return std::string(option);
    }
    return std::string(field);
}

// Keeps the error in two forms: a message worded with command-line options through Option_Name,
// and the problems with the API's own field names for the JSON output. Only a bad setting gives
// EXIT_BAD_ARGUMENTS.
void Outcome::Fail(const api::Error& e) {
    failed = true;
    error_kind = Kind_Name(e.kind);
    status = error_kind;
    error_message = api::Describe(e, Option_Name);
    error_problems = e.problems;
    error_path = e.path;
    error_code = e.status;
    exit_code = e.kind == api::Error_Kind::Bad_Setting ? EXIT_BAD_ARGUMENTS : EXIT_FAILED;
}

void Outcome::Fail_Setting(const std::string& message) {
    failed = true;
    status = error_kind = "bad_setting";
    error_message = message;
    exit_code = EXIT_BAD_ARGUMENTS;
}

// The exit code follows from the spelling of kind: only bad_setting and usage_error count as bad
// arguments. Any other text gives EXIT_FAILED.
void Outcome::Fail_Other(const std::string& kind, const std::string& message, const std::string& path) {
    failed = true;
    status = error_kind = kind;
    error_message = message;
    error_path = path;
    exit_code = kind == "bad_setting" || kind == "usage_error" ? EXIT_BAD_ARGUMENTS : EXIT_FAILED;
}

Outcome Usage_Outcome(const std::string& command, const std::string& message) {
    Outcome o;
    o.command = command;
    o.Fail_Other("usage_error", message);
    return o;
}

// Writes the outcome and returns the exit code for the process. With --json the object replaces
// the text report, and it carries the warnings even under --quiet.
int Finish(const Outcome& o, const Common_Options& common) {
    std::string text;
    if (common.json) {
        Json error;
        if (o.failed) {
            error.Text("kind", o.error_kind).Text("message", o.error_message);
            if (o.error_path.empty()) {
                error.Null("path");
            } else {
                error.Text("path", o.error_path);
            }
            error.Integer("code", o.error_code);
            // Each setting out of range: the API's fields, the options
            // that set them, the value given and the limit broken.
            std::vector<Json> problems;
            for (const api::Setting_Problem& p : o.error_problems) {
                std::vector<std::string> options;
                // Options are built in the order of the fields, so entry k of one list belongs to
                // entry k of the other.
                for (const std::string& field : p.fields) options.push_back(Option_Name(field));
                Json problem;
                problem.Add("fields", Json::Strings(p.fields))
                    .Add("options", Json::Strings(options))
                    .Add("value", Json::Number(p.value))
                    .Add("limit", Json::Number(p.limit))
                    .Text("reason", p.reason);
                problems.push_back(problem);
            }
            error.Add("problems", Json::Objects(problems));
        }
        Json j;
        j.Text("command", o.command)
            .Text("status", o.status)
            .Flag("ok", !o.failed)
            .Integer("exit_code", o.exit_code)
            .Add("error", o.failed ? error.value() : Json_Value(nullptr))
            .Add("warnings", Json::Strings(o.warnings))
            .Add("results", o.has_results ? o.results.value() : Json_Value(nullptr));
        text = j.str() + "\n";
    } else if (!o.failed || !o.report.empty()) {
        // A failure without a report leaves text empty, and its reason then goes to standard error
        // alone. A failure with a report, such as a check of a damaged file, prints both.
        text = o.report;
    }
    std::string remarks;
    if (!common.quiet) {
        for (const std::string& w : o.warnings) remarks += "oskel: warning: " + w + "\n";
    }
    // Outside the test for quiet, which silences warnings but not the reason for a failure.
    if (o.failed) remarks += "oskel: " + o.error_message + "\n";
    // Remarks first, so a failing report still leaves its reason.
    Put(stderr, remarks);
    // When standard output carries the command's data, a report mixed into it would spoil that
    // data.
    std::FILE* report_stream = o.stdout_carries_data ? stderr : stdout;
    // A report that could not be delivered makes even a successful run fail, so a script does not
    // go on with a truncated result.
    if (!Put(report_stream, text)) {
        const int reason = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "oskel: %s: %s\n", report_stream == stdout ? "standard output" : "standard error",
                     strerrordesc_np(reason));
        return EXIT_FAILED;
    }
    return o.exit_code;
}

// Finds the common reasons why an output could not be written and names them by errno. It also has
// a side effect: once the checks pass for a regular or new file, old temporaries of that path are
// removed.
api::Error Check_Output_Path(const std::string& path) {
    if (path == "-") return {};
    if (path.empty()) return api::Make_Error(api::Error_Kind::Bad_Setting, "an output path is empty");
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return api::File_Error(path, EISDIR);
    const size_t slash = path.find_last_of('/');
    // The folder is the part before the last slash: out/a.wv gives out, a.wv gives the current
    // folder, and /a.wv gives the root, where cutting at the slash would leave an empty name.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &info) != 0) return api::File_Error(path, errno != 0 ? errno : ENOENT);
    if (!S_ISDIR(info.st_mode)) return api::File_Error(path, ENOTDIR);
    // A device such as /dev/null is written in place.
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return {};
    // Write permission is asked of the folder because the temporary file is created there.
    if (access(folder.c_str(), W_OK) != 0) return api::File_Error(path, errno != 0 ? errno : EACCES);
    // What a killed run left there: its temporaries, after an hour.
    api::Remove_Stale_Temporaries(path, 3600);
    return {};
}

// Compares device and inode, so two spellings of a path, a symbolic link or a hard link count as
// the same file. A path that does not exist yet, or a stream given as -, matches nothing.
bool Same_File(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-" || a.empty() || b.empty()) return false;
    struct stat first {}, second {};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool Resolve_Format(const std::string& path, const std::string& name, const char* option, bool output,
                    api::File_Format* format, std::string* message) {
    // A format named by the user wins over the extension; an empty name and auto both mean that
    // none was chosen.
    if (!name.empty() && name != "auto") {
        if (!api::Parse_Format_Name(name, format)) {
            *message = std::string(option) + ": unknown format \"" + name +
                       "\" (tagged, text, int16, float32, npy, sigmf or mat)";
            return false;
        }
        return true;
    }
    // A stream has no extension to go by: output becomes text, while input stays Automatic and is
    // left for the reader to settle. This must come before the extension test, which treats
    // Automatic as an error.
    if (path == "-") {
        *format = output ? api::File_Format::Text : api::File_Format::Automatic;
        return true;
    }
    *format = api::Format_From_Extension(path);
    if (*format == api::File_Format::Automatic) {
        *message = "cannot tell the format of " + path +
                   " from its extension (.wv tagged; .txt .csv .iq .dat text; .i16 int16; .f32 float32; .npy; "
                   ".sigmf-meta .sigmf-data sigmf; .mat): give " +
                   option;
        return false;
    }
    return true;
}

// ---- interruption -----------------------------------------------------------

namespace {

// Global because a signal handler receives nothing but the signal number.
oskel::api::Output_Slot g_waveform_slot;
oskel::api::Output_Slot g_plot_slot;

extern "C" void On_Interrupt(int signal_number) {
    // Only async-signal-safe calls: the temporaries in flight go, an
    // earlier file of each name stays, and the process ends at once.
    g_waveform_slot.Remove_In_Flight();
    g_plot_slot.Remove_In_Flight();
    // Unlike exit, _exit runs no exit handlers and flushes no streams, which would be unsafe
    // inside a handler. The status follows the shell's convention: 130 for SIGINT (2), 143 for
    // SIGTERM (15).
    _exit(128 + signal_number);
}

}  // namespace

// A writer must be given this slot for the handler to find its temporary.
oskel::api::Output_Slot* Waveform_Slot() { return &g_waveform_slot; }
oskel::api::Output_Slot* Plot_Slot() { return &g_plot_slot; }

void Install_Interrupt_Handlers() {
    struct sigaction action {};
    action.sa_handler = On_Interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---- progress -----------------------------------------------------------------

Progress::Progress(const Common_Options& common) {
    terminal_ = isatty(STDERR_FILENO) == 1;
    // Quiet overrides everything. JSON output only turns off the display that a terminal would get
    // by itself, so --progress still brings it back.
    enabled_ = !common.quiet && (common.progress || (terminal_ && !common.json));
    // The thread is only needed to redraw a terminal line; on a file or pipe, Stage prints its own
    // lines.
    if (!enabled_ || !terminal_) return;
    started_ = std::chrono::steady_clock::now();
    // The thread starts with interrupts held and keeps them so: they go to
    // the main thread, which holds them only while it publishes a temporary.
    thread_ = oskel::api::Start_Thread_Without_Interrupts([this] { Run(); });
}

Progress::~Progress() { Done(); }

void Progress::Stage(const std::string& what) {
    if (!enabled_) return;
    if (!terminal_) {
        // Forced onto a file or pipe: one line per stage, as it begins.
        std::fprintf(stderr, "oskel: %s ...\n", what.c_str());
        std::fflush(stderr);
        return;
    }
    // Name and start time change under one lock, so the drawing thread cannot pair a new stage
    // with the old time.
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = what;
    started_ = std::chrono::steady_clock::now();
}

// The order matters: stop_ is set under the lock, the thread is woken and joined, and only then is
// the line erased. Erased earlier, it could be drawn once more. A second call, as from the
// destructor after an explicit Done, returns at once because enabled_ is false.
void Progress::Done() {
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (shown_ && terminal_) std::fputs("\r\033[K", stderr);
    enabled_ = false;
}

void Progress::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Waiting releases the mutex, which lets Stage and Done in between redraws. The line is
        // renewed about five times a second, and Done need not wait out the interval.
        wake_.wait_for(lock, std::chrono::milliseconds(200));
        if (stop_) break;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        // A stage shorter than a second draws nothing, so quick jobs do not flicker.
        if (stage_.empty() || seconds < 1.0) continue;
        // Returns to the start of the line and clears it first, so a shorter stage name leaves no
        // remains of a longer one.
        std::fprintf(stderr, "\r\033[Koskel: %s ... %.1f s", stage_.c_str(), seconds);
        std::fflush(stderr);
        shown_ = true;
    }
}

}  // namespace oskel_cli
