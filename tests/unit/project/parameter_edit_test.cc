/*
 * Checks the functions that load a project's parameters, list them as rows, and set or remove one.
 * Setting and removing change both the YAML file and the ProjectFile passed in, so the tests look
 * at either or both. The fixture's set helper reloads the project on each call, which means its
 * steps pass state on through the file alone. Tests that hold one project across calls cover the
 * copy in memory. Keys come from an OrgKeySource whose fetch generates an RSA key and records the
 * call.
 */
#include "project/parameter_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "config/test_util.h"

namespace corvane::project {
namespace {

using ::corvane::testing::read_text;
using ::corvane::testing::TempDir;
using ::corvane::testing::write_text;
using ::testing::HasSubstr;

// Ends in a newline so that the text write_project adds starts at a new top-level key; with an
// empty addition the file has no parameters key at all.
constexpr const char* kHead = "project:\n  id: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n";

class ParameterEdit : public ::testing::Test {
 protected:
  TempDir dir_;
  // Counts calls to the fake fetch, which lets a test show that a key was requested once or not at
  // all.
  int fetches_ = 0;
  std::chrono::nanoseconds last_limit_{0};

  std::filesystem::path file() const { return dir_ / "proj/corvane_project.yaml"; }
  void write_project(const std::string& rest) { write_text(file(), std::string(kHead) + rest); }
  // A relative dir is taken from the temporary directory, not from where the test process runs.
  Result<ProjectFile> load(const std::string& dir = "proj") { return load_project_at(dir, dir_.path()); }

  // Leaves client_timeout unset, so a test that wants another limit must set it on the returned
  // source. The callback captures this and is valid only while the fixture lives.
  OrgKeySource keys() {
    OrgKeySource source;
    source.fetch = [this](std::chrono::nanoseconds limit) -> Result<OrgPublicKey> {
      ++fetches_;
      last_limit_ = limit;
      EVP_PKEY* key = EVP_RSA_gen(2048);
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_PUBKEY(bio, key);
      char* data = nullptr;
      long len = BIO_get_mem_data(bio, &data);
      // The BIO's data has no terminating null, so the string is built with the length given
      // above.
      std::string pem(data, static_cast<size_t>(len));
      BIO_free(bio);
      EVP_PKEY_free(key);
      return org_public_key_from_info("org-key-1", pem);
    };
    return source;
  }

  // Loads the project afresh and sets one parameter in it, as a command does.
  Status set(const std::string& name, ParameterUpdate update) {
    auto project = load();
    // A load failure becomes the status of the call, so asserting on set covers reading the file
    // too.
    if (!project) return unexpected(project.error());
    return set_parameter(*project, name, update, keys());
  }
};

TEST_F(ParameterEdit, RowsShowDisplayValuesInNameOrder) {
  write_project(
      "parameters:\n  zeta:\n    type: secret\n  alpha:\n    type: int\n    default: 10\n    required: true\n"
      "    description: the first\n  word:\n    default: 'true'\n");
  auto project = load();
  ASSERT_TRUE(project);
  // Listing rows returns no error, so a default that does not fit its type has to be found by this
  // separate check.
  ASSERT_TRUE(check_parameter_defaults(*project));
  auto rows = parameter_rows(*project);
  // The loop below indexes want by the number of rows, so a differing count must stop the test
  // here.
  ASSERT_EQ(rows.size(), 3u);
  struct Want {
    const char* name;
    const char* type;
    bool required;
    const char* default_text;
    const char* description;
  } want[] = {{"alpha", "int", true, "10", "the first"},
              {"word", "str", false, "'true'", "-"},
              {"zeta", "secret", false, "***********", "-"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].name);
    EXPECT_EQ(rows[i].type, want[i].type) << want[i].name;
    EXPECT_EQ(rows[i].required, want[i].required) << want[i].name;
    EXPECT_EQ(rows[i].default_text, want[i].default_text) << want[i].name;
    EXPECT_EQ(rows[i].description, want[i].description) << want[i].name;
  }
}

// Loading accepts a default of the wrong type; the mismatch surfaces only when the defaults are
// checked. A missing project, in contrast, already fails to load.
TEST_F(ParameterEdit, LoadAndDefaultCheckFailures) {
  write_project("parameters:\n  n:\n    type: int\n    default: abc\n");
  auto project = load();
  ASSERT_TRUE(project);
  auto st = check_parameter_defaults(*project);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_text(), "parameter \"n\": invalid value \"String(\\\"abc\\\")\" of type int");

  auto missing = load("nowhere/../proj2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "failed to read project file: No such file or directory");
}

// The value "1" is acceptable in itself, so the name is the sole reason for each refusal. Removal
// checks the name first as well: "a b" is reported as invalid and not as not found.
TEST_F(ParameterEdit, NamesAreCheckedBeforeTheFileIsTouched) {
  write_project("parameters:\n  a:\n    type: str\n");
  const std::string before = read_text(file());
  auto project = load();
  ASSERT_TRUE(project);
  struct {
    std::string name;
    std::string error;
  } cases[] = {{"   ", "empty parameter name"},
               {"", "empty parameter name"},
               {"a b", "invalid parameter name: \"a b\""},
               {"a.b", "invalid parameter name: \"a.b\""},
               {"x\xc2\xa0", "invalid parameter name: \"x\xc2\xa0\""}};
  for (const auto& c : cases) {
    auto checked = check_parameter_name(c.name);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().full_text(), c.error);
    auto set = set_parameter(*project, c.name, ParameterUpdate{.value = "1"}, keys());
    ASSERT_FALSE(set) << c.name;
    EXPECT_EQ(set.error().full_text(), c.error);
    auto removed = remove_parameter(*project, c.name);
    ASSERT_FALSE(removed) << c.name;
    EXPECT_EQ(removed.error().full_text(), c.error);
  }
  EXPECT_EQ(read_text(file()), before);
}

// Two kinds of bad input are covered: 0xff never occurs in UTF-8, and 0xc3 opens a two-byte
// character that then breaks off.
TEST_F(ParameterEdit, UpdatesMustBeUtf8) {
  EXPECT_TRUE(check_parameter_update(ParameterUpdate{.value = "ok", .description = "fine"}));
  EXPECT_EQ(check_parameter_update(ParameterUpdate{.value = "\xff"}).error().full_text(), "invalid value: not valid UTF-8");
  EXPECT_EQ(check_parameter_update(ParameterUpdate{.description = "\xc3"}).error().full_text(),
            "invalid description: not valid UTF-8");
}

// Fields left out of an update keep what the file has. The steps run in order on one file, so s is
// an int with default 5 from its second form onwards.
TEST_F(ParameterEdit, SetScenarios) {
  write_project("parameters:\n  s:\n    type: str\n    default: abc  # keep\n  plain:\n    type: str\n");
  const std::string before = read_text(file());

  // A new name defaults to str; the text 5 is quoted so it stays a string.
  ASSERT_TRUE(set("n", {.value = "5"}));
  // A bare n can be read as a boolean by YAML 1.1 parsers; the quotes keep the key a string.
  EXPECT_THAT(read_text(file()), HasSubstr("  'n':\n    type: str\n    default: '5'\n"));

  // Type and default change together, the comment stays.
  ASSERT_TRUE(set("s", {.value = "5", .type = ParameterType::Int}));
  EXPECT_THAT(read_text(file()), HasSubstr("  s:\n    type: int\n    default: 5  # keep\n"));

  // A type change without a value is refused when a default exists ...
  std::string now = read_text(file());
  auto refused = set("s", {.type = ParameterType::Float});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "cannot change the type of a parameter without also changing the default value");
  EXPECT_EQ(read_text(file()), now);

  // ... and changes only the type otherwise.
  ASSERT_TRUE(set("plain", {.type = ParameterType::Bool}));
  EXPECT_THAT(read_text(file()), HasSubstr("  plain:\n    type: bool\n"));

  // A blank description removes it; required then optional.
  ASSERT_TRUE(set("plain", {.description = "  words  ", .required = true}));
  EXPECT_THAT(read_text(file()), HasSubstr("  plain:\n    type: bool\n    description: words\n    required: true\n"));
  // An explicit false overwrites the "required: true" written one step earlier, so the key stays
  // in the entry.
  ASSERT_TRUE(set("plain", {.description = " \t ", .required = false}));
  EXPECT_THAT(read_text(file()), HasSubstr("  plain:\n    type: bool\n    required: false\n"));
  EXPECT_NE(before, read_text(file()));

  // A value that does not fit the type changes nothing.
  now = read_text(file());
  // The update names no type, so the stored one decides. As a str this text would be accepted, but
  // s has been an int since the step above.
  auto bad = set("s", {.value = "12\n"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), "invalid value \"12\\n\" for int: invalid digit found in string");
  EXPECT_EQ(read_text(file()), now);
}

// One project object is changed in place and then compared with a fresh load, so an update that
// reached only the file or only the memory would show up.
TEST_F(ParameterEdit, SetKeepsTheProjectInStepWithTheFile) {
  write_project("parameters:\n  a:\n    type: int\n");
  auto project = load();
  ASSERT_TRUE(project);
  ASSERT_TRUE(set_parameter(*project, "b", ParameterUpdate{.value = "x", .description = "about b"}, keys()));
  auto reloaded = load();
  ASSERT_TRUE(reloaded);
  ASSERT_EQ(project->parameters.size(), 2u);
  // Index 1 is b because rows are sorted by name.
  EXPECT_EQ(parameter_rows(*project)[1].description, "about b");
  EXPECT_EQ(parameter_rows(*reloaded)[1].description, "about b");
  EXPECT_EQ(parameter_rows(*project)[1].default_text, parameter_rows(*reloaded)[1].default_text);
  // A value that is not secret must not cause a key request.
  EXPECT_EQ(fetches_, 0);
}

TEST_F(ParameterEdit, SecretValuesAreEncryptedAndMasked) {
  write_project("");
  auto project = load();
  ASSERT_TRUE(project);
  ASSERT_TRUE(set_parameter(*project, "token", ParameterUpdate{.value = "hunter2", .type = ParameterType::Secret}, keys()));
  EXPECT_EQ(fetches_, 1);
  // This is the limit used when the source carries no client time-out.
  EXPECT_EQ(last_limit_, std::chrono::seconds(5));
  std::string text = read_text(file());
  EXPECT_THAT(text, HasSubstr("    type: secret\n    default: "));
  EXPECT_THAT(text, HasSubstr("    key: org-key-1\n"));
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  ASSERT_EQ(parameter_rows(*project).size(), 1u);
  EXPECT_EQ(parameter_rows(*project)[0].default_text, "***********");

  auto loaded = load_project_file(dir_ / "proj");
  ASSERT_TRUE(loaded);
  auto value = parameter_value_from_yaml(loaded->parameters.at("token"));
  ASSERT_TRUE(value);
  // The length follows from the size of the RSA key, not from the seven characters of the secret:
  // 256 bytes of ciphertext make 344 in Base64.
  EXPECT_EQ((*value)->text.size(), 344u);

  // The invocation's time-out bounds the fetch; without a fetcher nothing is written.
  OrgKeySource bounded = keys();
  // At 1.5 seconds this differs from the five-second limit seen above, so the recorded value shows
  // which of the two was applied.
  bounded.client_timeout = std::chrono::milliseconds(1500);
  // No type is given, yet a key is fetched again because the stored type is already secret.
  ASSERT_TRUE(set_parameter(*project, "token", ParameterUpdate{.value = "again"}, bounded));
  EXPECT_EQ(last_limit_, std::chrono::milliseconds(1500));
  text = read_text(file());
  // An empty source has no fetch function. The call must fail before writing, so the file still
  // holds the ciphertext of the previous step.
  auto offline = set_parameter(*project, "token", ParameterUpdate{.value = "x"}, OrgKeySource{});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().full_text(),
            "Failed to fetch organization-default public key: no service connection to fetch the key with");
  EXPECT_EQ(read_text(file()), text);
}

TEST_F(ParameterEdit, KeyFetchFailures) {
  EXPECT_EQ(org_public_key_from_info("k", std::nullopt).error().full_text(),
            "Failed to fetch organization-default public key: encryption requested, but no organization-wide "
            "public key found");
  EXPECT_THAT(org_public_key_from_info("k", "garbage").error().full_text(),
              HasSubstr("Failed to fetch organization-default public key: invalid organization-wide public key: "));
}

// Loading accepts a file in which a appears twice. Removal takes out both copies, although b
// stands between them, and the rows of the same project object follow without a reload.
TEST_F(ParameterEdit, RmRemovesEveryCopy) {
  write_project("parameters:\n  A:\n    type: str\n  a:\n    type: int\n  b: {}\n  a:\n    type: str\n");
  auto project = load();
  ASSERT_TRUE(project);
  auto wrong_case = remove_parameter(*project, "B");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().full_text(), "parameter not found: \"B\"");
  ASSERT_TRUE(remove_parameter(*project, "a"));
  EXPECT_EQ(read_text(file()), std::string(kHead) + "parameters:\n  A:\n    type: str\n  b: {}\n");
  ASSERT_EQ(parameter_rows(*project).size(), 2u);
  EXPECT_EQ(parameter_rows(*project)[0].name, "A");
  EXPECT_EQ(parameter_rows(*project)[1].name, "b");
}

}  // namespace
}  // namespace corvane::project
