// The program's console logging: which events are shown (a directive filter
// such as "corvane=info", replaceable through CORVANE_LOG) and how they are
// written (one UTC-stamped line each, on standard error, above any spinner).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/terminal.h"
#include "cli/spinner/progress.h"
#include "common/log.h"
#include "common/result.h"

namespace corvane::cli {

/// The environment variable whose directives replace the default filter.
inline constexpr std::string_view kLogFilterEnv = "CORVANE_LOG";

/// A list of directives ("corvane=debug,warn"): each enables a target prefix
/// from a level up, or, without a target, every target. The longest matching
/// target prefix decides; a target no directive names is not shown.
class LogFilter {
 public:
  /// Parses a comma-separated directive list; fails with the directive that
  /// does not parse.
  static Result<LogFilter> parse(std::string_view text);

  /// The filter of an invocation: the default "corvane=info" ("corvane=debug"
  /// when verbose), unless CORVANE_LOG holds a directive list, which then
  /// replaces it entirely. An unparsable CORVANE_LOG is an error.
  static Result<LogFilter> for_invocation(bool verbose, const EnvLookup& env);

  bool enabled(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::optional<std::string> target;  ///< absent: every target
    int threshold = 0;                  ///< the least level shown; 5 shows nothing
  };
  std::vector<Directive> directives_;
};

/// One log line without its line feed: time, level, spans, target, message and
/// fields; timestamp and target dimmed and the level coloured when `colors`.
std::string format_log_line(const log::Event& event, std::chrono::system_clock::time_point now, bool colors);

/// Writes filtered events to standard error, each as one line written while
/// the progress display is suspended, so that it lands above the spinners.
/// Lines are coloured when the error stream carries colours: on a terminal,
/// unless the environment turns them off, as for every other styled output.
class ConsoleSubscriber : public log::Subscriber {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  ConsoleSubscriber(LogFilter filter, std::shared_ptr<Stream> err, std::shared_ptr<ProgressDisplay> display,
                    WallClock clock = {});

  bool enabled(log::Level level, std::string_view target) const override;
  void write(const log::Event& event) override;

 private:
  LogFilter filter_;
  std::shared_ptr<Stream> err_;
  std::shared_ptr<ProgressDisplay> display_;
  WallClock clock_;
};

/// Builds the console subscriber of an invocation and installs it for the
/// process. Fails when CORVANE_LOG does not parse; stops the process with
/// "Unable to install global subscriber" when one is already installed.
Status install_logging(bool verbose, std::shared_ptr<Stream> err, std::shared_ptr<ProgressDisplay> display,
                       const EnvLookup& env = process_env);

}  // namespace corvane::cli
