#include "common/utf8.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Utf8, ChecksAndRepairsOutsideText) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"select 1", true, "select 1"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"bad\xff", false, "bad\xEF\xBF\xBD"},
      {"cut\xc3", false, "cut\xEF\xBF\xBD"},
      {"\xc0\xaf", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"\xed\xa0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace corvane
