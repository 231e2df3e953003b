// The oskel subcommands. Each Add_ function adds its subcommand to the
// tool's parser and returns the runner that does the work once the
// arguments are parsed; oskel.cpp lists them.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/cli.h"

namespace oskel_cli {

Runner Add_Clip_Command(CLI::App& app);
Runner Add_Convert_Command(CLI::App& app);
Runner Add_Check_Command(CLI::App& app);
Runner Add_Plan_Command(CLI::App& app);
Runner Add_Demo_Command(CLI::App& app);
Runner Add_Sweep_Command(CLI::App& app);

// oskel clip IN... --output-dir DIR [--jobs N] [clip options]: whether the
// arguments ask for a batch, and the batch run (one JSON line per file, a
// summary line; exit 0 when every file is done, 1 when one failed, 2 for
// bad arguments).
bool Is_Clip_Batch(int argc, char** argv);
int Run_Clip_Batch(int argc, char** argv);

}  // namespace oskel_cli
