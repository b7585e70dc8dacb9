// The catalog calls against the Python fake service's canned catalog: the
// records it serves must read, and its state must follow the writes.
#include <gtest/gtest.h>

#include <functional>

#include "api/catalog_client.h"
#include "api/fake_service_process.h"

namespace corvane::api {
namespace {

// GoogleTest creates a new fixture object for each test, so each one gets its own service process
// and sees none of the writes another test made.
class CannedCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a running service the test is skipped, not failed, and the reason is printed. The
    // macro returns from SetUp(), so the port below is read only from a service that is up, and
    // the test body does not run.
    if (!fake_.ok()) GTEST_SKIP() << fake_.problem();
    settings_.api_key = "any-key";
    settings_.api_endpoint = config::Uri{"http", "127.0.0.1", fake_.rest_port(), "", std::nullopt};
    settings_.client_version = "corvane-cli/0.2.0";
  }

  // Each call gives a new client, but what the writes change lives in the service, so later
  // clients see it.
  CatalogClient client() const { return CatalogClient(settings_, agent_); }

  corvane::testing::FakeServiceProcess fake_;
  config::ResolvedConfig settings_;
  RestAgent agent_;
};

// Reads the paginator to its end and so uses it up. It works for any paginator whose records have
// a name. The check is an EXPECT because an ASSERT returns void, which a function with a result
// does not allow.
template <class P>
std::vector<std::string> names(P& paginator) {
  std::vector<std::string> out;
  while (auto item = paginator.next()) {
    EXPECT_TRUE(*item) << item->error().to_string();
    // The failure is already recorded above; stopping here keeps the next line from reading a
    // record that is not there. The caller gets the names collected so far.
    if (!*item) break;
    out.push_back((*item)->name);
  }
  return out;
}

// The expected values are the canned catalog's own, and lists are compared in the order served, so
// a change to that catalog or its order has to be repeated here.
TEST_F(CannedCatalogTest, ReadsListingsAndRecords) {
  auto branches = paginate_branches(client(), {}, std::nullopt);
  ASSERT_TRUE(branches) << branches.error().to_string();
  EXPECT_EQ(names(*branches), (std::vector<std::string>{"main", "dev"}));

  auto tables = paginate_tables(client(), {"v1.0", std::nullopt, std::string("default"), {}}, std::nullopt);
  ASSERT_TRUE(tables) << tables.error().to_string();
  EXPECT_EQ(names(*tables), (std::vector<std::string>{"taxi", "titanic"}));

  auto table = get_table(client(), "titanic", "main", std::nullopt);
  ASSERT_TRUE(table) << table.error().to_string();
  // The call named no namespace, so this one comes from the record the service sent.
  EXPECT_EQ(table->namespace_, "default");
  EXPECT_EQ(table->fields.size(), 2u);

  // A limit smaller than the history: the listing stops at it.
  auto commits = next_commits_page(client(), {"main", {}, {}}, 2);
  ASSERT_TRUE(commits) << commits.error().to_string();
  // A commit may have no message, so the optional is kept as it is and handed on to the two
  // splitting functions.
  std::vector<std::optional<std::string>> messages;
  while (auto item = commits->next()) {
    ASSERT_TRUE(*item) << item->error().to_string();
    messages.push_back((*item)->message);
  }
  // Equal to the limit passed above, and an ASSERT because messages[1] is read next.
  ASSERT_EQ(messages.size(), 2u);
  // Subject and body are cut from the same message: the first line goes to one and the text after
  // it to the other, with no line break left at the start of the body.
  EXPECT_EQ(commit_subject(messages[1]), "Add titanic");
  EXPECT_EQ(commit_message_body(messages[1]), "Loaded from CSV.");
}

// Each step builds on the one before it on the branch "dev", so failures are ASSERTs: once one
// write is missing, the later answers say nothing.
TEST_F(CannedCatalogTest, WritesChangeTheCatalog) {
  auto created = create_namespace(client(), "a/b", "dev", CommitOptions{"why", {{"k", "v"}}});
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->name, "a/b");

  // The same name a second time must fail, which shows that the first call really changed the
  // service's state.
  auto again = create_namespace(client(), "a/b", "dev", CommitOptions{});
  ASSERT_FALSE(again);
  // Set only when a reply carried an API error, so it is checked before the next line reads
  // through it. The match is on the variant and does not depend on the message's wording.
  ASSERT_NE(again.error().api_error(), nullptr);
  EXPECT_TRUE(again.error().api_error()->is(ApiErrorKind::Variant::NamespaceExists));

  auto head = delete_namespace(client(), "a/b", "dev", CommitOptions{});
  ASSERT_TRUE(head) << head.error().to_string();
  // Deleting answers with the branch the change was made on and not with the namespace, so the
  // name is "dev" and not "a/b".
  EXPECT_EQ(head->name, "dev");

  auto registered = register_table(client(), {"ext", "s3://lake/x/metadata/1.json", "dev", "default", false});
  ASSERT_TRUE(registered) << registered.error().to_string();
  EXPECT_EQ(registered->metadata_location, "s3://lake/x/metadata/1.json");

  auto removed = delete_table(client(), "ext", "dev", std::string("default"), CommitOptions{});
  ASSERT_TRUE(removed) << removed.error().to_string();
  // Leaving out the namespace still finds tables in "default", as the read of "titanic" shows, so
  // this failure means that the table is gone.
  auto gone = get_table(client(), "ext", "dev", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "TABLE_NOT_FOUND");
}

// Every operation against the canned catalog, in an order that a user touring
// it might follow: each answer must read, and each write must show in later reads.
TEST_F(CannedCatalogTest, EveryOperationReadsItsAnswer) {
  using Step = std::pair<const char*, std::function<std::string(const CatalogClient&)>>;
  // Reduces any result to "ok" or its error text, dropping the value, so that steps with different
  // record types fit one table.
  auto text = [](const auto& r) { return r ? std::string("ok") : "error: " + r.error().to_string(); };
  // The order matters, as each step uses what earlier ones left. The refused rename must leave
  // "tour" in place for the next one, which makes it "trip". The table "taxi" is deleted on "trip"
  // and then brought back from "main", and the merge has to come before "trip" is deleted.
  const Step steps[] = {
      {"create branch", [&](auto& c) { return text(create_branch(c, "tour", "main")); }},
      {"get branch", [&](auto& c) { return text(get_branch(c, "tour")); }},
      {"rename branch onto main", [&](auto& c) { return text(rename_branch(c, "tour", "main")); }},
      {"rename branch", [&](auto& c) { return text(rename_branch(c, "tour", "trip")); }},
      {"create tag", [&](auto& c) { return text(create_tag(c, "t1", "trip")); }},
      {"rename tag", [&](auto& c) { return text(rename_tag(c, "t1", "t2")); }},
      {"list tags", [&](auto& c) {
         // Counts the tags after the rename, so a rename that left "t1" standing beside "t2" would
         // raise the number.
         auto tags = paginate_tags(c, {}, std::nullopt);
         return tags ? "ok " + std::to_string(names(*tags).size()) : text(tags);
       }},
      {"delete tag", [&](auto& c) { return text(delete_tag(c, "t2")); }},
      {"create namespace", [&](auto& c) { return text(create_namespace(c, "staging", "trip", CommitOptions{})); }},
      {"list namespaces", [&](auto& c) {
         auto ns = paginate_namespaces(c, {"trip", std::nullopt, {}}, std::nullopt);
         return ns ? "ok " + std::to_string(names(*ns).size()) : text(ns);
       }},
      {"delete table", [&](auto& c) { return text(delete_table(c, "taxi", "trip", std::nullopt, CommitOptions{})); }},
      {"revert table", [&](auto& c) { return text(revert_table(c, {"taxi", "main", "trip", false, {}})); }},
      {"merge", [&](auto& c) { return text(merge_branch(c, {"trip", "main", std::string("tour"), {}})); }},
      {"merge into itself", [&](auto& c) { return text(merge_branch(c, {"main", "main", std::nullopt, {}})); }},
      {"delete branch", [&](auto& c) { return text(delete_branch(c, "trip")); }},
      {"get deleted branch", [&](auto& c) { return text(get_branch(c, "trip")); }},
  };
  // Matched to the steps by index, so a step added in the middle needs its answer at the same
  // place.
  const char* expected[] = {
      "ok", "ok", "error: BRANCH_EXISTS: main already exists", "ok", "ok", "ok", "ok 2", "ok", "ok", "ok 3",
      "ok", "ok", "ok", "error: SAME_REF", "ok", "error: BRANCH_NOT_FOUND: branch trip not found",
  };
  // Catches a forgotten entry at compile time, but compares lengths only; two entries in the wrong
  // order still compile.
  static_assert(std::size(steps) == std::size(expected));
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].first);
    // Not an ASSERT, so the tour goes on after a mismatch. Later steps may then fail as a
    // consequence, so read the first failure first.
    EXPECT_EQ(steps[i].second(client()), expected[i]);
  }
}

}  // namespace
}  // namespace corvane::api
