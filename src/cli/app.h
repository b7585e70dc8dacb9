// The program's main function, separate from the process entry so that tests
// can drive it.
#pragma once

namespace corvane::cli {

/// Runs the program on a command line and returns the process exit code.
int run_main(int argc, char** argv);

}  // namespace corvane::cli
