// Text checks and forms shared by every module that handles outside text.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// True when `text` is well-formed UTF-8. Bytes from files, replies and the
/// command line are checked before they are treated as text.
bool is_valid_utf8(std::string_view text);

/// `text` in double quotes with backslash, quote and ASCII control characters
/// escaped ("\n", "\u{1b}"): the debug form that error messages quote values in.
std::string quote_debug(std::string_view text);

}  // namespace corvane
