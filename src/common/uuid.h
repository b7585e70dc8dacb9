// Uuid: the 128-bit identifiers of catalog tables and of pipeline projects.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  /// Reads the standard text forms: 8-4-4-4-12 hexadecimal digits, 32 digits
  /// without hyphens, the hyphenated form in braces, or after "urn:uuid:";
  /// digits in either case. The error describes what is wrong with the text.
  static Result<Uuid, std::string> parse(std::string_view text);

  /// The 36-character hyphenated form in lower case.
  std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace corvane
