// The program module of the commands that need only the REST catalog and
// local files: it loads neither the job service's libraries nor Arrow.
#include "cli/app/dispatch.h"

extern "C" __attribute__((visibility("default"))) int corvane_program_main(int argc, char** argv) {
  return corvane::cli::run_main(argc, argv, corvane::cli::ServiceHandlers{});
}
