// Glob patterns over "/"-separated relative paths, as the project archive's
// include patterns and the ignore files use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::project {

/// How a pattern's text is read; the defaults are those of include patterns.
struct GlobSyntax {
  /// "\" makes the next character literal (ignore files); otherwise it is an
  /// ordinary character.
  bool backslash_escapes = false;
  /// The pattern may match below any number of directories, as if it began
  /// with "**/" (an ignore rule without a "/").
  bool any_depth = false;
};

/// A compiled glob. "*" matches any run of characters except "/", "?" one
/// character except "/", "**" as a whole path component any number of
/// directories, "[...]" a character class ("[!...]" negated) and "{a,b}" a
/// list of alternatives. Matching is case-sensitive and by UTF-8 character;
/// bytes that are not well-formed UTF-8 count one character each.
///
/// The pattern is compiled to a small automaton that is run over the path
/// with the set of its live states, so matching takes time proportional to
/// the pattern's length times the path's, whatever the pattern: a hostile
/// ignore file cannot make it backtrack without end.
class Glob {
 public:
  /// Fails with a message naming what is malformed (an unclosed class or
  /// brace, nested braces, a reversed range).
  static Result<Glob, std::string> compile(std::string_view pattern, GlobSyntax syntax = {});

  bool matches(std::string_view path) const;
  const std::string& pattern() const { return pattern_; }

 private:
  class Compiler;

  /// One state of the automaton; the state past the last one accepts.
  struct Node {
    enum class Kind : uint8_t {
      Char,     // the character `arg`
      AnyChar,  // one character except "/"
      Class,    // one character of classes_[arg]
      Star,     // any run without "/"
      DirStar,  // nothing, or any text ending in "/"
      AnyStar,  // any text
      Fork,     // goes on at once to each of forks_[arg .. arg + count)
      Jump,     // goes on at once to state `arg`
    };
    Kind kind;
    uint32_t arg = 0;    // the character, class, first fork or jump target
    uint32_t count = 0;  // Fork: how many
  };
  struct CharClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

  Glob() = default;

  std::string pattern_;
  std::vector<Node> nodes_;
  std::vector<CharClass> classes_;
  std::vector<uint32_t> forks_;
};

}  // namespace corvane::project
