#include "cli/results/query_render.h"

#include <charconv>
#include <cmath>
#include <type_traits>
#include <utility>

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/initialize.h>
#include <arrow/type.h>
#include <arrow/util/float16.h>
#include <fmt/format.h>

#include "api/json_text.h"
#include "cli/results/query_render_internal.h"
#include "common/calendar.h"
#include "common/error_codes.h"
#include "common/table.h"
#include "common/utf8.h"

namespace corvane::cli {
namespace internal {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_byte(unsigned char b, std::string& out) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

}  // namespace

bool is_plain_ascii(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

void append_escaped_cell(std::string_view text, std::string& out) {
  if (is_plain_ascii(text)) {
    out.append(text);
    return;
  }
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        default:
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", b);
      }
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(text.substr(i));
    if (!c.valid) {
      for (size_t k = i; k < i + c.length; ++k) {
        out.append("\\x");
        append_hex_byte(static_cast<unsigned char>(text[k]), out);
      }
      i += c.length;
      continue;
    }
    const size_t n = c.length;
    // C1 controls (U+0080..U+009F) include the one-byte CSI that some
    // terminals act on, so they are shown rather than passed through.
    if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
}

bool append_cut_cell(std::string_view text, std::string& out) {
  if (text.size() <= kMaxCellBytes) {
    out.append(text);
    return false;
  }
  size_t end = kCutCellBytes;
  // Back off to the start of the character that straddles the mark.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  out.append(text.substr(0, end));
  out.append("...");
  return true;
}

Status ColumnAligner::flush() {
  if (buffer_.empty()) return {};
  aligned_.clear();
  append_aligned_columns(buffer_, aligned_);
  buffer_.clear();
  return out_.write(aligned_);
}

// ---------------------------------------------------------------- cell renderers

void CellRenderer::text(int64_t row, std::string& out) const {
  if (is_null(row)) {
    out.append(kNullText);
  } else {
    valid_text(row, out);
  }
}

void CellRenderer::json(int64_t row, std::string& out) const {
  if (is_null(row)) {
    out.append("null");
  } else {
    valid_json(row, out);
  }
}

namespace {

template <class T>
void append_number(T value, std::string& out) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 64 bytes hold any integer or shortest double
  out.append(buf, end);
}

class NullRenderer : public CellRenderer {
 public:
  using CellRenderer::CellRenderer;

 protected:
  void valid_text(int64_t, std::string& out) const override { out.append(kNullText); }
  void valid_json(int64_t, std::string& out) const override { out.append("null"); }
};

class BooleanRenderer : public CellRenderer {
 public:
  explicit BooleanRenderer(std::shared_ptr<arrow::Array> a)
      : CellRenderer(a), array_(static_cast<const arrow::BooleanArray&>(*a)) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override {
    out.append(array_.Value(row) ? "true" : "false");
  }
  void valid_json(int64_t row, std::string& out) const override { valid_text(row, out); }

 private:
  const arrow::BooleanArray& array_;
};

template <class ArrowType>
class NumberRenderer : public CellRenderer {
  using ArrayType = arrow::NumericArray<ArrowType>;

 public:
  explicit NumberRenderer(std::shared_ptr<arrow::Array> a)
      : CellRenderer(a), array_(static_cast<const ArrayType&>(*a)) {}

 protected:
  auto value(int64_t row) const {
    if constexpr (std::is_same_v<ArrowType, arrow::HalfFloatType>) {
      return arrow::util::Float16::FromBits(array_.Value(row)).ToFloat();
    } else {
      return array_.Value(row);
    }
  }
  void valid_text(int64_t row, std::string& out) const override { append_number(value(row), out); }
  void valid_json(int64_t row, std::string& out) const override {
    auto v = value(row);
    if constexpr (std::is_floating_point_v<decltype(v)>) {
      // JSON has no form for NaN or the infinities.
      if (!std::isfinite(v)) {
        out.append("null");
        return;
      }
    }
    append_number(v, out);
  }

 private:
  const ArrayType& array_;
};

template <class ArrayType>
class StringRenderer : public CellRenderer {
 public:
  explicit StringRenderer(std::shared_ptr<arrow::Array> a)
      : CellRenderer(a), array_(static_cast<const ArrayType&>(*a)) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override { out.append(array_.GetView(row)); }
  void valid_json(int64_t row, std::string& out) const override {
    api::write_json_string(out, array_.GetView(row));
  }

 private:
  const ArrayType& array_;
};

template <class ArrayType>
class BinaryRenderer : public CellRenderer {
 public:
  explicit BinaryRenderer(std::shared_ptr<arrow::Array> a)
      : CellRenderer(a), array_(static_cast<const ArrayType&>(*a)) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override {
    for (char c : array_.GetView(row)) append_hex_byte(static_cast<unsigned char>(c), out);
  }
  void valid_json(int64_t row, std::string& out) const override {
    out.push_back('"');
    valid_text(row, out);
    out.push_back('"');
  }

 private:
  const ArrayType& array_;
};

/// Types whose display text comes from Arrow's cast to text (dates, times,
/// timestamps, durations, decimals): one vectorised cast per batch column.
class CastRenderer : public CellRenderer {
 public:
  CastRenderer(std::shared_ptr<arrow::Array> a, std::shared_ptr<arrow::StringArray> text, bool json_number)
      : CellRenderer(std::move(a)), text_(std::move(text)), json_number_(json_number) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override { out.append(text_->GetView(row)); }
  void valid_json(int64_t row, std::string& out) const override {
    if (json_number_) {
      out.append(text_->GetView(row));
    } else {
      api::write_json_string(out, text_->GetView(row));
    }
  }

 private:
  std::shared_ptr<arrow::StringArray> text_;
  bool json_number_;
};

/// Writes `v` as exactly `width` digits ending before `end`; the caller
/// knows that it fits.
void put_digits(uint64_t v, int width, char* end) {
  for (int k = 0; k < width; ++k) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

/// Timestamps without a zone or in UTC, and dates, written as Arrow's cast
/// writes them ("2024-01-02 03:04:05.000000", a "Z" after a UTC time), but
/// without a stream and a locale per value: the cast is the slowest part of
/// printing a large result otherwise. Values outside years 0000-9999 take
/// Arrow's own text.
class TimeRenderer : public CellRenderer {
 public:
  TimeRenderer(std::shared_ptr<arrow::Array> a, int64_t units_per_second, int fraction_digits, bool date_only,
               bool utc)
      : CellRenderer(a),
        values_(a->data()->GetValues<int64_t>(1)),
        values32_(a->data()->GetValues<int32_t>(1)),
        array_(std::move(a)),
        per_second_(units_per_second),
        digits_(fraction_digits),
        date_only_(date_only),
        utc_(utc) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override {
    // Every field has a fixed width once the year is known to have four
    // digits, so the text is laid out in place and appended in one piece.
    char text[40];
    if (date_only_) {
      const CivilDate date = civil_from_days(values32_[row]);
      if (date.year < 0 || date.year > 9999) return fallback(row, out);
      put_date(date, text);
      out.append(text, 10);
      return;
    }
    int64_t v = values_[row];
    int64_t secs = v / per_second_, frac = v % per_second_;
    if (frac < 0) {
      frac += per_second_;
      --secs;
    }
    int64_t days = secs / 86400, sod = secs % 86400;
    if (sod < 0) {
      sod += 86400;
      --days;
    }
    const CivilDate date = civil_from_days(days);
    if (date.year < 0 || date.year > 9999) return fallback(row, out);
    put_date(date, text);
    text[10] = ' ';
    put_digits(static_cast<uint64_t>(sod / 3600), 2, text + 13);
    text[13] = ':';
    put_digits(static_cast<uint64_t>(sod / 60 % 60), 2, text + 16);
    text[16] = ':';
    put_digits(static_cast<uint64_t>(sod % 60), 2, text + 19);
    size_t n = 19;
    if (digits_ > 0) {
      text[n++] = '.';
      put_digits(static_cast<uint64_t>(frac), digits_, text + n + digits_);
      n += static_cast<size_t>(digits_);
    }
    if (utc_) text[n++] = 'Z';
    out.append(text, n);
  }
  void valid_json(int64_t row, std::string& out) const override {
    out.push_back('"');
    valid_text(row, out);
    out.push_back('"');
  }

 private:
  /// "YYYY-MM-DD" into the first ten bytes of `text`.
  static void put_date(const CivilDate& date, char* text) {
    put_digits(static_cast<uint64_t>(date.year), 4, text + 4);
    text[4] = '-';
    put_digits(date.month, 2, text + 7);
    text[7] = '-';
    put_digits(date.day, 2, text + 10);
  }
  void fallback(int64_t row, std::string& out) const {
    auto text = arrow::compute::Cast(*array_->Slice(row, 1), arrow::utf8());
    if (text.ok()) out.append(static_cast<const arrow::StringArray&>(**text).GetView(0));
  }

  const int64_t* values_;
  const int32_t* values32_;
  std::shared_ptr<arrow::Array> array_;
  int64_t per_second_;
  int digits_;
  bool date_only_;
  bool utc_;
};

class DictionaryRenderer : public CellRenderer {
 public:
  DictionaryRenderer(std::shared_ptr<arrow::Array> a, std::unique_ptr<CellRenderer> values)
      : CellRenderer(a), array_(static_cast<const arrow::DictionaryArray&>(*a)), values_(std::move(values)) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override {
    values_->text(array_.GetValueIndex(row), out);
  }
  void valid_json(int64_t row, std::string& out) const override {
    values_->json(array_.GetValueIndex(row), out);
  }

 private:
  const arrow::DictionaryArray& array_;
  std::unique_ptr<CellRenderer> values_;
};

template <class ArrayType>
class ListRenderer : public CellRenderer {
 public:
  ListRenderer(std::shared_ptr<arrow::Array> a, std::unique_ptr<CellRenderer> values)
      : CellRenderer(a), array_(static_cast<const ArrayType&>(*a)), values_(std::move(values)) {}

 protected:
  template <class Fn>
  void each(int64_t row, std::string& out, Fn&& fn) const {
    int64_t start = array_.value_offset(row);
    int64_t n = array_.value_length(row);
    out.push_back('[');
    for (int64_t k = 0; k < n; ++k) {
      if (k > 0) fn.separator(out);
      fn(start + k, out);
    }
    out.push_back(']');
  }
  void valid_text(int64_t row, std::string& out) const override {
    struct {
      const CellRenderer& v;
      void separator(std::string& o) const { o.append(", "); }
      void operator()(int64_t i, std::string& o) const { v.text(i, o); }
    } fn{*values_};
    each(row, out, fn);
  }
  void valid_json(int64_t row, std::string& out) const override {
    struct {
      const CellRenderer& v;
      void separator(std::string& o) const { o.push_back(','); }
      void operator()(int64_t i, std::string& o) const { v.json(i, o); }
    } fn{*values_};
    each(row, out, fn);
  }

 private:
  const ArrayType& array_;
  std::unique_ptr<CellRenderer> values_;
};

class StructRenderer : public CellRenderer {
 public:
  StructRenderer(std::shared_ptr<arrow::Array> a, std::vector<std::unique_ptr<CellRenderer>> fields)
      : CellRenderer(a), fields_(std::move(fields)) {
    const auto& type = *a->type();
    for (int k = 0; k < type.num_fields(); ++k) {
      names_.push_back(type.field(k)->name());
      std::string quoted;
      api::write_json_string(quoted, names_.back());
      json_names_.push_back(std::move(quoted));
    }
  }

 protected:
  void valid_text(int64_t row, std::string& out) const override {
    out.push_back('{');
    for (size_t k = 0; k < fields_.size(); ++k) {
      if (k > 0) out.append(", ");
      out.append(names_[k]);
      out.append(": ");
      fields_[k]->text(row, out);
    }
    out.push_back('}');
  }
  void valid_json(int64_t row, std::string& out) const override {
    out.push_back('{');
    bool first = true;
    for (size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k]->is_null(row)) continue;  // as for top-level columns
      if (!first) out.push_back(',');
      first = false;
      out.append(json_names_[k]);
      out.push_back(':');
      fields_[k]->json(row, out);
    }
    out.push_back('}');
  }

 private:
  std::vector<std::unique_ptr<CellRenderer>> fields_;
  std::vector<std::string> names_;
  std::vector<std::string> json_names_;
};

class MapRenderer : public CellRenderer {
 public:
  MapRenderer(std::shared_ptr<arrow::Array> a, std::unique_ptr<CellRenderer> keys,
              std::unique_ptr<CellRenderer> items)
      : CellRenderer(a),
        array_(static_cast<const arrow::MapArray&>(*a)),
        keys_(std::move(keys)),
        items_(std::move(items)) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override {
    int64_t start = array_.value_offset(row);
    int64_t n = array_.value_length(row);
    out.push_back('{');
    for (int64_t k = 0; k < n; ++k) {
      if (k > 0) out.append(", ");
      keys_->text(start + k, out);
      out.append(": ");
      items_->text(start + k, out);
    }
    out.push_back('}');
  }
  void valid_json(int64_t row, std::string& out) const override {
    int64_t start = array_.value_offset(row);
    int64_t n = array_.value_length(row);
    std::string key;
    out.push_back('{');
    for (int64_t k = 0; k < n; ++k) {
      if (k > 0) out.push_back(',');
      key.clear();
      keys_->text(start + k, key);
      api::write_json_string(out, key);
      out.push_back(':');
      items_->json(start + k, out);
    }
    out.push_back('}');
  }

 private:
  const arrow::MapArray& array_;
  std::unique_ptr<CellRenderer> keys_;
  std::unique_ptr<CellRenderer> items_;
};

Error arrow_error(const arrow::Status& st) { return Error(st.ToString()).with_code(kArrowErrorCode); }

Result<std::unique_ptr<CellRenderer>> make_cast_renderer(const std::shared_ptr<arrow::Array>& array,
                                                         bool json_number) {
  // The cast kernels live in Arrow's compute module, which registers them
  // on first use.
  static const arrow::Status init = arrow::compute::Initialize();
  if (!init.ok()) return arrow_error(init);
  auto cast = arrow::compute::Cast(*array, arrow::utf8());
  if (!cast.ok()) return arrow_error(cast.status());
  auto text = std::static_pointer_cast<arrow::StringArray>(*cast);
  return std::unique_ptr<CellRenderer>(std::make_unique<CastRenderer>(array, std::move(text), json_number));
}

template <class R, class... Extra>
Result<std::unique_ptr<CellRenderer>> make(const std::shared_ptr<arrow::Array>& array, Extra&&... extra) {
  return std::unique_ptr<CellRenderer>(std::make_unique<R>(array, std::forward<Extra>(extra)...));
}

}  // namespace

Result<std::unique_ptr<CellRenderer>> make_cell_renderer(const std::shared_ptr<arrow::Array>& array) {
  using arrow::Type;
  switch (array->type_id()) {
    case Type::NA: return make<NullRenderer>(array);
    case Type::BOOL: return make<BooleanRenderer>(array);
    case Type::INT8: return make<NumberRenderer<arrow::Int8Type>>(array);
    case Type::INT16: return make<NumberRenderer<arrow::Int16Type>>(array);
    case Type::INT32: return make<NumberRenderer<arrow::Int32Type>>(array);
    case Type::INT64: return make<NumberRenderer<arrow::Int64Type>>(array);
    case Type::UINT8: return make<NumberRenderer<arrow::UInt8Type>>(array);
    case Type::UINT16: return make<NumberRenderer<arrow::UInt16Type>>(array);
    case Type::UINT32: return make<NumberRenderer<arrow::UInt32Type>>(array);
    case Type::UINT64: return make<NumberRenderer<arrow::UInt64Type>>(array);
    case Type::HALF_FLOAT: return make<NumberRenderer<arrow::HalfFloatType>>(array);
    case Type::FLOAT: return make<NumberRenderer<arrow::FloatType>>(array);
    case Type::DOUBLE: return make<NumberRenderer<arrow::DoubleType>>(array);
    case Type::STRING: return make<StringRenderer<arrow::StringArray>>(array);
    case Type::LARGE_STRING: return make<StringRenderer<arrow::LargeStringArray>>(array);
    case Type::STRING_VIEW: return make<StringRenderer<arrow::StringViewArray>>(array);
    case Type::BINARY: return make<BinaryRenderer<arrow::BinaryArray>>(array);
    case Type::LARGE_BINARY: return make<BinaryRenderer<arrow::LargeBinaryArray>>(array);
    case Type::BINARY_VIEW: return make<BinaryRenderer<arrow::BinaryViewArray>>(array);
    case Type::FIXED_SIZE_BINARY: return make<BinaryRenderer<arrow::FixedSizeBinaryArray>>(array);
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: return make_cast_renderer(array, /*json_number=*/true);
    case Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
      CRV_ASSIGN_OR_RETURN(auto values, make_cell_renderer(dict.dictionary()));
      return make<DictionaryRenderer>(array, std::move(values));
    }
    case Type::LIST: {
      CRV_ASSIGN_OR_RETURN(auto values,
                           make_cell_renderer(static_cast<const arrow::ListArray&>(*array).values()));
      return make<ListRenderer<arrow::ListArray>>(array, std::move(values));
    }
    case Type::LARGE_LIST: {
      CRV_ASSIGN_OR_RETURN(auto values,
                           make_cell_renderer(static_cast<const arrow::LargeListArray&>(*array).values()));
      return make<ListRenderer<arrow::LargeListArray>>(array, std::move(values));
    }
    case Type::FIXED_SIZE_LIST: {
      CRV_ASSIGN_OR_RETURN(auto values,
                           make_cell_renderer(static_cast<const arrow::FixedSizeListArray&>(*array).values()));
      return make<ListRenderer<arrow::FixedSizeListArray>>(array, std::move(values));
    }
    case Type::LIST_VIEW: {
      CRV_ASSIGN_OR_RETURN(auto values,
                           make_cell_renderer(static_cast<const arrow::ListViewArray&>(*array).values()));
      return make<ListRenderer<arrow::ListViewArray>>(array, std::move(values));
    }
    case Type::LARGE_LIST_VIEW: {
      CRV_ASSIGN_OR_RETURN(auto values,
                           make_cell_renderer(static_cast<const arrow::LargeListViewArray&>(*array).values()));
      return make<ListRenderer<arrow::LargeListViewArray>>(array, std::move(values));
    }
    case Type::MAP: {
      const auto& map = static_cast<const arrow::MapArray&>(*array);
      CRV_ASSIGN_OR_RETURN(auto keys, make_cell_renderer(map.keys()));
      CRV_ASSIGN_OR_RETURN(auto items, make_cell_renderer(map.items()));
      return make<MapRenderer>(array, std::move(keys), std::move(items));
    }
    case Type::STRUCT: {
      const auto& st = static_cast<const arrow::StructArray&>(*array);
      std::vector<std::unique_ptr<CellRenderer>> fields;
      for (int k = 0; k < st.num_fields(); ++k) {
        CRV_ASSIGN_OR_RETURN(auto field, make_cell_renderer(st.field(k)));
        fields.push_back(std::move(field));
      }
      return make<StructRenderer>(array, std::move(fields));
    }
    case Type::DATE32: return make<TimeRenderer>(array, 1, 0, /*date_only=*/true, /*utc=*/false);
    case Type::TIMESTAMP: {
      const auto& type = static_cast<const arrow::TimestampType&>(*array->type());
      bool utc = type.timezone() == "UTC";
      if (!type.timezone().empty() && !utc) return make_cast_renderer(array, /*json_number=*/false);
      static constexpr int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
      static constexpr int kDigits[] = {0, 3, 6, 9};
      auto unit = static_cast<int>(type.unit());
      return make<TimeRenderer>(array, kPerSecond[unit], kDigits[unit], /*date_only=*/false, utc);
    }
    case Type::EXTENSION:
      return make_cell_renderer(static_cast<const arrow::ExtensionArray&>(*array).storage());
    default:
      // Dates, times, timestamps and durations; anything Arrow cannot show
      // as text fails here with Arrow's own error.
      return make_cast_renderer(array, /*json_number=*/false);
  }
}

}  // namespace internal

// ---------------------------------------------------------------- printer

class QueryResultPrinter::Impl {
 public:
  Impl(Stream& out, ResultPrintOptions options) : out_(out), options_(std::move(options)), rows_(out) {}

  Status begin(const arrow::Schema& schema) {
    if (options_.format == ResultFormat::Json) {
      pending_.append("{\"job_id\":");
      api::write_json_string(pending_, options_.job_id);
      pending_.append(",\"results\":");
      return {};
    }
    internal::ColumnAligner block(out_);
    std::string& b = block.buffer();
    b.append("COLUMN\tTYPE\tNULLABLE\n");
    for (const auto& field : schema.fields()) {
      internal::append_escaped_cell(field->name(), b);
      b.push_back('\t');
      internal::append_escaped_cell(field->type()->ToString(), b);
      b.append(field->nullable() ? "\ttrue\n" : "\tfalse\n");
    }
    CRV_TRY(block.flush());
    return out_.write("\n");
  }

  Result<bool> add_batch(const arrow::RecordBatch& batch) {
    if (stopped_) return false;
    return options_.format == ResultFormat::Json ? add_json(batch) : add_table(batch);
  }

  Status finish() {
    if (options_.format == ResultFormat::Json) {
      pending_.append(any_row_ ? "]" : "[]");
      pending_.append("}\n");
      CRV_TRY(out_.write(pending_));
      pending_.clear();
      return {};
    }
    if (stopped_) return {};
    CRV_TRY(rows_.flush());
    if (!header_printed_) CRV_TRY(out_.write("No results!\n"));
    if (cut_) CRV_TRY(out_.write("\nNote: some values were truncated. Use --no-trunc to see full values.\n"));
    return {};
  }

 private:
  Result<std::vector<std::unique_ptr<internal::CellRenderer>>> renderers(const arrow::RecordBatch& batch) {
    std::vector<std::unique_ptr<internal::CellRenderer>> out;
    out.reserve(batch.num_columns());
    for (int c = 0; c < batch.num_columns(); ++c) {
      CRV_ASSIGN_OR_RETURN(auto r, internal::make_cell_renderer(batch.column(c)));
      out.push_back(std::move(r));
    }
    return out;
  }

  Result<bool> add_table(const arrow::RecordBatch& batch) {
    if (batch.num_columns() == 0) {
      CRV_TRY(rows_.flush());
      CRV_TRY(out_.write("No columns to display.\n"));
      stopped_ = true;
      return false;
    }
    // Widths are settled batch by batch: the previous batch goes out now.
    CRV_TRY(rows_.flush());
    std::string& b = rows_.buffer();
    if (!header_printed_ && batch.num_rows() > 0) {
      for (int c = 0; c < batch.num_columns(); ++c) {
        if (c > 0) b.push_back('\t');
        internal::append_escaped_cell(batch.schema()->field(c)->name(), b);
      }
      b.push_back('\n');
      header_printed_ = true;
    }
    CRV_ASSIGN_OR_RETURN(auto cols, renderers(batch));
    for (int64_t row = 0; row < batch.num_rows(); ++row) {
      for (size_t c = 0; c < cols.size(); ++c) {
        if (c > 0) b.push_back('\t');
        // Most cells are short printable ASCII, which escaping and cutting
        // leave as it is: render those straight into place.
        size_t start = b.size();
        cols[c]->text(row, b);
        std::string_view text(b.data() + start, b.size() - start);
        if ((options_.no_trunc || text.size() <= internal::kMaxCellBytes) && internal::is_plain_ascii(text)) continue;
        cell_.assign(text);
        b.resize(start);
        if (options_.no_trunc) {
          internal::append_escaped_cell(cell_, b);
        } else {
          escaped_.clear();
          internal::append_escaped_cell(cell_, escaped_);
          cut_ |= internal::append_cut_cell(escaped_, b);
        }
      }
      b.push_back('\n');
    }
    return true;
  }

  Result<bool> add_json(const arrow::RecordBatch& batch) {
    // The previous batch (or the object's opening) goes out only now that the
    // stream has delivered another batch.
    CRV_TRY(out_.write(pending_));
    pending_.clear();
    CRV_ASSIGN_OR_RETURN(auto cols, renderers(batch));
    std::vector<std::string> keys;
    for (const auto& field : batch.schema()->fields()) {
      std::string key;
      api::write_json_string(key, field->name());
      key.push_back(':');
      keys.push_back(std::move(key));
    }
    for (int64_t row = 0; row < batch.num_rows(); ++row) {
      pending_.push_back(any_row_ ? ',' : '[');
      any_row_ = true;
      pending_.push_back('{');
      bool first = true;
      for (size_t c = 0; c < cols.size(); ++c) {
        if (cols[c]->is_null(row)) continue;
        if (!first) pending_.push_back(',');
        first = false;
        pending_.append(keys[c]);
        cols[c]->json(row, pending_);
      }
      pending_.push_back('}');
    }
    return true;
  }

  Stream& out_;
  ResultPrintOptions options_;
  internal::ColumnAligner rows_;
  bool header_printed_ = false;
  bool cut_ = false;
  bool stopped_ = false;
  bool any_row_ = false;
  std::string cell_;
  std::string escaped_;
  std::string pending_;
};

QueryResultPrinter::QueryResultPrinter(Stream& out, ResultPrintOptions options)
    : impl_(std::make_unique<Impl>(out, std::move(options))) {}

QueryResultPrinter::~QueryResultPrinter() = default;

Status QueryResultPrinter::begin(const arrow::Schema& schema) { return impl_->begin(schema); }

Result<bool> QueryResultPrinter::add_batch(const arrow::RecordBatch& batch) { return impl_->add_batch(batch); }

Status QueryResultPrinter::finish() { return impl_->finish(); }

}  // namespace corvane::cli
