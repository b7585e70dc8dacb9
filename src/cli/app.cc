#include "cli/app.h"

#include <cstdio>
#include <cstring>

#include "common/build_info.h"

namespace corvane::cli {

int run_main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "--version") == 0 ||
                    std::strcmp(argv[1], "-V") == 0)) {
    std::printf("corvane %s\n", build::kVersion);
    return 0;
  }
  std::fprintf(stderr, "usage: corvane <command>\n");
  return 2;
}

}  // namespace corvane::cli
