// The text of one result cell: the display and JSON forms that the command
// line prints, and the forms that result files (CSV, JSON) are written in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <arrow/array.h>

#include "common/result.h"

namespace corvane::results {

inline constexpr std::string_view kNullText = "(null)";

/// Appends `byte` as two lower-case hexadecimal digits.
inline void append_hex_byte(unsigned char byte, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

/// Which forms a renderer gives. They differ only where a reader of the
/// output needs them to:
/// - Display: what the command line prints. Timestamps as "2024-01-02
///   03:04:05.000000", floats in their shortest form ("1", "1e+20"), binary
///   as hexadecimal digits.
/// - CsvFile: text() is a CSV field. Dates and times in ISO 8601 form
///   ("2024-01-02T03:04:05.000000"); floats, binary (its bytes as they are)
///   and the other scalars as Arrow's cast to text writes them; nested types
///   have no CSV form and are refused.
/// - JsonFile: json() is a JSON value. ISO 8601 dates and times; floats keep
///   a point or an exponent ("1.0") so that readers do not take them for
///   integers; otherwise as Display.
enum class CellStyle { Display, CsvFile, JsonFile };

/// Renders the values of one column of one batch, as text and as JSON.
/// Built once per column per batch.
class CellRenderer {
 public:
  explicit CellRenderer(std::shared_ptr<arrow::Array> array) : array_(std::move(array)) {}
  virtual ~CellRenderer() = default;

  bool is_null(int64_t row) const { return array_->IsNull(row); }
  /// Appends the text of `row`; a null renders as "(null)".
  void text(int64_t row, std::string& out) const;
  /// Appends the JSON value of `row`; a null renders as null.
  void json(int64_t row, std::string& out) const;
  /// Appends the text of a row known to hold a value.
  void valid_text_of(int64_t row, std::string& out) const { valid_text(row, out); }
  /// Appends the JSON value of a row known to hold a value.
  void valid_json_of(int64_t row, std::string& out) const { valid_json(row, out); }

 protected:
  virtual void valid_text(int64_t row, std::string& out) const = 0;
  virtual void valid_json(int64_t row, std::string& out) const = 0;

 private:
  std::shared_ptr<arrow::Array> array_;
};

/// A renderer for `array` in `style`. Fails with Arrow's error for a type
/// that has no form in that style.
Result<std::unique_ptr<CellRenderer>> make_cell_renderer(const std::shared_ptr<arrow::Array>& array,
                                                         CellStyle style = CellStyle::Display);

}  // namespace corvane::results
