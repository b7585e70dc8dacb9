#include "common/utf8.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

// The character at the start of the text, or the length of the ill-formed
// subpart there: the longest start of a well-formed sequence, at least a byte.
TEST(Utf8, DecodesOneCharacterOrTheIllFormedSubpart) {
  struct Case {
    std::string_view in;
    char32_t code_point;  // U+FFFD when ill-formed
    size_t length;
    bool valid;
  } cases[] = {
      {"a\xff", 'a', 1, true},
      {std::string_view("\0z", 2), 0, 1, true},
      {"\x7f", 0x7F, 1, true},
      {"\xc2\x80", 0x80, 2, true},
      {"\xdf\xbf", 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0x800, 3, true},
      {"\xed\x9f\xbf", 0xD7FF, 3, true},
      {"\xee\x80\x80", 0xE000, 3, true},
      {"\xef\xbf\xbf", 0xFFFF, 3, true},
      {"\xf0\x90\x80\x80", 0x10000, 4, true},
      {"\xf0\x9f\x98\x80z", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"", 0xFFFD, 0, false},
      {"\x80", 0xFFFD, 1, false},              // a stray continuation byte
      {"\xc0\xaf", 0xFFFD, 1, false},          // overlong leads never start a character
      {"\xc1\xbf", 0xFFFD, 1, false},
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},  // beyond U+10FFFF by its lead
      {"\xff", 0xFFFD, 1, false},
      {"\xc3", 0xFFFD, 1, false},              // cut short by the end
      {"\xe2\x82", 0xFFFD, 2, false},
      {"\xf0\x9f\x98", 0xFFFD, 3, false},
      {"\xe2\x82z", 0xFFFD, 2, false},         // cut short by an ASCII byte
      {"\xe0\x80\x80", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xed\xa0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xf0\x80\x80\x80", 0xFFFD, 1, false},  // overlong four-byte form
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // beyond U+10FFFF
      {"\xf0\x9f\xc3\xa9", 0xFFFD, 2, false},  // a new lead ends the subpart
  };
  for (const auto& c : cases) {
    const Utf8Char got = decode_utf8(c.in);
    EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(std::string(c.in));
  }
}

// One replacement character per ill-formed sequence: a character cut short is
// one, each stray byte another.
TEST(Utf8, ChecksAndRepairsOutsideText) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"select 1", true, "select 1"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"bad\xff", false, "bad" + kBad},
      {"cut\xc3", false, "cut" + kBad},
      {"a\xffz", false, "a" + kBad + "z"},
      {"a\xe5\xb9z", false, "a" + kBad + "z"},
      {"\xe5\xb9", false, kBad},
      {"\xf0\x9f\x98", false, kBad},
      {"\xc3\xc3\xa9", false, kBad + "\xC3\xA9"},
      {"\xc0\xaf", false, kBad + kBad},                   // overlong "/"
      {"\xf0\x80\x80", false, kBad + kBad + kBad},        // overlong: no valid start past the lead
      {"\xed\xa0\x80", false, kBad + kBad + kBad},        // a surrogate
      {"\xff\xfe", false, kBad + kBad},
      // The example in the Unicode standard's description of U+FFFD substitution.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + kBad + kBad + kBad + "b" + kBad + "c" + kBad + kBad + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace corvane
