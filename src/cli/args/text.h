// Small text helpers the argument engine needs: UTF-8 checks, terminal style
// handling, similarity for "did you mean" tips and the quoting of the debug
// text.
#pragma once

#include "common/table.h"
#include "common/text.h"
#include "common/utf8.h"
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cli::args {

// Command-line words come from the operating system as bytes, so every text
// value is checked with is_valid_utf8 before use.
using corvane::is_valid_utf8;

// An error report quotes a word with utf8_lossy (one U+FFFD for each
// ill-formed sequence), so that it passes no broken bytes on.
using corvane::utf8_lossy;

/// Removes ECMA-48 SGR sequences (ESC '[' ... 'm'): styled help is built once
/// and stripped when the stream it goes to shows no colour.
std::string strip_styles(std::string_view text);

// Terminal columns are measured with display_width, styles not counted.
using corvane::display_width;

/// Jaro similarity of two texts, compared by code point (1.0: equal).
double jaro(std::string_view a, std::string_view b);

/// The candidate most similar to `word` with a similarity above 0.7, or an
/// empty text. Between equal scores the later candidate wins.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

/// `text` in double quotes with backslash, quote and control characters
/// escaped, the way records print in the debug text of a parsed command.
std::string debug_quote(std::string_view text);

/// ASCII lower-casing; other bytes are left as they are.
std::string ascii_lower(std::string_view text);

/// Terminal styles used by help screens and error reports.
namespace style {
inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kUnderline = "\x1b[4m";
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kYellow = "\x1b[33m";
}  // namespace style

}  // namespace corvane::cli::args
