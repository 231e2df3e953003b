// What every oskel subcommand shares: its outcome, printed once as text or
// as one JSON object; the flags --json, --quiet and --progress; checks of
// output paths before any work; progress on standard error.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "oskel/error.hpp"
#include "oskel/output_file.hpp"
#include "oskel/waveform_io.hpp"
#include "tools/json_writer.h"

namespace oskel_cli {

// Exit statuses: success, a failed job (files, contents, processing,
// memory), and arguments or settings out of range.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_BAD_ARGUMENTS = 2;

struct Common_Options {
    bool json = false;
    bool quiet = false;     // no progress, no warnings on standard error
    bool progress = false;  // progress even when standard error is no terminal
};

// Adds --json, --quiet and --progress to a subcommand.
void Add_Common_Flags(CLI::App* command, Common_Options* common);

// Adds --threads N (1 to oskel::api::MAX_THREADS) to a subcommand; threads
// starts at the API's default, oskel::api::Default_Threads().
void Add_Threads_Option(CLI::App* command, int32_t* threads);

// The outcome of one subcommand. With --json it is printed as
//   {"command": ..., "status": ..., "ok": ..., "exit_code": ...,
//    "error": null | {"kind", "message", "path", "code",
//                     "problems": [{"fields", "options", "value", "limit", "reason"}]},
//    "warnings": [...], "results": null | {...}}
// whatever happened; otherwise report goes to standard output and the
// error and warnings to standard error.
struct Outcome {
    std::string command;
    int exit_code = EXIT_OK;
    std::string status = "ok";  // ok, usage_error, bad_setting, file_error, format_error, memory_error, failed
    bool failed = false;
    std::string error_kind, error_message, error_path;
    long long error_code = 0;
    std::vector<oskel::api::Setting_Problem> error_problems;
    oskel::api::Warnings warnings;
    Json results;
    bool has_results = false;
    std::string report;
    // The report and JSON go to standard error when standard output
    // carries a waveform.
    bool stdout_carries_data = false;

    // Records an API error as this outcome's failure, its settings named
    // by the options that set them (Option_Name).
    void Fail(const oskel::api::Error& e);
    // A failure of the tool's own: bad_setting (exit 2) or failed (exit 1).
    void Fail_Setting(const std::string& message);
    void Fail_Other(const std::string& kind, const std::string& message, const std::string& path = "");
    void Results(const Json& j) {
        results = j;
        has_results = true;
    }
    void Add_Warnings(const oskel::api::Warnings& more) { warnings.insert(warnings.end(), more.begin(), more.end()); }
};

// The option that sets an API settings field ("clip_ratio": "--ratio"),
// "input" for the sample arrays; the field itself when no option sets it.
std::string Option_Name(std::string_view field);

// Prints the outcome and returns the exit status: EXIT_FAILED also when
// standard output cannot take the report (a full disk, a closed pipe).
int Finish(const Outcome& outcome, const Common_Options& common);

// A usage error found by the argument parser, as an outcome.
Outcome Usage_Outcome(const std::string& command, const std::string& message);

// Before any work: an output path must name a file in a folder that exists
// and can be written ("-" always passes). Returns an error naming the path.
oskel::api::Error Check_Output_Path(const std::string& path);
// Whether two paths name one existing file: the same device and inode, so
// also through hard or symbolic links. False when either does not exist,
// and for "-".
bool Same_File(const std::string& a, const std::string& b);
// A format chosen by name ("" or "auto": from the extension). False, with
// a message naming the option, when the name is unknown or the extension
// names no format.
bool Resolve_Format(const std::string& path, const std::string& name, const char* option, bool output,
                    oskel::api::File_Format* format, std::string* message);

// Removes the temporaries of outputs in flight when SIGINT or SIGTERM
// arrives, then ends the process with 128 + the signal number. Every file
// the tool writes publishes its temporary in one of these slots.
void Install_Interrupt_Handlers();
oskel::api::Output_Slot* Waveform_Slot();
oskel::api::Output_Slot* Plot_Slot();

// A line on standard error that says what is running and for how long,
// shown after a second when standard error is a terminal (or when forced).
class Progress {
public:
    explicit Progress(const Common_Options& common);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();
    void Stage(const std::string& what);
    void Done();

private:
    void Run();

    bool enabled_ = false;
    bool terminal_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string stage_;
    std::chrono::steady_clock::time_point started_;
    bool shown_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// A subcommand's runner, called after the arguments are parsed; it prints
// its outcome (Finish) and returns the exit status.
using Runner = std::function<int()>;

}  // namespace oskel_cli
