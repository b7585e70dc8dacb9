#include "cli/dispatch.h"

#include <utility>

#include "cli/config_command.h"
#include "cli/error_report.h"
#include "cli/init_command.h"
#include "cli/log_subscriber.h"
#include "config/config.h"

namespace corvane::cli {
namespace {

std::string version_line() {
  return "corvane " + version_text();
}

Status run_cli(Args args, const IoStreams& io, std::shared_ptr<ProgressDisplay> progress) {
  CRV_TRY(install_logging(args.global.verbose, io.err, progress));

  // Served at once: they need no configuration and no API key.
  auto& command = args.command.value;
  if (std::holds_alternative<VersionCommand>(command)) return io.out->write(version_line() + "\n");
  if (auto* config = std::get_if<ConfigArgs>(&command)) return config_command(*config, args.global, io);
  if (auto* init = std::get_if<InitArgs>(&command)) {
    std::optional<std::filesystem::path> path;
    if (init->path) path = *init->path;
    return init_project(path, init->name, *io.err);
  }
  return Error("not implemented yet");
}

}  // namespace

int dispatch(Args args) {
  IoStreams io = IoStreams::system();
  // Created before logging, which writes its lines through it.
  auto progress = ProgressDisplay::create(io.err);
  Status result = run_cli(std::move(args), io, std::move(progress));
  if (!result) return report_failure(*io.err, result.error());
  return 0;
}

}  // namespace corvane::cli
