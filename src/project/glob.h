// Glob patterns over "/"-separated relative paths, as the project archive's
// include patterns and the ignore files use them.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::project {

/// A compiled glob. "*" matches any run of characters except "/", "?" one
/// character except "/", "**" as a whole path component any number of
/// directories, "[...]" a character class ("[!...]" negated) and "{a,b}" a
/// list of alternatives. Matching is case-sensitive; "\" is an ordinary character.
class Glob {
 public:
  /// Fails with a message naming what is malformed (an unclosed class or brace).
  static Result<Glob, std::string> compile(std::string_view pattern);

  bool matches(std::string_view path) const;
  const std::string& pattern() const { return pattern_; }

 private:
  Glob(std::string pattern, std::shared_ptr<const std::regex> re) : pattern_(std::move(pattern)), re_(std::move(re)) {}
  std::string pattern_;
  std::shared_ptr<const std::regex> re_;
};

/// The regular-expression body for a glob, without anchors; exposed for the
/// ignore rules, which anchor it themselves and let "\" escape a character.
Result<std::string, std::string> glob_to_regex(std::string_view pattern, bool backslash_escapes = false);

}  // namespace corvane::project
