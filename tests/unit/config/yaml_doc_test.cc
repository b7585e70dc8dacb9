#include "config/yaml_doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::config {
namespace {

using ::testing::HasSubstr;

// libfyaml never returned from the first three (a stray byte in an unknown
// directive), and took a NUL byte for the end of the text; such texts are
// refused before it reads them.
TEST(YamlDoc, RefusesTextThatIsNotUtf8OrHoldsNul) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"%X\xff\n", "UTF-8"},
      {"%Yfault: {\tapi_\xffkey: k }\n...\n", "UTF-8"},
      {"%Y \xff\n", "UTF-8"},
      {"key: \xc3\n", "UTF-8"},
      {std::string("a: 1\0\nb: 2\n", 11), "NUL byte in the text at line 1 column 5"},
      {std::string("a: 1\nb: |\n  x\0y\n", 16), "NUL byte in the text at line 3 column 4"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_yaml(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_THAT(parsed.error().message(), HasSubstr(c.error)) << c.text;
  }
  EXPECT_TRUE(parse_yaml("%YAML 1.2\n---\nkey: caf\xc3\xa9\n").has_value());
}

// An empty block scalar at the end of the text came back as one NUL byte.
TEST(YamlDoc, ReadsAnEmptyBlockScalarAsEmptyText) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"k: |\n", ""},     {"k: >\n", ""},       {"k: |+\n", ""},   {"k: |\n   ", ""},
      {"k: |-\n", ""},    {"k: |\n\n", ""},     {"k: |+\n\n", "\n"}, {"k: |\n  a", "a\n"},
      {"k: >\n  a\n  b\n", "a b\n"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_yaml(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    ASSERT_EQ(parsed->entries.size(), 1u) << c.text;
    EXPECT_EQ(parsed->entries[0].value.value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace corvane::config
