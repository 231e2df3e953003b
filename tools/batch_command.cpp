// oskel clip IN... --output-dir DIR: many files clipped with the same
// settings, several at once. Each file runs in a process of its own (this
// tool's clip of one file, with --json), so a file that fails, or even
// crashes its process, changes nothing for the others; each finished file
// gives one JSON line on standard output, and a summary line ends the run.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oskel/clipping.hpp"
#include "oskel/output_file.hpp"
#include "oskel/waveform_io.hpp"
#include "tools/commands.h"

// Handed to each child process, so it runs with the environment of the batch. POSIX leaves this
// declaration to the program.
extern char** environ;

namespace oskel_cli {

namespace api = oskel::api;

namespace {

constexpr int MAX_JOBS = 64;

// Filled by Parse and not changed after that, so the workers can read it at the same time without
// a lock.
struct Batch {
    std::vector<std::string> inputs;  // as given: files and folders
    std::string output_dir;
    int jobs = 0;                    // 0: the API's default thread count
    std::vector<std::string> passed;  // the clip options, for every file
    bool threads_given = false;
};

struct File_Job {
    std::string input, output;
};

// One line on standard output, whole, whatever the other workers print.
void Print_Line(const std::string& line) {
    // One mutex for all callers. The text and its newline are two writes, and without the lock
    // another worker's line could come between them. The flush lets a reader of a pipe see each
    // result as soon as its file is done.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Usage(const std::string& message) {
    // JSON is switched on whatever the user asked for, so a refusal has the same form as the rest
    // of the batch output.
    Common_Options common;
    common.json = true;
    Outcome o = Usage_Outcome("clip", message);
    Finish(o, common);
    return EXIT_BAD_ARGUMENTS;
}

bool Is_Dir(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a folder. A path that does not
    // exist gives false, and such an input is then treated as a file.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Base_Name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Slashes at the end are gone by now, so "a/b.wv/" gives "b.wv"; otherwise the name after the
    // last slash would be empty.
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A folder's waveform files: regular files whose extension names a format,
// in name order; a SigMF recording once, by its metadata file.
bool Folder_Files(const std::string& folder, std::vector<std::string>* files, std::string* message) {
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
        *message = folder + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat info {};
        // An entry that cannot be examined, such as a link to nothing or a file removed meanwhile,
        // is passed over and does not fail the folder.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (api::Format_From_Extension(path) == api::File_Format::Automatic) continue;
        if (name.size() > 11 && name.compare(name.size() - 11, 11, ".sigmf-data") == 0) continue;
        names.push_back(path);
    }
    closedir(d);
    // readdir promises no order. Sorting happens within one folder, and the result is appended, so
    // the inputs keep the order of the command line among themselves.
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

// Inputs first, then options: the positional inputs end at the first
// argument that begins with "-".
bool Parse(int argc, char** argv, Batch* b, std::string* message) {
    // Skips the program name and the word "clip".
    int k = 2;
    for (; k < argc && argv[k][0] != '-'; ++k) b->inputs.emplace_back(argv[k]);
    for (; k < argc; ++k) {
        const std::string a = argv[k];
        // Takes both spellings of an option. For "--jobs 4" it moves k on to the next argument,
        // which the outer loop then does not see again; for "--jobs=4" it cuts off the name and
        // the equals sign and leaves "4". An equals sign with nothing after it gives an empty
        // value, which the caller has to judge.
        auto value = [&](const std::string& name, std::string* out) {
            if (a == name) {
                if (k + 1 >= argc) {
                    *message = name + " needs a value";
                    return false;
                }
                *out = argv[++k];
                return true;
            }
            *out = a.substr(name.size() + 1);
            return true;
        };
        if (a == "--output-dir" || a.rfind("--output-dir=", 0) == 0) {
            if (!value("--output-dir", &b->output_dir)) return false;
        } else if (a == "--jobs" || a.rfind("--jobs=", 0) == 0) {
            std::string text;
            if (!value("--jobs", &text)) return false;
            char* end = nullptr;
            const long jobs = std::strtol(text.c_str(), &end, 10);
            // Text after the digits leaves end short of the terminator, so "4x" is refused. Empty
            // text needs its own test, because end is then at the terminator too. A number too
            // large for long is returned as the largest long and fails the upper bound.
            if (text.empty() || *end != '\0' || jobs < 1 || jobs > MAX_JOBS) {
                *message = "--jobs: a number of files at once from 1 to " + std::to_string(MAX_JOBS) + ", not \"" +
                           text + "\"";
                return false;
            }
            b->jobs = static_cast<int>(jobs);
        } else if (a == "--json" || a == "--quiet" || a == "--progress") {
            // Every file reports as JSON, without progress or warnings on
            // standard error: its line carries its warnings.
        } else if (a == "--plot" || a == "--report" || a.rfind("--plot=", 0) == 0 || a.rfind("--report=", 0) == 0) {
            *message = a + ": a batch writes no plot or page (one file would be written by every job)";
            return false;
        } else {
            if (a == "--threads" || a.rfind("--threads=", 0) == 0) b->threads_given = true;
            // Passed on unread: an option such as "--ratio 0.8" arrives as two arguments and is
            // stored as two, in order. Whether it is valid is decided by the clip of each file, so
            // a misspelt option shows up as a failure in the line of each file.
            b->passed.push_back(a);
        }
    }
    if (b->inputs.empty()) {
        *message = "--output-dir: name the input files or folders first (oskel clip IN... --output-dir DIR [options])";
        return false;
    }
    if (b->output_dir.empty()) {
        *message = "--output-dir: name the folder for the outputs";
        return false;
    }
    return true;
}

// Runs this tool's clip of one file; its JSON outcome, and its exit status
// (128 + the signal when it was killed).
std::string Run_One(const File_Job& job, const Batch& b, int* exit_code) {
    std::vector<std::string> args = {"oskel", "clip", job.input, job.output};
    args.insert(args.end(), b.passed.begin(), b.passed.end());
    // The files already run side by side, so each gets one thread unless the user chose a number;
    // otherwise every process would start its own full set of threads.
    if (!b.threads_given) args.insert(args.end(), {"--threads", "1"});
    args.insert(args.end(), {"--json", "--quiet"});
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which therefore must not change or go away
    // until the process has been started. The list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    // Other workers start processes at the same moment. Without close-on-exec such a child could
    // inherit the writing end of this pipe, and the read loop below would not see the end of the
    // output until that child had ended too. The copy made by dup2 for standard output does not
    // carry the flag.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        *exit_code = EXIT_FAILED;
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // Starts the very program that is running, wherever it is installed and whatever PATH says.
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own writing end must be closed before reading, or the pipe would never report
    // its end.
    close(pipe_ends[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[65536];
        // Reads to the end before waiting for the process. In the opposite order a child with more
        // output than the pipe holds would block on its write, and the parent would wait for it
        // for ever. A read interrupted by a signal is repeated.
        for (;;) {
            const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
            if (got > 0) {
                out.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    close(pipe_ends[0]);
    *exit_code = EXIT_FAILED;
    // Without a started process there is nothing to wait for; the empty output makes File_Line
    // report a failure.
    if (spawned != 0) return {};
    int status = 0;
    // Collects the child, so that no zombie is left behind, and repeats the wait when a signal
    // interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
    // The convention of the shell: a process killed by signal 9 is reported as 137.
    if (WIFSIGNALED(status)) *exit_code = 128 + WTERMSIG(status);
    return out;
}

std::string File_Line(const File_Job& job, int exit_code, const std::string& child_out) {
    // Parsing without exceptions: output that is empty or cut off, as after a crash, gives a
    // discarded value, which is handled below. An exception here would leave the worker thread and
    // end the whole batch.
    Json_Value outcome = Json_Value::parse(child_out, nullptr, false);
    Json line;
    line.Text("input", job.input).Text("output", job.output).Integer("exit_code", exit_code);
    if (outcome.is_discarded() || !outcome.is_object()) {
        line.Text("status", "failed").Text("error", "the clip of this file ended without a report (exit status " +
                                                        std::to_string(exit_code) + ")");
        line.Null("results");
        return line.str();
    }
    // Each field has a fallback, so the line has the same keys even when the child left some of
    // them out.
    line.Add("status", outcome.value("status", std::string("failed")));
    line.Add("error", outcome.contains("error") ? outcome["error"] : Json_Value(nullptr));
    line.Add("warnings", outcome.contains("warnings") ? outcome["warnings"] : Json_Value::array());
    line.Add("results", outcome.contains("results") ? outcome["results"] : Json_Value(nullptr));
    return line.str();
}

}  // namespace

bool Is_Clip_Batch(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "clip") != 0) return false;
    for (int k = 2; k < argc; ++k) {
        // The 13 characters include the equals sign, so a longer option name that merely begins
        // the same way does not match.
        if (std::strcmp(argv[k], "--output-dir") == 0 || std::strncmp(argv[k], "--output-dir=", 13) == 0) return true;
    }
    return false;
}

int Run_Clip_Batch(int argc, char** argv) {
    Batch b;
    std::string message;
    if (!Parse(argc, argv, &b, &message)) return Usage(message);
    // The folder must exist already; it is not created here.
    if (!Is_Dir(b.output_dir)) return Usage("--output-dir: " + b.output_dir + " is no folder");
    std::vector<File_Job> jobs;
    std::vector<std::string> files;
    for (const std::string& in : b.inputs) {
        if (Is_Dir(in)) {
            if (!Folder_Files(in, &files, &message)) return Usage(message);
        } else {
            // Not checked for existence: a missing file fails in its own process and gets its own
            // line, and the other files still run.
            files.push_back(in);
        }
    }
    // Two inputs of one name would write one output: refused before any work.
    std::set<std::string> outputs;
    for (const std::string& in : files) {
        const std::string out = b.output_dir + (b.output_dir.back() == '/' ? "" : "/") + Base_Name(in);
        // The inputs a/x.wv and b/x.wv would both become x.wv in the output folder. The same file
        // named twice is refused as well, for instance once by its path and once through its
        // folder.
        if (!outputs.insert(out).second) {
            return Usage("two inputs are named " + Base_Name(in) + ": their outputs in " + b.output_dir +
                         " would be one file");
        }
        jobs.push_back({in, out});
    }
    if (jobs.empty()) return Usage("the folders given hold no waveform file");

    // No more workers than files. The list is not empty at this point, so the limit is at least 1.
    const int workers = std::min(b.jobs > 0 ? b.jobs : api::Default_Threads(), static_cast<int>(jobs.size()));
    std::atomic<size_t> next{0}, ok{0};
    std::mutex failed_mutex;
    std::vector<std::string> failed;
    auto work = [&]() {
        // The atomic increment hands each index to exactly one worker, so a slow file holds up
        // only the worker that took it. The list of jobs does not change once the threads run.
        for (size_t k = next++; k < jobs.size(); k = next++) {
            int exit_code = EXIT_FAILED;
            const std::string out = Run_One(jobs[k], b, &exit_code);
            Print_Line(File_Line(jobs[k], exit_code, out));
            if (exit_code == EXIT_OK) {
                ++ok;
            } else {
                // A vector may not be appended to by several threads at once; the lock is held for
                // the append alone, not while a file is being clipped.
                std::lock_guard<std::mutex> lock(failed_mutex);
                failed.push_back(jobs[k].input);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) threads.push_back(api::Start_Thread_Without_Interrupts(work));
    // The workers refer to local variables of this function, so all of them have to end before it
    // goes on. After the joins, the list of failures can be read without the lock.
    for (std::thread& t : threads) t.join();

    // Files finish in an order that changes from run to run; sorting makes the summary repeatable.
    std::sort(failed.begin(), failed.end());
    Json summary;
    summary.Integer("files", static_cast<long long>(jobs.size()))
        .Integer("ok", static_cast<long long>(ok.load()))
        .Integer("failed", static_cast<long long>(failed.size()))
        .Add("failed_inputs", Json::Strings(failed))
        .Integer("jobs", workers);
    Json line;
    // The extra level named "summary" lets a reader tell this last line from the lines of the
    // files, which have "input" at the top.
    line.Object("summary", summary);
    Print_Line(line.str());
    // One failed file is enough for a failing status, even though the others have been written.
    return failed.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace oskel_cli
