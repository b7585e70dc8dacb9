// UTF-8 pieces for text that arrives from outside (files, servers, the
// operating system) before it is shown or sent on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"  // is_valid_utf8

namespace corvane {

/// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or
/// 0 when the bytes there are not one (overlong forms and surrogates included).
size_t utf8_sequence_length(std::string_view s);

/// `s` with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace corvane
