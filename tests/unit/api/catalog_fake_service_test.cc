// The catalog calls against the Python fake service's canned catalog: the
// records it serves must read, and its state must follow the writes.
#include <gtest/gtest.h>

#include "api/catalog_client.h"
#include "api/fake_service_process.h"

namespace corvane::api {
namespace {

class CannedCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fake_.ok()) GTEST_SKIP() << fake_.problem();
    settings_.api_key = "any-key";
    settings_.api_endpoint = config::Uri{"http", "127.0.0.1", fake_.rest_port(), "", std::nullopt};
    settings_.client_version = "corvane-cli/0.2.0";
  }

  CatalogClient client() const { return CatalogClient(settings_, agent_); }

  corvane::testing::FakeServiceProcess fake_;
  config::ResolvedConfig settings_;
  RestAgent agent_;
};

template <class P>
std::vector<std::string> names(P& paginator) {
  std::vector<std::string> out;
  while (auto item = paginator.next()) {
    EXPECT_TRUE(*item) << item->error().to_string();
    if (!*item) break;
    out.push_back((*item)->name);
  }
  return out;
}

TEST_F(CannedCatalogTest, ReadsListingsAndRecords) {
  auto branches = paginate_branches(client(), {}, std::nullopt);
  ASSERT_TRUE(branches) << branches.error().to_string();
  EXPECT_EQ(names(*branches), (std::vector<std::string>{"main", "dev"}));

  auto tables = paginate_tables(client(), {"v1.0", std::nullopt, std::string("default"), {}}, std::nullopt);
  ASSERT_TRUE(tables) << tables.error().to_string();
  EXPECT_EQ(names(*tables), (std::vector<std::string>{"taxi", "titanic"}));

  auto table = get_table(client(), "titanic", "main", std::nullopt);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->namespace_, "default");
  EXPECT_EQ(table->fields.size(), 2u);

  // A limit smaller than the history: the listing stops at it.
  auto commits = next_commits_page(client(), {"main", {}, {}}, 2);
  ASSERT_TRUE(commits) << commits.error().to_string();
  std::vector<std::optional<std::string>> messages;
  while (auto item = commits->next()) {
    ASSERT_TRUE(*item) << item->error().to_string();
    messages.push_back((*item)->message);
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(commit_subject(messages[1]), "Add titanic");
  EXPECT_EQ(commit_message_body(messages[1]), "Loaded from CSV.");
}

TEST_F(CannedCatalogTest, WritesChangeTheCatalog) {
  auto created = create_namespace(client(), "a/b", "dev", CommitOptions{"why", {{"k", "v"}}});
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->name, "a/b");

  auto again = create_namespace(client(), "a/b", "dev", CommitOptions{});
  ASSERT_FALSE(again);
  ASSERT_NE(again.error().api_error(), nullptr);
  EXPECT_TRUE(again.error().api_error()->is(ApiErrorKind::Variant::NamespaceExists));

  auto head = delete_namespace(client(), "a/b", "dev", CommitOptions{});
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(head->name, "dev");

  auto registered = register_table(client(), {"ext", "s3://lake/x/metadata/1.json", "dev", "default", false});
  ASSERT_TRUE(registered) << registered.error().to_string();
  EXPECT_EQ(registered->metadata_location, "s3://lake/x/metadata/1.json");

  auto removed = delete_table(client(), "ext", "dev", std::string("default"), CommitOptions{});
  ASSERT_TRUE(removed) << removed.error().to_string();
  auto gone = get_table(client(), "ext", "dev", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "TABLE_NOT_FOUND");
}

}  // namespace
}  // namespace corvane::api
