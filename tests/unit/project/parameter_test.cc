/*
 * Checks how a parameter's value moves between YAML, typed values, command text and the project
 * file. The param helper builds a ParameterDefault from a piece of YAML; parameter_value_from_yaml
 * reads it into a typed value, and set_default_value stores one back. Text goes through
 * parse_parameter, and write_parameter_entry carries a whole entry into a document. In the tables
 * an expected string that begins with "!" stands for an error, and the loops skip that mark before
 * comparing.
 */
#include "project/parameter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace corvane::project {
namespace {

using ::testing::HasSubstr;

// The text is parsed as the value of a small mapping, so it gets the node kind it would have in a
// real file: 5 is a number, '5' a string and !custom 5 a tagged value. With no text the entry has
// no default at all.
ParameterDefault param(ParameterType type, std::optional<std::string> default_yaml,
                       std::optional<std::string> key = std::nullopt) {
  ParameterDefault p;
  p.type = type;
  if (default_yaml) {
    auto tree = config::parse_yaml("v: " + *default_yaml + "\n");
    EXPECT_TRUE(tree) << *default_yaml;
    p.default_value = tree->entries.at(0).value;
  }
  p.key = std::move(key);
  return p;
}

// Types are not converted: '5' is no int and 5 is no str, though a float accepts the whole number
// 2. Ints must fit 64 signed bits, so 9223372036854775807 passes and the next number fails. A tag
// is looked through when the value fits but stays visible in the error. A secret needs a key
// beside its text; without one the same text is refused.
TEST(ParameterValueFromYaml, TypesAndFailures) {
  struct {
    ParameterType type;
    // A leading "!" in this column is a YAML tag and not the error mark used in display.
    std::optional<std::string> yaml;
    std::optional<std::string> key;
    const char* display;  // nullptr: no value; "!..." : the error message
  } cases[] = {
      {ParameterType::Int, std::nullopt, std::nullopt, nullptr},
      {ParameterType::Str, "abc", std::nullopt, "abc"},
      {ParameterType::Str, "5", std::nullopt, "!invalid value \"Number(5)\" of type str"},
      {ParameterType::Int, "9223372036854775807", std::nullopt, "9223372036854775807"},
      {ParameterType::Int, "-9223372036854775808", std::nullopt, "-9223372036854775808"},
      {ParameterType::Int, "9223372036854775808", std::nullopt, "!invalid value \"Number(9223372036854775808)\" of type int"},
      {ParameterType::Int, "'5'", std::nullopt, "!invalid value \"String(\\\"5\\\")\" of type int"},
      {ParameterType::Int, "5.0", std::nullopt, "!invalid value \"Number(5.0)\" of type int"},
      {ParameterType::Int, "abc", std::nullopt, "!invalid value \"String(\\\"abc\\\")\" of type int"},
      {ParameterType::Int, "!custom 5", std::nullopt, "5"},
      {ParameterType::Int, "!custom x", std::nullopt,
       "!invalid value \"TaggedValue { tag: !custom, value: String(\\\"x\\\") }\" of type int"},
      {ParameterType::Float, "2", std::nullopt, "2"},
      {ParameterType::Float, "0.25", std::nullopt, "0.25"},
      {ParameterType::Float, "-.inf", std::nullopt, "-inf"},
      {ParameterType::Bool, "true", std::nullopt, "true"},
      {ParameterType::Bool, "'true'", std::nullopt, "!invalid value \"String(\\\"true\\\")\" of type bool"},
      {ParameterType::Secret, "c2VjcmV0", "org-key", "***********"},
      {ParameterType::Secret, "c2VjcmV0", std::nullopt, "!invalid value \"String(\\\"c2VjcmV0\\\")\" of type secret"},
      {ParameterType::Vault, "vault://x", std::nullopt, "vault://x"},
      {ParameterType::Str, "[a, b]", std::nullopt, "!invalid value \"Sequence [String(\\\"a\\\"), String(\\\"b\\\")]\" of type str"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml.value_or("<none>"));
    auto r = parameter_value_from_yaml(param(c.type, c.yaml, c.key));
    if (c.display && c.display[0] == '!') {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.display + 1);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      // A missing default is a success that holds no value, so the result and the optional inside
      // it are tested separately.
      if (!c.display) EXPECT_FALSE(*r);
      else EXPECT_EQ((*r)->display(), c.display);
    }
  }
}

TEST(SetDefaultValue, StoresMatchingTypesOnly) {
  auto p = param(ParameterType::Int, "1", "old-key");
  ASSERT_TRUE(set_default_value(p, ParameterValue::integer(3)));
  EXPECT_FALSE(p.key);  // a new Int drops the key
  // Read back through the YAML form, which shows that the stored node is one the reader accepts.
  EXPECT_EQ((*parameter_value_from_yaml(p))->int_value, 3);

  auto f = param(ParameterType::Float, std::nullopt);
  auto wrong = set_default_value(f, ParameterValue::integer(3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid value \"3\" of type float");
  // A refused value leaves the entry as it was; the same f is used again for the NaN case below.
  EXPECT_FALSE(f.default_value);

  auto s = param(ParameterType::Str, std::nullopt);
  // The message is made from the display form, so a secret appears in it as the mask and not as
  // its ciphertext.
  EXPECT_EQ(set_default_value(s, ParameterValue::secret("k", "cipher")).error().message(),
            "invalid value \"***********\" of type str");

  auto secret = param(ParameterType::Secret, "'old'", "k");
  // Plain text is refused for a secret, and the old key must survive the refusal. Otherwise the
  // old ciphertext would be left without the key it belongs to.
  EXPECT_FALSE(set_default_value(secret, ParameterValue::str("plain")));
  EXPECT_EQ(secret.key, "k");
  ASSERT_TRUE(set_default_value(secret, ParameterValue::secret("k2", "c2")));
  EXPECT_EQ(secret.key, "k2");

  ASSERT_TRUE(set_default_value(f, ParameterValue::floating(std::nan(""))));
  // NaN compares unequal to itself, so an equality check could not confirm the round trip.
  EXPECT_TRUE(std::isnan((*parameter_value_from_yaml(f))->float_value));
}

// Whole numbers lose their fraction, and large or small ones are written out in full: 1e21 becomes
// a one with 21 zeros, and 1.5e-7 becomes 0.00000015. This is for display only; the YAML writer
// keeps 1.0 as a float, as a later table shows.
TEST(FloatDisplay, ShortestWithoutExponent) {
  EXPECT_EQ(float_display(3.0), "3");
  EXPECT_EQ(float_display(0.1), "0.1");
  EXPECT_EQ(float_display(1e21), "1000000000000000000000");
  EXPECT_EQ(float_display(1.5e-7), "0.00000015");
  EXPECT_EQ(float_display(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(float_display(std::nan("")), "NaN");
}

// Text for str and vault is kept as it is, blanks included. Ints allow a sign but no blanks,
// newline or 0x prefix, and report an empty string, a bad digit and an overflow differently.
// Booleans are read without regard to case. The display column is the normal form, so "+7" gives 7
// and "1.5e3" gives 1500.
TEST(ParseParameter, Cases) {
  struct {
    ParameterType type;
    const char* text;
    const char* display;  // "!..." : the full error text
  } cases[] = {
      {ParameterType::Str, " 5 ", " 5 "},
      {ParameterType::Vault, "v", "v"},
      {ParameterType::Int, "-42", "-42"},
      {ParameterType::Int, "+7", "7"},
      {ParameterType::Int, "9223372036854775807", "9223372036854775807"},
      {ParameterType::Int, "9223372036854775808",
       "!invalid value \"9223372036854775808\" for int: number too large to fit in target type"},
      {ParameterType::Int, "5\n", "!invalid value \"5\\n\" for int: invalid digit found in string"},
      {ParameterType::Int, "0x10", "!invalid value \"0x10\" for int: invalid digit found in string"},
      {ParameterType::Int, "", "!invalid value \"\" for int: cannot parse integer from empty string"},
      {ParameterType::Float, "1.5e3", "1500"},
      {ParameterType::Float, "-Infinity", "-inf"},
      {ParameterType::Float, "NaN", "NaN"},
      {ParameterType::Float, ".5", "0.5"},
      {ParameterType::Float, "1.2.3", "!invalid value \"1.2.3\" for float: invalid float literal"},
      {ParameterType::Bool, "YES", "true"},
      {ParameterType::Bool, "Off", "false"},
      {ParameterType::Bool, "0", "false"},
      {ParameterType::Bool, "maybe", "!invalid value \"maybe\" for bool: invalid boolean value: \"maybe\""},
  };
  for (const auto& c : cases) {
    auto r = parse_parameter(c.type, c.text);
    if (c.display[0] == '!') {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full_text(), c.display + 1);
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().full_text();
      EXPECT_EQ(r->display(), c.display);
    }
  }
}

// Only what differs is rewritten. In the second row the description changes, while the quotes
// around type and default and the comment beside the name remain. Fields absent from the new entry
// are deleted, but a key the writer does not know, such as other, is left in place. An empty
// "parameters: {}" turns into an indented block when its first entry arrives.
TEST(WriteParameterEntry, EditsInPlace) {
  constexpr const char* kHead = "project:\n  id: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n";
  // Returns an optional because write_parameter_entry takes an empty entry as the order to remove
  // the parameter, which the remove row uses.
  auto entry = [](ParameterType type, std::optional<std::string> def, bool required = false,
                  std::optional<std::string> description = std::nullopt) {
    auto p = param(type, def);
    p.required = required;
    p.description = std::move(description);
    return std::optional<ParameterDefault>(p);
  };
  struct {
    const char* name;
    std::string input;
    std::string param_name;
    std::optional<ParameterDefault> entry;
    std::string expected;  // "!..." : the error text
  } cases[] = {
      {"new parameter in a file without parameters", kHead, "n", entry(ParameterType::Str, "'5'"),
       std::string(kHead) + "parameters:\n  'n':\n    type: str\n    default: '5'\n"},
      {"existing keys keep place and formatting",
       std::string(kHead) + "parameters:\n  a:   # mine\n    description: \"old\"\n    type: \"str\"\n"
                            "    required: false\n    default: \"x\"\n",
       "a", entry(ParameterType::Str, "x", false, "new"),
       std::string(kHead) + "parameters:\n  a:   # mine\n    description: new\n    type: \"str\"\n"
                            "    required: false\n    default: \"x\"\n"},
      {"absent default, key and description are removed",
       std::string(kHead) + "parameters:\n  s:\n    type: secret\n    default: abc\n    key: k\n    other: 1\n", "s",
       entry(ParameterType::Int, std::nullopt),
       std::string(kHead) + "parameters:\n  s:\n    type: int\n    other: 1\n"},
      {"required appended only when true", std::string(kHead) + "parameters:\n  r:\n    type: bool\n", "r",
       entry(ParameterType::Bool, "true", true),
       std::string(kHead) + "parameters:\n  r:\n    type: bool\n    default: true\n    required: true\n"},
      {"float default keeps a float form", std::string(kHead) + "parameters: {}\n", "f",
       entry(ParameterType::Float, "1.0"),
       std::string(kHead) + "parameters:\n  f:\n    type: float\n    default: 1.0\n"},
      {"remove deletes every copy",
       std::string(kHead) + "parameters:\n  a:\n    type: str\n  b:\n    type: int\n  a:\n    type: int\n", "a",
       std::nullopt, std::string(kHead) + "parameters:\n  b:\n    type: int\n"},
      {"null default refused", kHead, "x", entry(ParameterType::Str, "[1]"),
       "!invalid type for parameter default: Some(Sequence [Number(1)])"},
      {"parameters not a mapping", std::string(kHead) + "parameters: [a]\n", "x", entry(ParameterType::Str, "a"),
       "!key parameters exists, but is not a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = config::YamlDocument::parse(c.input);
    ASSERT_TRUE(doc);
    // An entry that cannot be written, such as one with a sequence as default, or a parameters key
    // that is not a mapping, comes back as an error status.
    Status st = write_parameter_entry(*doc, c.param_name, c.entry);
    if (c.expected[0] == '!') {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().full_text(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(st) << st.error().full_text();
      EXPECT_EQ(doc->render(), c.expected);
      // Matching text alone would not show that the result is still a valid project, so it is
      // parsed again; this is why the inputs start with kHead.
      EXPECT_TRUE(parse_project_file(doc->render()));
    }
  }
}

}  // namespace
}  // namespace corvane::project
