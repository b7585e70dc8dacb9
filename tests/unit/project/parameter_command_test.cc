/*
 * Runs the ls, set and rm parameter commands against a project file in a temporary directory and
 * checks the printed table, the error text and the file left behind. A test writes a project, then
 * passes an argument struct to run, which builds a new context each time. That context sends
 * output to out_ and answers the organization key request with a freshly generated RSA key. Output
 * and fetch counts add up over the runs of one test, so an exact comparison of out_ needs earlier
 * runs to have printed nothing or the stream to be emptied.
 */
#include "project/parameter_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sstream>

#include "config/test_util.h"

namespace corvane::project {
namespace {

using ::corvane::testing::read_text;
using ::corvane::testing::TempDir;
using ::corvane::testing::write_text;
using ::testing::HasSubstr;

// Expected file contents are built from this text too, which lets the rm test compare the whole
// file byte for byte.
constexpr const char* kHead = "project:\n  id: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n";

class ParameterCommand : public ::testing::Test {
 protected:
  TempDir dir_;
  std::ostringstream out_;
  int fetches_ = 0;
  // Time limit handed to the latest key fetch; it stays zero until a fetch happens.
  std::chrono::nanoseconds last_limit_{0};

  // Must agree with the "proj" that the argument structs carry, which is resolved against the
  // working directory set in context().
  std::filesystem::path file() const { return dir_ / "proj/corvane_project.yaml"; }
  void write_project(const std::string& rest) { write_text(file(), std::string(kHead) + rest); }

  // The context points at out_ and its callback captures this, so it must not outlive the fixture.
  ParameterCommandContext context(bool color = false) {
    ParameterCommandContext ctx;
    ctx.out = &out_;
    ctx.color = color;
    ctx.working_dir = dir_.path();
    ctx.fetch_org_public_key = [this](std::chrono::nanoseconds limit) -> Result<OrgPublicKey> {
      ++fetches_;
      last_limit_ = limit;
      EVP_PKEY* key = EVP_RSA_gen(2048);
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_PUBKEY(bio, key);
      char* data = nullptr;
      // The pointer returned here leads into the buffer owned by the BIO, so the text has to be
      // copied into pem before BIO_free.
      long len = BIO_get_mem_data(bio, &data);
      std::string pem(data, static_cast<size_t>(len));
      BIO_free(bio);
      EVP_PKEY_free(key);
      return org_public_key_from_info("org-key-1", pem);
    };
    return ctx;
  }

  Status run(ParameterArgs args, bool color = false) { return run_parameter_command(context(color), args); }

  // Type, description and the required and optional flags keep their defaults; a test fills in
  // what it needs before calling run.
  static ParameterSetArgs set(std::string name, std::optional<std::string> value = std::nullopt) {
    ParameterSetArgs a;
    a.name = std::move(name);
    a.default_value = std::move(value);
    a.project_dir = "proj";
    return a;
  }
};

// Rows come in name order, not file order, and a parameter without a type is listed as str. The
// string 'true' keeps its quotes, which tells it from a boolean. A secret shows the mask even when
// it has no default, as zeta does here.
TEST_F(ParameterCommand, LsPrintsTheAlignedTable) {
  write_project(
      "parameters:\n  zeta:\n    type: secret\n  alpha:\n    type: int\n    default: 10\n    required: true\n"
      "    description: the first\n  word:\n    default: 'true'\n");
  ASSERT_TRUE(run(ParameterLsArgs{"proj"}));
  EXPECT_EQ(out_.str(),
            "NAME   TYPE    REQUIRED  DEFAULT      DESCRIPTION\n"
            "alpha  int     required  10           the first\n"
            "word   str     optional  'true'       -\n"
            "zeta   secret  optional  ***********  -\n");
}

// Escape sequences take no room on screen and must not count towards the padding. NAME is four
// wide plus a gap of two, so the one-letter name is followed by five spaces after its reset code.
TEST_F(ParameterCommand, LsStylesDoNotShiftColumns) {
  write_project("parameters:\n  a:\n    required: true\n");
  ASSERT_TRUE(run(ParameterLsArgs{"proj"}, true));
  EXPECT_EQ(out_.str(),
            "NAME  TYPE  REQUIRED  DEFAULT  DESCRIPTION\n"
            "\x1b[1ma\x1b[0m     str   \x1b[34mrequired\x1b[0m  -        \x1b[2m-\x1b[0m\n");
}

TEST_F(ParameterCommand, LsEdgeCases) {
  write_project("");
  ASSERT_TRUE(run(ParameterLsArgs{"proj"}));
  EXPECT_EQ(out_.str(), "NAME  TYPE  REQUIRED  DEFAULT  DESCRIPTION\n");

  // Emptied so that the check after the failing ls proves that not even the header was printed.
  out_.str("");
  write_project("parameters:\n  n:\n    type: int\n    default: abc\n");
  auto st = run(ParameterLsArgs{"proj"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_text(), "parameter \"n\": invalid value \"String(\\\"abc\\\")\" of type int");
  EXPECT_EQ(out_.str(), "");

  auto missing = run(ParameterLsArgs{"nowhere/../proj2"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "failed to read project file: No such file or directory");
}

// Blanks alone count as an empty name. The last case ends in a two-byte no-break space, which is
// not trimmed away but makes the name invalid.
TEST_F(ParameterCommand, NameChecksComeFirst) {
  struct {
    std::string name;
    std::string error;
  } cases[] = {{"   ", "empty parameter name"},
               {"", "empty parameter name"},
               {"a b", "invalid parameter name: \"a b\""},
               {"a.b", "invalid parameter name: \"a.b\""},
               {"x\xc2\xa0", "invalid parameter name: \"x\xc2\xa0\""}};
  for (const auto& c : cases) {
    // No project exists: the name is refused before any file is read.
    auto st = run(set(c.name, "1"));
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().full_text(), c.error);
  }
}

// The steps share one file and build on each other: the refused retype of s depends on the default
// 5 stored just before.
TEST_F(ParameterCommand, SetScenarios) {
  write_project("parameters:\n  s:\n    type: str\n    default: abc  # keep\n  plain:\n    type: str\n");
  const std::string before = read_text(file());

  // A new name defaults to str; the text 5 is quoted so it stays a string.
  ASSERT_TRUE(run(set("n", "5")));
  EXPECT_THAT(read_text(file()), HasSubstr("  'n':\n    type: str\n    default: '5'\n"));

  // Type and default change together, the comment stays.
  auto typed = set("s", "5");
  typed.type = ParameterSetType::Int;
  ASSERT_TRUE(run(typed));
  EXPECT_THAT(read_text(file()), HasSubstr("  s:\n    type: int\n    default: 5  # keep\n"));

  // A type change without a value is refused when a default exists ...
  std::string now = read_text(file());
  auto retype = set("s");
  retype.type = ParameterSetType::Float;
  auto refused = run(retype);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "cannot change the type of a parameter without also changing the default value");
  EXPECT_EQ(read_text(file()), now);

  // ... and changes only the type otherwise.
  auto retype_plain = set("plain");
  retype_plain.type = ParameterSetType::Bool;
  ASSERT_TRUE(run(retype_plain));
  EXPECT_THAT(read_text(file()), HasSubstr("  plain:\n    type: bool\n"));

  // A blank description removes it; required then optional.
  auto describe = set("plain");
  // Surrounding blanks are trimmed before the text is stored, so the file gets "words" alone.
  describe.description = "  words  ";
  describe.required = true;
  ASSERT_TRUE(run(describe));
  EXPECT_THAT(read_text(file()), HasSubstr("  plain:\n    type: bool\n    description: words\n    required: true\n"));
  auto undescribe = set("plain");
  undescribe.description = " \t ";
  // Since the key is already in the file from the step before, optional rewrites it as "required:
  // false" and does not delete it.
  undescribe.optional = true;
  ASSERT_TRUE(run(undescribe));
  EXPECT_THAT(read_text(file()), HasSubstr("  plain:\n    type: bool\n    required: false\n"));
  EXPECT_NE(before, read_text(file()));
}

// File content is used as it is, final newline included. So "12\n" is no valid int, while a str
// parameter stores it, double-quoted to hold the escape.
TEST_F(ParameterCommand, SetFromFileAndConflicts) {
  write_project("parameters:\n  i:\n    type: int\n");
  write_text(dir_ / "value.txt", "12\n");
  auto both = set("i", "1");
  both.file = dir_ / "value.txt";
  EXPECT_EQ(run(both).error().full_text(), "cannot set both value and file");

  auto from_file = set("i");
  from_file.file = dir_ / "value.txt";
  auto st = run(from_file);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_text(), "invalid value \"12\\n\" for int: invalid digit found in string");

  auto text = set("t");
  text.file = dir_ / "value.txt";
  ASSERT_TRUE(run(text));
  EXPECT_THAT(read_text(file()), HasSubstr("  t:\n    type: str\n    default: \"12\\n\"\n"));
}

// The plain text may appear neither in the file nor in the table that set prints.
TEST_F(ParameterCommand, SecretValuesAreEncryptedAndMasked) {
  write_project("");
  auto secret = set("token", "hunter2");
  secret.type = ParameterSetType::Secret;
  ASSERT_TRUE(run(secret));
  EXPECT_EQ(fetches_, 1);
  // The context sets no time-out of its own, and the fetch is then limited to five seconds.
  EXPECT_EQ(last_limit_, std::chrono::seconds(5));
  std::string text = read_text(file());
  EXPECT_THAT(text, HasSubstr("    type: secret\n    default: "));
  EXPECT_THAT(text, HasSubstr("    key: org-key-1\n"));
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_THAT(out_.str(), HasSubstr("token  secret  optional  ***********  -\n"));
  EXPECT_EQ(out_.str().find("hunter2"), std::string::npos);

  auto loaded = load_project_file(dir_ / "proj");
  ASSERT_TRUE(loaded);
  auto value = parameter_value_from_yaml(loaded->parameters.at("token"));
  ASSERT_TRUE(value);
  // RSA with a 2048-bit key gives 256 bytes, and Base64 turns these into 4 * 86 = 344 characters.
  EXPECT_EQ((*value)->text.size(), 344u);
}

// An absent key and an unreadable one give different errors. For the second only the beginning is
// compared, not the parser's own detail.
TEST_F(ParameterCommand, KeyFetchFailures) {
  EXPECT_EQ(org_public_key_from_info("k", std::nullopt).error().full_text(),
            "Failed to fetch organization-default public key: encryption requested, but no organization-wide "
            "public key found");
  EXPECT_THAT(org_public_key_from_info("k", "garbage").error().full_text(),
              HasSubstr("Failed to fetch organization-default public key: invalid organization-wide public key: "));
}

// Names are case-sensitive: B is not found although b exists, and removing a leaves A alone. The
// failed run prints nothing, so out_ holds exactly one table at the end.
TEST_F(ParameterCommand, RmRemovesEveryCopy) {
  write_project("parameters:\n  A:\n    type: str\n  a:\n    type: int\n  b: {}\n  a:\n    type: str\n");
  auto wrong_case = run(ParameterRmArgs{"B", "proj"});
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().full_text(), "parameter not found: \"B\"");
  ASSERT_TRUE(run(ParameterRmArgs{"a", "proj"}));
  EXPECT_EQ(read_text(file()), std::string(kHead) + "parameters:\n  A:\n    type: str\n  b: {}\n");
  EXPECT_EQ(out_.str(),
            "NAME  TYPE  REQUIRED  DEFAULT  DESCRIPTION\nA     str   optional  -        -\nb     str   optional  -        -\n");
}

}  // namespace
}  // namespace corvane::project
