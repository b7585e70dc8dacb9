// The corvane program's process entry. It reads the command line and serves
// help, usage errors and `version` itself; every other command runs in a
// program module loaded here, the smallest that carries it. A start thus pays
// only for what its command needs: the REST libraries for the catalog
// commands, the job service's (gRPC) for the commands that start or read
// jobs, Arrow only for the commands that fetch query results.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include "cli/app/app.h"
#include "cli/app/error_report.h"
#include "cli/output/terminal.h"
#include "cli/version/version_command.h"
#include "common/error.h"

namespace {

using corvane::cli::Args;

// Looked up beside this program: in lib/ (the build tree), else in
// ../lib/corvane (installed).
constexpr const char* kCatalogModule = "libcorvane_catalog.so";
constexpr const char* kJobsModule = "libcorvane_jobs.so";
constexpr const char* kResultsModule = "libcorvane_results.so";
constexpr const char* kModuleEntry = "corvane_program_main";

// Must agree with the handlers each module's entry hands to dispatch.
const char* module_for(const corvane::cli::Commands& command) {
  namespace cli = corvane::cli;
  return std::visit(
      [](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cli::QueryArgs>) return kResultsModule;
        if constexpr (std::is_same_v<T, cli::InfoCommand> || std::is_same_v<T, cli::ParameterArgs> ||
                      std::is_same_v<T, cli::RunArgs> || std::is_same_v<T, cli::JobArgs> ||
                      std::is_same_v<T, cli::TableArgs>) {
          return kJobsModule;
        }
        return kCatalogModule;
      },
      command.value);
}

int cannot_load(const char* module, const char* reason) {
  auto io = corvane::cli::IoStreams::system();
  return corvane::cli::report_failure(
      *io.err, corvane::Error(std::string("cannot load the program module ") + module + ": " + reason));
}

// By full path rather than through the run path: dlopen searches the run path
// of the object that calls it, and under a sanitizer that is the sanitizer's
// runtime, which intercepts the call, not this program.
std::filesystem::path module_path(const char* module) {
  std::error_code ec;
  auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return module;  // the run path's lib/ still serves
  auto beside = here / "lib" / module;
  if (std::filesystem::exists(beside, ec)) return beside;
  auto installed = here.parent_path() / "lib" / "corvane" / module;
  if (std::filesystem::exists(installed, ec)) return installed;
  return beside;
}

int run_module(const char* module, int argc, char** argv) {
  void* handle = dlopen(module_path(module).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return cannot_load(module, dlerror());
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kModuleEntry));
  if (!entry) return cannot_load(module, dlerror());
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = corvane::cli::parse_invocation(argc, argv);
  if (auto* exit_code = std::get_if<int>(&parsed)) return *exit_code;
  const Args& args = std::get<Args>(parsed);
  if (std::holds_alternative<corvane::cli::VersionCommand>(args.command.value)) {
    return corvane::cli::serve_version(args.global.verbose);
  }
  return run_module(module_for(args.command), argc, argv);
}
