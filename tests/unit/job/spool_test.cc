// The spooled table must align exactly as the in-memory tab writer does,
// whether its text stays in memory or goes to the temporary file, and however
// the text is cut into writes.
#include <gtest/gtest.h>

#include <string>

#include "cli/output/spool.h"
#include "common/table.h"

namespace corvane::cli {
namespace {

std::string through_spool(std::string_view text, size_t memory_limit, size_t piece) {
  SpooledTable table({}, memory_limit);
  for (size_t at = 0; at < text.size(); at += piece) {
    EXPECT_TRUE(table.write(text.substr(at, piece)).ok());
  }
  std::string out;
  EXPECT_TRUE(table.flush([&](std::string_view chunk) {
                     out += chunk;
                     return Status{};
                   }).ok());
  return out;
}

TEST(SpooledTable, AlignsAsTheTabWriterDoes) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "job-" + std::to_string(i) + "\tQuery\t" + std::string(i % 17, 'u') + "\n";
  const std::string cases[] = {
      "",
      "ID\tKIND\n",
      "a\tb\tc\nlonger cell\tx\ty\n",
      "no trailing line feed\tx\nlast\ty",
      // A line with fewer cells ends the columns to its right; a tab-free line ends them all.
      "a\tb\tc\nwide wide\tb\nx\ty\tz\nplain line\nq\tr\n",
      // Styles do not count; wide characters count two, combining marks none.
      "\x1b[33mRunning\x1b[0m\tx\nok\ty\n\xe4\xbd\xa0\xe5\xa5\xbd\tw\ne\xcc\x81\tz\n",
      "\t\t\n\t\n",
      many,
  };
  for (const std::string& text : cases) {
    const std::string want = align_columns(text);
    for (size_t limit : {size_t{0}, size_t{7}, size_t{1} << 20}) {
      for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}, text.size() + 1}) {
        EXPECT_EQ(through_spool(text, limit, piece), want)
            << "limit " << limit << ", pieces of " << piece << ", text " << text.substr(0, 60);
      }
    }
  }
}

TEST(SpooledTable, HandsOnWholeLinesOnly) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "\x1b[2m" + std::to_string(i) + "\x1b[0m\tcell\n";
  SpooledTable table({}, 64);
  ASSERT_TRUE(table.write(text).ok());
  size_t chunks = 0;
  ASSERT_TRUE(table.flush([&](std::string_view chunk) {
                     ++chunks;
                     EXPECT_EQ(chunk.back(), '\n');
                     return Status{};
                   }).ok());
  EXPECT_GT(chunks, 1u);
}

TEST(Spool, ReplaysWhatWasAppendedAndStopsAtTheSinksError) {
  for (size_t limit : {size_t{0}, size_t{10}, size_t{1} << 20}) {
    Spool spool(limit);
    std::string want;
    for (int i = 0; i < 50000; ++i) {
      std::string piece = std::to_string(i) + ",";
      want += piece;
      ASSERT_TRUE(spool.append(piece).ok());
    }
    EXPECT_EQ(spool.spilled(), limit < want.size());
    std::string got;
    ASSERT_TRUE(spool.replay([&](std::string_view chunk) {
                       got += chunk;
                       return Status{};
                     }).ok());
    EXPECT_EQ(got, want);

    size_t calls = 0;
    Status failed = spool.replay([&](std::string_view) -> Status {
      ++calls;
      return Error("closed");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "closed");
    EXPECT_EQ(calls, 1u);
  }
}

}  // namespace
}  // namespace corvane::cli
