// Stand-ins for the terminal pieces a followed job touches.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/job_follow.h"

namespace corvane::cli {

/// Records what the follow did, in order, across the spinner and the hooks.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<int> events;
  int ticks = 0;
};

class FakeSpinner : public JobSpinner {
 public:
  explicit FakeSpinner(Recorder& r) : r_(r) {}
  void set_message(std::string message) override { r_.calls.push_back("message " + message); }
  void tick() override { ++r_.ticks; }
  void enable_steady_tick(std::chrono::milliseconds) override { r_.calls.push_back("steady tick"); }
  void finish(bool succeeded) override { r_.calls.push_back(succeeded ? "finish done" : "finish failed"); }

 private:
  Recorder& r_;
};

class FakeListener : public InterruptListener {
 public:
  Status start_result;
  std::function<void()> fired;
  Status start(std::function<void()> f) override {
    if (!start_result) return start_result;
    fired = std::move(f);
    return {};
  }
  void stop() override { fired = nullptr; }
  void trigger() {
    if (fired) fired();
  }
};

}  // namespace corvane::cli
