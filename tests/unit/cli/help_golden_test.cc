// Whole help screens compared with files under tests/data/cli. Set
// CORVANE_UPDATE_GOLDEN=1 to rewrite them after an intended change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/root_args.h"

namespace corvane::cli {
namespace {

struct Golden {
  std::vector<std::string> argv;
  std::string file;
};

TEST(HelpGolden, ScreensMatchTheirFiles) {
  const std::vector<Golden> screens = {
      {{"--help"}, "help_root.txt"},
      {{"query", "--help"}, "help_query_long.txt"},
      {{"query", "-h"}, "help_query_short.txt"},
      {{"table", "-h"}, "help_table_short.txt"},
      {{"table", "create-external", "-h"}, "help_table_create_external_short.txt"},
      {{"job", "ls", "--help"}, "help_job_ls_long.txt"},
      {{"checkout", "--help"}, "help_checkout_long.txt"},
  };
  bool update = std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr;
  for (const auto& s : screens) {
    std::vector<std::string> argv{"corvane"};
    argv.insert(argv.end(), s.argv.begin(), s.argv.end());
    auto r = parse_command_line(argv);
    ASSERT_TRUE(std::holds_alternative<ParseStop>(r));
    const std::string& actual = std::get<ParseStop>(r).out;
    std::string path = std::string(CORVANE_TEST_DATA_DIR) + "/cli/" + s.file;
    if (update) {
      std::ofstream(path, std::ios::binary) << actual;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << s.file;
  }
}

}  // namespace
}  // namespace corvane::cli
