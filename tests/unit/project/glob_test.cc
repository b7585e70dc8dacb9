/*
 * Runs tables of patterns and paths through the glob matcher and the ignore rules, and compares
 * each answer with an expected one. MatchCase rows go through expect_matches, which compiles a
 * pattern under one syntax setting and then matches its path. Compile errors and ignore rules need
 * other columns, so those tests bring their own tables and loops. Ignore tests first parse rule
 * text against the base /p, then apply the parsed rules to a path below it.
 */
#include "project/glob.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "project/walk_internal.h"

namespace corvane::project {
namespace {

// The strings are owned, not pointers, because some rows are built at run time, such as stars_a +
// "b".
struct MatchCase {
  std::string pattern;
  std::string path;
  bool match;
};

// A pattern that does not compile ends this helper, so the later rows of that table go unchecked,
// though the calling test runs on. A wrong answer is only recorded and the loop continues.
void expect_matches(std::span<const MatchCase> cases, GlobSyntax syntax = {}) {
  for (const MatchCase& c : cases) {
    auto g = Glob::compile(c.pattern, syntax);
    ASSERT_TRUE(g) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.path), c.match) << c.pattern << " ~ " << c.path;
  }
}

TEST(GlobSemantics, Table) {
  const MatchCase cases[] = {
      // "**" is the directory wildcard only as a whole component.
      {"**", "", true},
      {"**", "a/b/c", true},
      {"a/**", "a/", true},
      {"a/**", "a/b/c.sql", true},
      {"a/**", "a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**/b", "x/y/b", true},
      {"**/b", "x/yb", false},
      {"a**b", "axyb", true},
      {"a**b", "ax/yb", false},
      {"a/**b", "a/x/b", false},
      {"***", "ab", true},
      {"***", "a/b", false},
      // "*" and "?" stop at "/"; "?" takes one character, not one byte.
      {"*", "", true},
      {"a*", "a/b", false},
      {"*/*", "a/b", true},
      {"?.sql", "\xc3\xa9.sql", true},
      {"??.sql", "\xc3\xa9.sql", false},
      {"?", "/", false},
      // A byte that is not UTF-8 is a character of its own and matches itself.
      {"\xff?", "\xff\xfe", true},
      {"?", "\xc3", true},
      // Classes: "]" first is a member, "-" first or last is a member, ranges
      // by character; a negated class never takes "/".
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[!a-]", "-", false},
      {"[!a-]", "b", true},
      {"[!+-]", ",", true},
      {"[^ab]", "c", true},
      {"[!a]", "/", false},
      {"[a-c-e]", "-", true},
      {"[a-c-e]", "d", false},
      {"[\xc3\xa0-\xc3\xbc]", "\xc3\xa9", true},
      {"[\xc3\xa9]", "\xc3", false},
      {"[\\]", "\\", true},
      {"[*]", "a", false},
      // Alternatives: empty ones, classes and stars inside, "**" inside.
      {"{,x}a", "a", true},
      {"{,x}a", "xa", true},
      {"{}", "", true},
      {"x{[,]y,z}", "x,y", true},
      {"x{[,]y,z}", "xz", true},
      {"{*.sql,*.py}", "a.py", true},
      {"{*.sql,*.py}", "d/a.py", false},
      {"{a/**,b}", "a/x/y", true},
      {"{a,b}{c,d}{e,f}", "bdf", true},
      {"{a,b}{c,d}{e,f}", "bdd", false},
      // Everything else is literal, "\" included.
      {"a\\*", "a\\xyz", true},
      {"a.b", "a.b", true},
      {"(a|b)+$", "(a|b)+$", true},
      {"", "", true},
      {"", "a", false},
  };
  expect_matches(cases);
}

// "[]" is unclosed because a "]" in first place is a member, and in "{a,[}]" the "}" belongs to
// the class and closes nothing.
TEST(GlobSemantics, Errors) {
  struct {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"[ab", "unclosed character class"},
      {"[]", "unclosed character class"},
      {"[!]", "unclosed character class"},
      {"{a,b", "unclosed alternates"},
      {"{a,[}]", "unclosed alternates"},
      {"{a,{b}}", "nested alternates are not allowed"},
      {"[z-a]", "reversed range in character class"},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_FALSE(g) << c.pattern;
    EXPECT_EQ(g.error(), c.error) << c.pattern;
  }
  // A lone "}" or "]" is an ordinary character.
  for (const char* fine : {"a}", "a]", "}{x}"}) EXPECT_TRUE(Glob::compile(fine)) << fine;
}

TEST(GlobSemantics, IgnoreSyntax) {
  const MatchCase escapes[] = {
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"\\[x]", "[x]", true},
      {"\\{a,b}", "{a,b}", true},
      {"{a\\,b,c}", "a,b", true},
      {"{a\\,b,c}", "c", true},
      {"a\\", "a\\", true},  // a "\" at the end stands for itself
      {"[\\]", "\\", true},  // no escapes inside a class
  };
  expect_matches(escapes, {.backslash_escapes = true});
  // With any_depth a pattern may start at any component but must still reach the end of the path:
  // "b" finds "a/b" but not "ab", and "*.py" does not take "x/a.py/b".
  const MatchCase any_depth[] = {
      {"*.py", "a.py", true},
      {"*.py", "x/y/a.py", true},
      {"*.py", "x/a.py/b", false},
      {"b", "ab", false},
      {"b", "a/b", true},
      {"**", "a/b", true},
  };
  expect_matches(any_depth, {.any_depth = true});
}

// The verdict has three states: true for ignored, false for brought back by a "!" line, and empty
// when no rule matched. The last matching line wins, so swapping "*.log" and "!keep.log" flips the
// answer. A "/" at the start or in the middle ties a rule to /p, while one at the end limits it to
// directories.
TEST(IgnoreRules, LinesAnchoringAndPrecedence) {
  struct {
    const char* rules;
    const char* path;  // below /p
    bool is_dir;
    std::optional<bool> ignored;
  } cases[] = {
      {"*.log", "a/b/x.log", false, true},
      {"/x.log", "x.log", false, true},
      {"/x.log", "a/x.log", false, std::nullopt},
      {"a/x.log", "a/x.log", false, true},
      {"a/x.log", "b/a/x.log", false, std::nullopt},
      {"build/", "build", false, std::nullopt},
      {"build/", "sub/build", true, true},
      {"*.log\n!keep.log", "keep.log", false, false},
      {"!keep.log\n*.log", "keep.log", false, true},
      {"\\#x\n#y", "#x", false, true},
      {"#y", "#y", false, std::nullopt},
      {"\\!x", "!x", false, true},
      {"a\\ ", "a ", false, true},
      {"a  ", "a", false, true},
      {"a\r", "a", false, true},
      {"[z-a]\n[\nx", "x", false, true},  // malformed lines are skipped
      {"x/**/y", "x/y", false, true},
      {"**/y", "a/b/y", false, true},
  };
  for (const auto& c : cases) {
    const internal::IgnoreFile file = internal::parse_ignore_text(c.rules, "/p");
    // Declared inside the loop so that a row with no matching rule sees an empty verdict and not
    // the one of the row before.
    std::optional<bool> verdict;
    internal::apply_ignore_rules(file, std::string("/p/") + c.path, c.is_dir, verdict);
    EXPECT_EQ(verdict, c.ignored) << c.rules << " ~ " << c.path;
  }
  // Of these seven lines only "ok" gives a rule; the others are malformed, blank, a comment, or a
  // bare "!" or "/".
  EXPECT_EQ(internal::parse_ignore_text("[z-a]\n{a\n\n#c\n!\n/\nok", "/p").rules.size(), 1u);
}

// Patterns that drive a backtracking matcher into exponential time. Each must
// simply come back with its answer; a hang is caught by the test time-out.
TEST(GlobSemantics, PathologicalPatternsFinish) {
  std::string stars_a;
  for (int i = 0; i < 40; ++i) stars_a += "*a";
  const std::string run_a(5000, 'a');
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "a/";
  std::string dir_stars;
  for (int i = 0; i < 30; ++i) dir_stars += "**/a/";
  std::string alternatives;
  for (int i = 0; i < 20; ++i) alternatives += "{*a,a*,*,a}";
  // The long inputs hold no "b" where the pattern needs one, so a naive matcher would try every
  // way to share out the stars before giving up. The rows that do end in "b" show that the answer
  // is not simply always false.
  const MatchCase cases[] = {
      {(stars_a + "b"), run_a, false},
      {(stars_a + "b"), run_a + "b", true},
      {(stars_a + "b"), run_a + "/b", false},
      {(std::string(200, '*') + "b"), run_a, false},
      {(dir_stars + "b"), deep, false},
      {(dir_stars + "b"), deep + "b", true},
      {(alternatives + "b"), run_a, false},
      {"**/*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", deep + run_a, false},
  };
  expect_matches(cases);

  const internal::IgnoreFile file = internal::parse_ignore_text(stars_a + "b\n" + dir_stars + "b/", "/p");
  ASSERT_EQ(file.rules.size(), 2u);
  std::optional<bool> verdict;
  // The path is passed as a directory so that the second rule, which ends in "/", is tried as
  // well.
  internal::apply_ignore_rules(file, "/p/" + deep + run_a, true, verdict);
  EXPECT_EQ(verdict, std::nullopt);
}

}  // namespace
}  // namespace corvane::project
