// The corvane program's process entry; everything is decided in run_main.
#include "cli/app.h"

int main(int argc, char** argv) { return corvane::cli::run_main(argc, argv); }
