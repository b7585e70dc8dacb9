#include "cli/job_follow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

struct FakeEvent {
  int n;
};

using Item = JobStreamItem<FakeEvent>;
using Channel = JobEventChannel<FakeEvent>;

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

struct Follow {
  asio::io_context io;
  Channel channel{io, 0};
  Recorder rec;
  FakeSpinner spinner{rec};
  FakeListener listener;
  FollowSettings settings{"job-1", "query", std::nullopt, 100ms};
  Status cancel_result;
  /// Runs inside send_cancel, before it answers.
  std::function<void()> during_cancel = [] {};
  Status stream_end_result = Error("empty outcome");

  FollowHooks<FakeEvent> hooks() {
    return {
        [this](FakeEvent&& e) { rec.events.push_back(e.n); },
        [this]() -> Status {
          rec.calls.push_back("stream end");
          return stream_end_result;
        },
        [this]() -> asio::awaitable<Status> {
          rec.calls.push_back("cancel");
          during_cancel();
          co_return cancel_result;
        },
        [this]() -> asio::awaitable<void> {
          rec.calls.push_back("close endpoint");
          co_return;
        },
    };
  }

  /// Sends `items` through the channel, then runs `after`.
  void produce(std::vector<Item> items, std::function<void()> after = [] {}) {
    asio::co_spawn(
        io,
        [this, items = std::move(items), after]() mutable -> asio::awaitable<void> {
          for (auto& item : items) {
            co_await channel.async_send(asio::error_code{}, std::move(item),
                                        asio::experimental::as_tuple(asio::use_awaitable));
          }
          after();
        },
        asio::detached);
  }

  Status run(InterruptListener* interrupt) {
    std::optional<Status> result;
    auto hooks_ = hooks();
    asio::co_spawn(io, follow_job_loop<FakeEvent>(settings, channel_source<FakeEvent>(channel), interrupt, spinner, hooks_),
                   [&](std::exception_ptr e, Status s) {
                     if (e) std::rethrow_exception(e);
                     result = std::move(s);
                   });
    io.run();
    EXPECT_TRUE(result.has_value()) << "the follow did not finish";
    return result ? *result : Error("not finished");
  }
  Status run() { return run(&listener); }
};

std::vector<Item> events(int count) {
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) items.push_back(FakeEvent{i});
  return items;
}

TEST(FollowJob, HandsOverEventsThenEndsWithTheStreamEndResult) {
  log::ScopedCapture capture;
  Follow f;
  auto items = events(3);
  items.push_back(StreamEnded{});
  f.produce(std::move(items));
  auto result = f.run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "empty outcome");
  EXPECT_EQ(f.rec.events, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(f.rec.calls, (std::vector<std::string>{"close endpoint", "stream end"}));

  auto logged = capture.events();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].message, "started query");
  EXPECT_EQ(logged[0].target, "corvane::cli::run");
  EXPECT_EQ(logged[0].level, log::Level::Info);
  ASSERT_EQ(logged[0].fields.size(), 1u);
  EXPECT_EQ(logged[0].fields[0].name, "job_id");
  EXPECT_EQ(logged[0].fields[0].value, "job-1");
}

TEST(FollowJob, NoEventIsLostWhileTicksWinTurns) {
  Follow f;
  // A tick is ready at every turn, so the stream loses about two turns in
  // three; every event must still arrive, once and in order.
  f.settings.tick_period = 1ns;
  f.stream_end_result = Status{};
  auto items = events(2000);
  items.push_back(StreamEnded{});
  f.produce(std::move(items));
  EXPECT_TRUE(f.run().ok());
  ASSERT_EQ(f.rec.events.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(f.rec.events[i], i);
  EXPECT_GT(f.rec.ticks, 0);
}

TEST(FollowJob, CtrlCCancelsTheJobAndReportsJobCancelled) {
  struct Case {
    bool cancel_ok;
    std::string finish;
    std::string last_log;
  } cases[] = {
      {true, "finish done", "job successfully cancelled"},
      {false, "finish failed", "failed to cancel job-1"},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    Follow f;
    if (!c.cancel_ok) f.cancel_result = Error("failed to cancel job: busy");
    // A second Ctrl-C while the cancellation is pending changes nothing.
    f.during_cancel = [&f] { f.listener.trigger(); };
    f.produce(events(2), [&f] { f.listener.trigger(); });
    auto result = f.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "job cancelled");
    EXPECT_EQ(f.rec.calls,
              (std::vector<std::string>{"message Cancelling job-1...", "steady tick", "cancel", c.finish}));
    auto logged = capture.events();
    ASSERT_GE(logged.size(), 3u);
    EXPECT_EQ(logged[1].message, "interrupt received, cancelling job-1");
    EXPECT_EQ(logged[1].level, log::Level::Error);
    EXPECT_EQ(logged.back().message, c.last_log);
  }
}

TEST(FollowJob, CancelledOrDeadlineStreamIsTheTimeOutOnlyWhenOneWasSet) {
  struct Case {
    int code;
    bool timeout_set;
    std::string want_error;
    bool cancels;
  } cases[] = {
      {1, true, "job cancelled", true},
      {4, true, "job cancelled", true},
      {1, false, "Cancelled: stream reset", false},
      {4, false, "DeadlineExceeded: stream reset", false},
      {14, true, "Unavailable: stream reset", false},
      {14, false, "Unavailable: stream reset", false},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    Follow f;
    if (c.timeout_set) f.settings.client_timeout = 1h;
    f.produce({FakeEvent{0}, StreamFailure{c.code, "stream reset"}});
    auto result = f.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.want_error) << c.code << " " << c.timeout_set;
    if (c.cancels) {
      EXPECT_EQ(f.rec.calls, (std::vector<std::string>{"close endpoint", "message Cancelling job-1...",
                                                       "steady tick", "cancel", "finish done"}));
      EXPECT_EQ(capture.events()[1].message, "execution timed out, cancelling job-1");
    } else {
      // The job is left running and the spinner is the command's to finish.
      EXPECT_TRUE(f.rec.calls.empty());
    }
  }
}

TEST(FollowJob, ClientTimeOutCancelsAJobWhoseStreamStaysOpen) {
  log::ScopedCapture capture;
  Follow f;
  f.settings.client_timeout = 1ms;
  f.produce(events(1));  // and then nothing, ever
  auto result = f.run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "job cancelled");
  EXPECT_EQ(f.rec.events, (std::vector<int>{0}));
  EXPECT_EQ(f.rec.calls.front(), "close endpoint");
  EXPECT_EQ(capture.events()[1].message, "execution timed out, cancelling job-1");
}

TEST(FollowJob, ListenerThatCannotBeInstalledOnlyWarns) {
  log::ScopedCapture capture;
  Follow f;
  f.listener.start_result = Error("no signal handling here");
  f.stream_end_result = Status{};
  f.produce({FakeEvent{7}, StreamEnded{}});
  EXPECT_TRUE(f.run().ok());
  EXPECT_EQ(f.rec.events, (std::vector<int>{7}));
  EXPECT_EQ(f.rec.calls, (std::vector<std::string>{"close endpoint", "stream end"}));
  bool warned = false;
  for (const auto& e : capture.events()) warned |= e.level == log::Level::Warn;
  EXPECT_TRUE(warned);
}

TEST(FollowJob, ClosedChannelIsAStreamFailureNotACleanEnd) {
  Follow f;
  f.settings.client_timeout = 1h;
  f.produce({FakeEvent{1}}, [&f] { f.channel.close(); });
  auto result = f.run();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message().starts_with("Unknown: job event stream closed")) << result.error().message();
  EXPECT_TRUE(f.rec.calls.empty());
}

TEST(FollowJob, RealCtrlCListenerSeesSigint) {
  Follow f;
  auto listener = ctrl_c_listener(f.io.get_executor());
  f.produce(events(1), [] { std::raise(SIGINT); });
  auto result = f.run(listener.get());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "job cancelled");
}

}  // namespace
}  // namespace corvane::cli
