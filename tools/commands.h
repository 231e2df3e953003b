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

}  // namespace oskel_cli
