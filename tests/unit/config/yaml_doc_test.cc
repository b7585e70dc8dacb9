#include "config/yaml_doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// libfyaml never returned from the first three (a stray byte in an unknown
// directive); the reader refuses every text that is not UTF-8 before it parses.
TEST(YamlDoc, RefusesTextThatIsNotUtf8) {
  const std::string cases[] = {"%X\xff\n", "%Yfault: {\tapi_\xffkey: k }\n...\n", "%Y \xff\n",
                               "key: \xff\n", "key: \xc3\n"};
  for (const auto& text : cases) {
    auto parsed = parse_yaml(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_THAT(parsed.error().message(), ::testing::HasSubstr("UTF-8")) << text;
  }
  EXPECT_TRUE(parse_yaml("%YAML 1.2\n---\nkey: caf\xc3\xa9\n").has_value());
}

}  // namespace
}  // namespace corvane::config
