// What `corvane run` shows while it follows its job: a spinner line per task,
// frozen with a coloured status word when the task ends; the table previews
// of successful tasks; the tasks' own log lines; and the job's DAG with the
// address of its page. Log lines and previews are written with the progress
// display suspended, so they land above the spinner lines, which are drawn
// again below them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "cli/job_follow/job_follow.h"
#include "cli/output/terminal.h"
#include "cli/run/run_result.h"
#include "cli/spinner/progress.h"
#include "common/instant.h"
#include "common/result.h"
#include "grpc/messages.h"

namespace corvane::cli {

/// A word that ends a spinner line, in its colour.
struct StatusWord {
  std::string_view word;
  int colour;

  /// The word with its colour switched on before it and reset after it.
  std::string render() const { return style::fg(colour).paint(word); }
};

namespace status_word {
inline constexpr StatusWord kDone{"done", style::kGreen};
inline constexpr StatusWord kFailed{"failed", style::kRed};
/// A task that failed without failing the run.
inline constexpr StatusWord kFailedNonFatal{"failed", style::kYellow};
inline constexpr StatusWord kCancelled{"cancelled", style::kRed};
inline constexpr StatusWord kTimeout{"timeout", style::kRed};
inline constexpr StatusWord kSkipped{"skipped", style::kYellow};
/// A job left running with --detach.
inline constexpr StatusWord kStarted{"started", style::kYellow};
}  // namespace status_word

/// A spinner line of a run: the run's own or one task's.
class StatusLine : public JobSpinner {
 public:
  /// Freezes the line with its current text, a blank and the word. A line
  /// is finished once; later calls change nothing.
  virtual void finish_with_status(const StatusWord& word) = 0;
  /// Removes the line from the terminal; it counts as finished.
  virtual void clear() = 0;
  virtual bool finished() const = 0;
};

/// A StatusLine over one of the progress display's spinner lines.
///
/// `finish(bool)` (the cancellation's "done" or "failed") adds its word to the
/// text but leaves the line live: the run then ends it with the job's own
/// word, so that the line reads "Cancelling <id>... done cancelled". A line
/// the display has frozen could not take that second word.
class RunSpinnerLine : public StatusLine {
 public:
  explicit RunSpinnerLine(Spinner spinner) : spinner_(std::move(spinner)) {}
  void set_message(std::string message) override;
  void tick() override { spinner_.tick(); }
  void enable_steady_tick(std::chrono::milliseconds period) override { spinner_.enable_steady_tick(period); }
  void finish(bool succeeded) override;
  void finish_with_status(const StatusWord& word) override;
  void clear() override;
  bool finished() const override { return finished_; }

 private:
  Spinner spinner_;
  std::string text_;
  bool finished_ = false;
};

/// What the run's event handling works on, set up once the job is accepted.
struct RunEventContext {
  /// The display the spinner lines live in; printed text goes above them.
  ProgressDisplay* progress = nullptr;
  /// Standard output (previews) and standard error (log lines).
  Stream* out = nullptr;
  Stream* err = nullptr;
  /// Makes a new spinner line at the bottom of the display.
  std::function<std::unique_ptr<StatusLine>()> new_line;
  /// The current time in UTC.
  std::function<Instant()> now;
  /// The line of every task shown so far, by task id (byte order).
  std::map<std::string, std::unique_ptr<StatusLine>> task_lines;
  RunResult* run_result = nullptr;
  /// Whether successful tasks' table previews are printed.
  bool show_previews = false;
};

/// The current time as an Instant.
Instant utc_now();

/// Shows one runner event of the followed job. Tasks of a level other than
/// the DAG's get no line, no log lines and no entry; events that lack the
/// parts they need are dropped. The job's completion is not handled here.
void handle_runner_event(RunEventContext& ctx, commander::pb::RunnerEvent event);

/// Gives a task its spinner line and its run-result entry, once per task id.
void print_task_event(RunEventContext& ctx, std::string task_id, std::string task_name,
                      const commander::pb::TaskMetadata& metadata);

/// Prints one table preview above the spinner lines; nothing for a preview
/// without columns.
void print_table_preview(RunEventContext& ctx, const commander::pb::RuntimeTablePreview& preview);

/// Prints one of a task's log lines above the spinner lines, on standard
/// error whichever stream the task wrote it to (2, standard error, shows in
/// yellow; anything else in blue).
void print_run_log_line(RunEventContext& ctx, std::string_view message, int output_stream,
                        const commander::pb::TaskMetadata& metadata);

/// Ends the lines of tasks that never completed with "cancelled" and records
/// those tasks as cancelled at `ended`, so the result says what the screen
/// shows. Visits the tasks in task-id order.
void cancel_unfinished_tasks(RunEventContext& ctx, Instant ended);

/// Prints the job's DAG drawing and the address of the job's page under
/// `app_url`, above the spinner lines; returns the first write error.
Status print_job_dag(ProgressDisplay& progress, Stream& out, std::string_view job_id, std::string_view dag,
                     std::string_view app_url);

}  // namespace corvane::cli
