// Artifact requests against the aioquic runner: the request it sees, the
// batches we read, and every way a runner can fail us.
#include <gtest/gtest.h>

#include <arrow/array.h>

#include "client/artifact_request.h"
#include "skerrow/runner_peer.h"

namespace corvane::skerrow {
namespace {

using nlohmann::json;
using testing::RunnerPeer;

struct Fetched {
  std::optional<SkerrowError> error;  // of the request, or of the stream
  bool failed_in_request = false;
  std::shared_ptr<arrow::Schema> schema;
  std::vector<int64_t> n;  // column "n" of every batch read
};

/// Requests `id` and reads the whole stream, on a fresh endpoint.
Fetched fetch(quic::PeerAddress peer, std::string id, std::string token, std::optional<uint64_t> head = std::nullopt) {
  return cli::block_on_command([&]() -> asio::awaitable<Fetched> {
    Fetched out;
    auto endpoint = co_await testing::bind_endpoint();
    auto response = co_await skerrow_request(head, *endpoint, id, token, std::move(peer));
    if (!response) {
      out.error = std::move(response).error();
      out.failed_in_request = true;
      co_return out;
    }
    out.schema = response->schema;
    for (;;) {
      auto item = co_await response->batches->next_item();
      if (!item) break;
      if (!*item) {
        out.error = item->error();
        break;
      }
      auto column = std::static_pointer_cast<arrow::Int64Array>((**item)->GetColumnByName("n"));
      for (int64_t i = 0; i < column->length(); ++i) out.n.push_back(column->Value(i));
    }
    co_return out;
  });
}

class ArtifactRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { runner_ = new RunnerPeer; }
  static void TearDownTestSuite() { delete runner_; }
  static RunnerPeer* runner_;
};
RunnerPeer* ArtifactRequest::runner_ = nullptr;

TEST_F(ArtifactRequest, FetchesTheRowsWithTheTokenAndTheLimit) {
  runner_->command({{"op", "artifact"}, {"id", "a1"}, {"token", "secret"}, {"rows", 10}});
  auto all = fetch(runner_->address(), "a1", "secret");
  ASSERT_FALSE(all.error) << all.error->debug();
  ASSERT_TRUE(all.schema);
  EXPECT_EQ(all.schema->field(0)->name(), "n");
  EXPECT_EQ(all.n, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  auto head = fetch(runner_->address(), "a1", "secret", 3);
  ASSERT_FALSE(head.error) << head.error->debug();
  EXPECT_EQ(head.n, (std::vector<int64_t>{0, 1, 2}));

  auto requests = runner_->snapshot()["requests"];
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2]["path"], "/artifacts/a1?arrow=true");
  EXPECT_EQ(requests.back()["path"], "/artifacts/a1?arrow=true&head=3");
  EXPECT_EQ(requests.back()["authorization"], "Bearer secret");
}

}  // namespace
}  // namespace corvane::skerrow
