// Peer sessions against the aioquic runner: the streams it sees, the output
// read back, early data accepted and refused, and a runner with another key.
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/peer_session.h"
#include "common/log.h"
#include "skerrow/runner_peer.h"

namespace corvane::skerrow {
namespace {

using nlohmann::json;
using testing::RunnerPeer;

asio::awaitable<std::string> read_all(quic::RecvStream& stream) {
  std::string out;
  for (;;) {
    auto chunk = co_await stream.read_chunk();
    if (!chunk || !*chunk) co_return out;
    out.append((*chunk)->begin(), (*chunk)->end());
  }
}

struct Attempt {
  std::optional<SkerrowError> error;
  std::string out, err;
};

/// Connects `times` times on one endpoint (so that later attempts hold a
/// ticket) and reads both outputs of each session.
std::vector<Attempt> connect_times(quic::PeerAddress peer, int times) {
  return cli::block_on_command([&]() -> asio::awaitable<std::vector<Attempt>> {
    std::vector<Attempt> attempts;
    auto endpoint = co_await testing::bind_endpoint();
    for (int i = 0; i < times; ++i) {
      Attempt a;
      quic::PeerAddress address = peer;
      auto session = co_await skerrow_connect(*endpoint, std::move(address));
      if (!session) {
        a.error = session.error();
      } else {
        a.out = co_await read_all(session->stdout_stream());
        a.err = co_await read_all(session->stderr_stream());
      }
      attempts.push_back(std::move(a));
    }
    co_return attempts;
  });
}

/// The runner's record once every connection has seen its close (the close
/// packet may still be on its way when the client is done).
json settled_snapshot(RunnerPeer& runner) {
  json seen;
  for (int i = 0; i < 100; ++i) {
    seen = runner.snapshot();
    bool all_closed = true;
    for (const auto& c : seen["connections"]) all_closed = all_closed && !c["close"].is_null();
    if (all_closed) break;
    usleep(20'000);
  }
  return seen;
}

std::vector<std::string> debug_messages(const log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events())
    if (e.target == kClientTarget) out.push_back(e.message);
  return out;
}

TEST(PeerSession, OpensBothOutputsAndResumesWithEarlyData) {
  RunnerPeer runner;
  runner.command({{"op", "output"}, {"stdout", "hello\n"}, {"stderr", "oops\n"}});
  log::ScopedCapture capture;
  auto attempts = connect_times(runner.address(), 2);
  for (const auto& a : attempts) {
    ASSERT_FALSE(a.error) << a.error->debug();
    EXPECT_EQ(a.out, "hello\n");
    EXPECT_EQ(a.err, "oops\n");
  }
  // Only the first attempt lacked a ticket.
  EXPECT_EQ(debug_messages(capture), std::vector<std::string>{"0rtt not possible"});

  auto seen = settled_snapshot(runner);
  ASSERT_EQ(seen["streams"].size(), 4u);
  std::multiset<int> kinds;
  for (const auto& s : seen["streams"]) {
    kinds.insert(s["kind"].get<int>());
    EXPECT_EQ(s["extra"], 0) << "the kind byte is the stream's only byte";
  }
  EXPECT_EQ(kinds, (std::multiset<int>{1, 1, 2, 2}));
  ASSERT_EQ(seen["connections"].size(), 2u);
  EXPECT_EQ(seen["connections"][0]["alpn"], "crvn/skerrow/0");
  EXPECT_EQ(seen["connections"][1]["early_data_accepted"], true);
  for (const auto& c : seen["connections"]) {
    EXPECT_EQ(c["close"], (json{{"code", 0}, {"reason", "done"}})) << c.dump();
  }
}

TEST(PeerSession, RefusedEarlyDataOpensTheStreamsAgain) {
  RunnerPeer runner({"--reject-0rtt"});
  runner.command({{"op", "output"}, {"stdout", "out"}, {"stderr", "err"}});
  log::ScopedCapture capture;
  auto attempts = connect_times(runner.address(), 2);
  for (const auto& a : attempts) {
    ASSERT_FALSE(a.error) << a.error->debug();
    EXPECT_EQ(a.out, "out");
    EXPECT_EQ(a.err, "err");
  }
  EXPECT_EQ(debug_messages(capture), (std::vector<std::string>{"0rtt not possible", "0rtt rejected"}));
  auto seen = runner.snapshot();
  EXPECT_EQ(seen["streams"].size(), 4u) << seen.dump();
  EXPECT_EQ(seen["connections"][1]["early_data_accepted"], false);
}

TEST(PeerSession, ARunnerWithoutTheDialledKeyFailsTheConnection) {
  struct Case {
    std::vector<std::string> runner_args;
    bool flip_key;
  } cases[] = {
      {{}, true},                         // an Ed25519 key, but not the dialled one
      {{"--key-type", "ecdsa"}, false},  // not an Ed25519 key at all
  };
  for (const auto& c : cases) {
    RunnerPeer runner(c.runner_args);
    auto key = runner.key();
    if (c.flip_key) key[0] ^= 1;
    auto attempts = connect_times(runner.address_with(key), 1);
    ASSERT_TRUE(attempts[0].error);
    EXPECT_EQ(attempts[0].error->kind(), SkerrowError::Kind::Connect) << attempts[0].error->debug();
    EXPECT_EQ(attempts[0].error->display(), "Connection failed");
    EXPECT_TRUE(runner.snapshot()["streams"].empty());
  }
}

}  // namespace
}  // namespace corvane::skerrow
