#include "cli/app/app.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/output/terminal.h"

namespace corvane::cli {
namespace {

// Help and error reports follow the same colour choice as all other output.
bool color_for(int fd) { return colors_wanted(isatty(fd) == 1, process_env); }

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::variant<Args, int> parse_invocation(int argc, char** argv) {
  // A closed pipe on standard output is reported by the write that meets it,
  // through the program's own error path, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
  auto parsed = parse_command_line(words, TerminalStyles{color_for(STDOUT_FILENO), color_for(STDERR_FILENO)});
  if (auto* stop = std::get_if<ParseStop>(&parsed)) {
    if (!stop->out.empty()) write_all(stdout, stop->out);
    if (!stop->err.empty()) write_all(stderr, stop->err);
    return stop->exit_code;
  }
  return std::get<Args>(std::move(parsed));
}

}  // namespace corvane::cli
