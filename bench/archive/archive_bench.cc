// Packs one project directory into its run archive, drops the bytes, and prints
// one JSON line: files' total size, archive size, seconds and the process's peak
// resident memory.
//
//   archive_bench <project directory>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "project/archive.h"
#include "project/project.h"

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc != 2) {
    std::fprintf(stderr, "usage: archive_bench <project directory>\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto project = project::load_project_file(argv[1]);
  if (!project) {
    std::fprintf(stderr, "load failed: %s\n", project.error().to_error().full_text().c_str());
    return 1;
  }
  auto archive = project::build_project_archive(*project);
  if (!archive) {
    std::fprintf(stderr, "pack failed: %s\n", archive.error().to_error().full_text().c_str());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"archive_bytes\": %zu, \"seconds\": %.4f, \"peak_rss_mib\": %.1f}\n", archive->size(), seconds,
              usage.ru_maxrss / 1024.0);
  return 0;
}
