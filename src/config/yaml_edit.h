// In-place edits of YAML files that keep every untouched byte.
//
// A YAML emitter reformats the whole file and drops its comments, so edits
// here work on the original text: the document is parsed with byte offsets,
// only the bytes of the changed value or entry are replaced, and the result is
// parsed again before anything is written. Comments, blank lines, quoting,
// CRLF line ends and a missing final newline outside the edit stay as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "config/yaml_doc.h"

namespace corvane::config {

/// A YAML text under edit. Every operation re-reads the current text, so
/// handles stay valid across edits.
class YamlDocument {
 public:
  /// Fails with the parse error when `text` is not one YAML document.
  static Result<YamlDocument> parse(std::string text);

  const std::string& text() const { return text_; }
  /// The text to write: the document, ending with a line break unless one
  /// would become part of its last value.
  std::string render() const;

  /// The parsed form of the current text.
  Result<YamlNode> tree() const;
  /// Replaces `[begin, end)` with `with`, then checks the text still parses.
  Status splice(size_t begin, size_t end, std::string_view with);
  /// The line break the file uses ("\r\n" when it has any, else "\n").
  std::string_view line_break() const;

 private:
  explicit YamlDocument(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

/// A mapping of a document, named by its key path from the root (an empty
/// path is the root). Operations on it change the last entry of a repeated key.
class YamlMapping {
 public:
  YamlMapping(YamlDocument& doc, std::vector<std::string> path) : doc_(&doc), path_(std::move(path)) {}

  const std::vector<std::string>& path() const { return path_; }

  /// Sets `key` to a value already written as YAML (see the yaml_* writers):
  /// an existing key keeps its place and only its value changes; a new key is
  /// appended after the mapping's last entry, aligned with it.
  Status set(std::string_view key, std::string_view yaml_value);
  /// Removes every entry of `key`; no effect when there is none.
  Status remove(std::string_view key);
  /// Whether the mapping holds `key`.
  Result<bool> contains(std::string_view key) const;
  /// The value of the last entry of `key`, if any.
  Result<std::optional<YamlNode>> get(std::string_view key) const;

 private:
  Status splice_entry(std::string_view key, std::string_view yaml_value);

  YamlDocument* doc_;
  std::vector<std::string> path_;
};

/// Walks `keys` from the root, appending each missing key with an empty
/// mapping, and returns the mapping at the end. The root must be a mapping or
/// empty ("invalid file: not a dictionary"); every key on the way must hold a
/// mapping ("key K exists, but is not a dictionary").
Result<YamlMapping> yaml_set_path(YamlDocument& doc, const std::vector<std::string>& keys);

/// A text as a YAML string scalar: plain only when its plain form reads back
/// as the same text, else single-quoted, or double-quoted when it holds a
/// single quote or a control character.
std::string yaml_string(std::string_view text);
std::string yaml_bool(bool value);
std::string yaml_int(int64_t value);
/// Keeps a float form ("1.0", ".inf", ".nan") so the value reads back as a float.
std::string yaml_float(double value);

/// Modes for files and directories that an edit creates.
struct YamlFileModes {
  std::filesystem::perms new_file = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                    std::filesystem::perms::group_read | std::filesystem::perms::others_read;
  std::filesystem::perms new_directory = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec;
};

/// The edit cycle: read the file (a missing one is an empty document), parse
/// it, apply `edit`, and write the result through a temporary file renamed
/// over the original. Nothing is written when any step fails.
Status edit_yaml_file(const std::filesystem::path& path, const std::function<Status(YamlDocument&)>& edit,
                      const YamlFileModes& modes = {});

}  // namespace corvane::config
