// Stand-ins for the run's spinner lines and a short way to write runner events.
#pragma once

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/run/run_display.h"

namespace corvane::cli {

/// What became of one spinner line.
struct LineRecord {
  std::string message;
  /// The text the line was frozen with; empty while it spins.
  std::string final_text;
  bool steady = false;
  bool finished = false;
  /// Removed from the terminal (finished without a final text).
  bool cleared = false;
};

/// Spinner lines that record into `records`, in creation order.
class FakeLine : public StatusLine {
 public:
  FakeLine(std::vector<LineRecord>& records, size_t index) : records_(records), index_(index) {}
  void set_message(std::string message) override { rec().message = std::move(message); }
  void tick() override {}
  void enable_steady_tick(std::chrono::milliseconds) override { rec().steady = true; }
  void finish(bool succeeded) override { rec().message += succeeded ? " done" : " failed"; }
  void finish_with_status(const StatusWord& word) override {
    if (rec().finished) return;
    rec().finished = true;
    rec().final_text = rec().message + " " + word.render();
  }
  void clear() override {
    if (rec().finished) return;
    rec().finished = rec().cleared = true;
  }
  bool finished() const override { return records_[index_].finished; }

 private:
  LineRecord& rec() { return records_[index_]; }
  std::vector<LineRecord>& records_;
  size_t index_;
};

inline std::function<std::unique_ptr<StatusLine>()> fake_lines(std::vector<LineRecord>& records) {
  return [&records]() -> std::unique_ptr<StatusLine> {
    records.emplace_back();
    return std::make_unique<FakeLine>(records, records.size() - 1);
  };
}

/// A runner event from its JSON form, e.g. {"taskStart": {"taskId": "t1"}}.
inline commander::pb::RunnerEvent runner_event(const std::string& json) {
  commander::pb::RunnerEvent event;
  auto parsed = google::protobuf::util::JsonStringToMessage(json, &event);
  EXPECT_TRUE(parsed.ok()) << parsed.ToString() << " in " << json;
  return event;
}

/// One row of a table of job-starting requests: what `set` changes in the
/// command's arguments, the profile's active branch, and what `check` expects
/// of the request sent.
template <class Args, class Request>
struct RequestCase {
  const char* name;
  std::function<void(Args&)> set;
  std::optional<std::string> active_branch;
  std::function<void(const Request&)> check;
};

/// A clock that moves one second on at every reading, from 2025-03-01T00:00:00Z.
inline std::function<Instant()> stepping_clock() {
  auto next = std::make_shared<int64_t>(1740787200);
  return [next] { return *Instant::from_unix((*next)++, 0); };
}

}  // namespace corvane::cli
