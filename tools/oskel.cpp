// oskel: the waveform tools at the command line. Every job runs through the
// in-memory C++ API (include/oskel/*.hpp) on arrays: files are read into
// memory, the clipping job runs there, and outputs are written whole or not
// at all, without scratch files; `plan` runs the 64-bit planner. Each
// subcommand lives in its own tools/*_command.cpp and is listed below.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "oskel/version.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace oskel_cli {
namespace {

// Whether --json was asked for, read from the raw arguments so that even
// a usage error is reported as JSON.
bool Json_Requested(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--json") == 0) return true;
        if (std::strcmp(argv[k], "--") == 0) break;
    }
    return false;
}

int Main(int argc, char** argv) {
    // Many inputs do not fit the one-file parser: a batch parses its own.
    if (Is_Clip_Batch(argc, argv)) return Run_Clip_Batch(argc, argv);
    CLI::App app{
        "Waveform tools for an I/Q signal generator: clip a waveform's peaks, convert and check waveform files, "
        "plan multi-carrier waveforms.\nExit status: 0 done, 1 the job failed, 2 bad arguments or settings.",
        "oskel"};
    app.set_version_flag("--version", OSKEL_VERSION_STRING);
    app.require_subcommand(1);

    std::vector<std::pair<CLI::App*, Runner>> commands;
    auto add = [&](const char* name, Runner runner) {
        commands.emplace_back(app.get_subcommand(name), std::move(runner));
    };
    add("clip", Add_Clip_Command(app));
    app.get_subcommand("clip")->footer(
        "Batch: oskel clip IN... --output-dir DIR [--jobs N] [options]: each input file (or each waveform file of "
        "an input folder) clipped into DIR under its own name, N at once; one JSON line per file and a summary "
        "line. Exit 0 when every file is done, 1 when any failed.");
    add("convert", Add_Convert_Command(app));
    add("check", Add_Check_Command(app));
    add("plan", Add_Plan_Command(app));
    add("demo", Add_Demo_Command(app));
    add("sweep", Add_Sweep_Command(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string command = "oskel";
        for (const auto& [sub, runner] : commands) {
            if (argc > 1 && sub->get_name() == argv[1]) command = sub->get_name();
        }
        Common_Options common;
        common.json = Json_Requested(argc, argv);
        Outcome o = Usage_Outcome(command, e.what());
        if (!common.json) o.error_message += "\nRun with --help for more information.";
        Finish(o, common);
        return EXIT_BAD_ARGUMENTS;
    }
    Install_Interrupt_Handlers();
    for (const auto& [sub, runner] : commands) {
        if (sub->parsed()) return runner();
    }
    return EXIT_BAD_ARGUMENTS;
}

}  // namespace
}  // namespace oskel_cli

int main(int argc, char** argv) {
    try {
        return oskel_cli::Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "oskel: not enough memory\n");
        return oskel_cli::EXIT_FAILED;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oskel: %s\n", e.what());
        return oskel_cli::EXIT_FAILED;
    }
}
