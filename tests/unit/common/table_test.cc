#include "common/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

TEST(AlignColumns, Cases) {
  struct {
    const char* name;
    std::string in;
    std::string out;
    bool count_escapes = false;
  } cases[] = {
      {"header and rows", "NAME\tHASH\nmain\tabc\nfeature-x\td\n",
       "NAME       HASH\nmain       abc\nfeature-x  d\n"},
      {"minimum width applies to narrow and empty cells", "a\tb\n\tc\n", "a   b\n    c\n"},
      {"last cell never padded", "x\tlast   \n", "x   last   \n"},
      {"line without tab ends the block", "long-cell\t1\nplain line\nx\t2\n",
       "long-cell  1\nplain line\nx   2\n"},
      {"column spans only lines that have it", "a\tb\tc\nlonger-a\tb\n",
       "a         b   c\nlonger-a  b\n"},
      {"no trailing newline kept", "a\tb", "a   b"},
      {"wide characters count two columns", "\xe6\x97\xa5\xe6\x9c\xac\tx\nab\ty\n",
       "\xe6\x97\xa5\xe6\x9c\xac  x\nab    y\n"},
      {"styles do not count", "\x1b[1mNAME\x1b[0m\tT\nlonger\tU\n",
       "\x1b[1mNAME\x1b[0m    T\nlonger  U\n"},
      {"styles count when asked", "\x1b[1mab\x1b[0m\tT\nab\tU\n",
       "\x1b[1mab\x1b[0m  T\nab          U\n", true},
  };
  for (const auto& c : cases) {
    TabWriterOptions options;
    options.count_escapes = c.count_escapes;
    EXPECT_EQ(align_columns(c.in, options), c.out) << c.name;
  }
}

TEST(TabWriter, WritesNothingBeforeFlush) {
  std::ostringstream out;
  TabWriter w(out);
  w << "A\tB\n" << "aaaa\tb\n";
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(w.flush());
  EXPECT_EQ(out.str(), "A     B\naaaa  b\n");
  w << "dropped\n";
  w.discard();
  EXPECT_TRUE(w.flush());
  EXPECT_EQ(out.str(), "A     B\naaaa  b\n");
}

}  // namespace
}  // namespace corvane
