/*
 * Drives Paginator over scripted pages and checks how it chains requests: which token and record
 * count it asks for, where it stops, and how a failed page surfaces. open() fetches the first page
 * at once, and next() then hands out records and requests further pages as needed. ScriptedListing
 * plays the server and logs the requests, while drain() turns the sequence into one string, so a
 * test can compare both sides.
 */
#include "api/paginator.h"

#include <gtest/gtest.h>

#include <deque>

namespace corvane::api {
namespace {

struct Page {
  std::vector<int> records;
  std::optional<std::string> pagination_token;
};

// A listing whose pages are scripted; it records what each request asked for.
struct ScriptedListing {
  std::deque<Result<Page>> pages;
  std::vector<PageRequest> asked;

  // The returned function captures this, so the listing must outlive the paginator and stay where
  // it is. Once the script runs dry it answers with an error, which drain() shows as an E, so a
  // surplus request cannot pass unnoticed.
  Paginator<Page, Error>::Fetch fetch() {
    return [this](const PageRequest& r) -> Result<Page> {
      asked.push_back(r);
      if (pages.empty()) return Error("unexpected page request");
      auto page = std::move(pages.front());
      pages.pop_front();
      return page;
    };
  }
};

Page page(std::vector<int> records, std::optional<std::string> token) {
  return Page{std::move(records), std::move(token)};
}

// Drains the paginator, writing records as numbers and errors as "E".
std::string drain(Paginator<Page, Error>& p) {
  std::string out;
  while (auto item = p.next()) {
    if (!out.empty()) out += ",";
    out += *item ? std::to_string(**item) : "E";
  }
  return out;
}

TEST(Paginator, LimitZeroAsksForZeroAndHandsOutNothing) {
  ScriptedListing listing;
  listing.pages.push_back(page({1, 2}, "t"));
  // open() makes the first request even when the limit is zero; the two records the page brings
  // anyway are held back.
  auto p = Paginator<Page, Error>::open(0, listing.fetch());
  ASSERT_TRUE(p);
  ASSERT_EQ(listing.asked.size(), 1u);
  EXPECT_EQ(listing.asked[0].max_records, std::optional<uint64_t>(0));
  EXPECT_FALSE(listing.asked[0].pagination_token);
  EXPECT_EQ(drain(*p), "");
  EXPECT_EQ(listing.asked.size(), 1u);
}

TEST(Paginator, AsksForTheRemainderOfTheLimitAndNeverHandsOutMore) {
  ScriptedListing listing;
  listing.pages.push_back(page({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "t1"));
  listing.pages.push_back(page({11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}, "t2"));
  // The limit 25 leaves 25 - 10 = 15 for the second request. That page brings 17 records, so 26
  // and 27 are dropped, and t2 is not followed because the limit is used up.
  auto p = Paginator<Page, Error>::open(25, listing.fetch());
  ASSERT_TRUE(p);
  std::string out = drain(*p);
  EXPECT_EQ(out, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25");
  ASSERT_EQ(listing.asked.size(), 2u);
  EXPECT_EQ(listing.asked[0].max_records, std::optional<uint64_t>(25));
  EXPECT_EQ(listing.asked[1].max_records, std::optional<uint64_t>(15));
  EXPECT_EQ(listing.asked[1].pagination_token, std::optional<std::string>("t1"));
}

TEST(Paginator, WithoutLimitFollowsTokensUntilAPageHasNone) {
  ScriptedListing listing;
  listing.pages.push_back(page({1}, ""));  // an empty token is still a token
  listing.pages.push_back(page({2}, "t2"));
  listing.pages.push_back(page({3}, std::nullopt));
  auto p = Paginator<Page, Error>::open(std::nullopt, listing.fetch());
  ASSERT_TRUE(p);
  EXPECT_EQ(drain(*p), "1,2,3");
  ASSERT_EQ(listing.asked.size(), 3u);
  for (const auto& r : listing.asked) EXPECT_FALSE(r.max_records);
  EXPECT_EQ(listing.asked[1].pagination_token, std::optional<std::string>(""));
  EXPECT_EQ(listing.asked[2].pagination_token, std::optional<std::string>("t2"));
  // The script is empty by now, so another request would yield an error item here instead of the
  // end.
  EXPECT_FALSE(p->next());
}

TEST(Paginator, EmptyPageWithTokenEndsWithoutFurtherRequest) {
  ScriptedListing listing;
  listing.pages.push_back(page({1}, "t1"));
  listing.pages.push_back(page({}, "t2"));
  auto p = Paginator<Page, Error>::open(std::nullopt, listing.fetch());
  ASSERT_TRUE(p);
  EXPECT_EQ(drain(*p), "1");
  EXPECT_EQ(listing.asked.size(), 2u);
  // The ended listing stays ended: the empty page's token is not followed.
  EXPECT_FALSE(p->next());
  EXPECT_EQ(listing.asked.size(), 2u);
}

TEST(Paginator, ErrorIsHandedOutOnceAfterEarlierRecords) {
  ScriptedListing listing;
  listing.pages.push_back(page({1, 2}, "t1"));
  listing.pages.push_back(page({3}, "t2"));
  listing.pages.push_back(Error("third page failed"));
  auto p = Paginator<Page, Error>::open(std::nullopt, listing.fetch());
  ASSERT_TRUE(p);
  EXPECT_EQ(drain(*p), "1,2,3,E");
  EXPECT_FALSE(p->next());
  EXPECT_EQ(listing.asked.size(), 3u);
}

TEST(Paginator, FirstPageErrorMakesNoPaginator) {
  ScriptedListing listing;
  listing.pages.push_back(Error("first page failed"));
  // The first page is fetched inside open(), so its error comes back from there rather than from
  // next().
  auto p = Paginator<Page, Error>::open(5, listing.fetch());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "first page failed");
}

}  // namespace
}  // namespace corvane::api
