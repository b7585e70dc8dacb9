#include "results/cell_render.h"

#include <charconv>
#include <cmath>
#include <type_traits>
#include <utility>

#include <arrow/compute/cast.h>
#include <arrow/compute/initialize.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>
#include <arrow/util/float16.h>

#include "api/json_text.h"
#include "common/calendar.h"
#include "common/error_codes.h"
#include "flight/arrow_error.h"

namespace corvane::results {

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

/// Turns Arrow's "2024-01-02 03:04:05" (from `start` in `text`) into the
/// ISO 8601 form "2024-01-02T03:04:05".
void make_iso_time(std::string& text, size_t start) {
  if (auto space = text.find(' ', start); space != std::string::npos) text[space] = 'T';
}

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
  explicit NumberRenderer(std::shared_ptr<arrow::Array> a, bool json_point = false)
      : CellRenderer(a), array_(static_cast<const ArrayType&>(*a)), json_point_(json_point) {}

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
      if (json_point_) {
        const size_t start = out.size();
        append_number(v, out);
        if (out.find_first_of(".e", start) == std::string::npos) out.append(".0");
        return;
      }
    }
    append_number(v, out);
  }

 private:
  const ArrayType& array_;
  bool json_point_;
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
  CastRenderer(std::shared_ptr<arrow::Array> a, std::shared_ptr<arrow::StringArray> text, bool json_number,
               bool iso_time)
      : CellRenderer(std::move(a)), text_(std::move(text)), json_number_(json_number), iso_time_(iso_time) {}

 protected:
  void valid_text(int64_t row, std::string& out) const override {
    const size_t start = out.size();
    out.append(text_->GetView(row));
    if (iso_time_) make_iso_time(out, start);
  }
  void valid_json(int64_t row, std::string& out) const override {
    if (json_number_) {
      out.append(text_->GetView(row));
    } else if (iso_time_) {
      std::string text(text_->GetView(row));
      make_iso_time(text, 0);
      api::write_json_string(out, text);
    } else {
      api::write_json_string(out, text_->GetView(row));
    }
  }

 private:
  std::shared_ptr<arrow::StringArray> text_;
  bool json_number_;
  bool iso_time_;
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
               bool utc, bool iso)
      : CellRenderer(a),
        values_(a->data()->GetValues<int64_t>(1)),
        values32_(a->data()->GetValues<int32_t>(1)),
        array_(std::move(a)),
        per_second_(units_per_second),
        digits_(fraction_digits),
        date_only_(date_only),
        utc_(utc),
        iso_(iso) {}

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
    text[10] = iso_ ? 'T' : ' ';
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
    if (!text.ok()) return;
    const size_t start = out.size();
    out.append(static_cast<const arrow::StringArray&>(**text).GetView(0));
    if (iso_) make_iso_time(out, start);
  }

  const int64_t* values_;
  const int32_t* values32_;
  std::shared_ptr<arrow::Array> array_;
  int64_t per_second_;
  int digits_;
  bool date_only_;
  bool utc_;
  bool iso_;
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

Result<std::unique_ptr<CellRenderer>> make_cast_renderer(const std::shared_ptr<arrow::Array>& array,
                                                         bool json_number, bool iso_time = false) {
  // The cast kernels live in Arrow's compute module, which registers them
  // on first use.
  static const arrow::Status init = arrow::compute::Initialize();
  if (!init.ok()) return flight::arrow_error(init);
  auto cast = arrow::compute::Cast(*array, arrow::utf8());
  if (!cast.ok()) return flight::arrow_error(cast.status());
  auto text = std::static_pointer_cast<arrow::StringArray>(*cast);
  return std::unique_ptr<CellRenderer>(
      std::make_unique<CastRenderer>(array, std::move(text), json_number, iso_time));
}

template <class R, class... Extra>
Result<std::unique_ptr<CellRenderer>> make(const std::shared_ptr<arrow::Array>& array, Extra&&... extra) {
  return std::unique_ptr<CellRenderer>(std::make_unique<R>(array, std::forward<Extra>(extra)...));
}

template <class ArrowType>
Result<std::unique_ptr<CellRenderer>> make_float(const std::shared_ptr<arrow::Array>& array, CellStyle style) {
  // CSV fields take the float text of Arrow's own cast ("1", "1e+20", "nan").
  if (style == CellStyle::CsvFile) return make_cast_renderer(array, /*json_number=*/true);
  return make<NumberRenderer<ArrowType>>(array, style == CellStyle::JsonFile);
}

template <class ArrayType>
Result<std::unique_ptr<CellRenderer>> make_binary(const std::shared_ptr<arrow::Array>& array, CellStyle style) {
  // A CSV field holds the bytes themselves, as long as they are UTF-8 text.
  if (style == CellStyle::CsvFile) return make_cast_renderer(array, /*json_number=*/false);
  return make<BinaryRenderer<ArrayType>>(array);
}

template <class ArrayType>
Result<std::unique_ptr<CellRenderer>> make_list(const std::shared_ptr<arrow::Array>& array, CellStyle style) {
  CRV_ASSIGN_OR_RETURN(auto values, make_cell_renderer(static_cast<const ArrayType&>(*array).values(), style));
  return make<ListRenderer<ArrayType>>(array, std::move(values));
}

}  // namespace

Result<std::unique_ptr<CellRenderer>> make_cell_renderer(const std::shared_ptr<arrow::Array>& array,
                                                         CellStyle style) {
  using arrow::Type;
  const bool iso = style != CellStyle::Display;
  // A CSV field is one flat value; Arrow's CSV writer refuses these too.
  if (style == CellStyle::CsvFile && arrow::is_nested(array->type_id())) {
    return Error("Unsupported Type:" + array->type()->ToString()).with_code(kArrowErrorCode);
  }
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
    case Type::HALF_FLOAT: return make_float<arrow::HalfFloatType>(array, style);
    case Type::FLOAT: return make_float<arrow::FloatType>(array, style);
    case Type::DOUBLE: return make_float<arrow::DoubleType>(array, style);
    case Type::STRING: return make<StringRenderer<arrow::StringArray>>(array);
    case Type::LARGE_STRING: return make<StringRenderer<arrow::LargeStringArray>>(array);
    case Type::STRING_VIEW: return make<StringRenderer<arrow::StringViewArray>>(array);
    case Type::BINARY: return make_binary<arrow::BinaryArray>(array, style);
    case Type::LARGE_BINARY: return make_binary<arrow::LargeBinaryArray>(array, style);
    case Type::BINARY_VIEW: return make_binary<arrow::BinaryViewArray>(array, style);
    case Type::FIXED_SIZE_BINARY: return make_binary<arrow::FixedSizeBinaryArray>(array, style);
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: return make_cast_renderer(array, /*json_number=*/true);
    case Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
      CRV_ASSIGN_OR_RETURN(auto values, make_cell_renderer(dict.dictionary(), style));
      return make<DictionaryRenderer>(array, std::move(values));
    }
    case Type::LIST: return make_list<arrow::ListArray>(array, style);
    case Type::LARGE_LIST: return make_list<arrow::LargeListArray>(array, style);
    case Type::FIXED_SIZE_LIST: return make_list<arrow::FixedSizeListArray>(array, style);
    case Type::LIST_VIEW: return make_list<arrow::ListViewArray>(array, style);
    case Type::LARGE_LIST_VIEW: return make_list<arrow::LargeListViewArray>(array, style);
    case Type::MAP: {
      const auto& map = static_cast<const arrow::MapArray&>(*array);
      CRV_ASSIGN_OR_RETURN(auto keys, make_cell_renderer(map.keys(), style));
      CRV_ASSIGN_OR_RETURN(auto items, make_cell_renderer(map.items(), style));
      return make<MapRenderer>(array, std::move(keys), std::move(items));
    }
    case Type::STRUCT: {
      const auto& st = static_cast<const arrow::StructArray&>(*array);
      std::vector<std::unique_ptr<CellRenderer>> fields;
      for (int k = 0; k < st.num_fields(); ++k) {
        CRV_ASSIGN_OR_RETURN(auto field, make_cell_renderer(st.field(k), style));
        fields.push_back(std::move(field));
      }
      return make<StructRenderer>(array, std::move(fields));
    }
    case Type::DATE32: return make<TimeRenderer>(array, 1, 0, /*date_only=*/true, /*utc=*/false, iso);
    case Type::TIMESTAMP: {
      const auto& type = static_cast<const arrow::TimestampType&>(*array->type());
      bool utc = type.timezone() == "UTC";
      if (!type.timezone().empty() && !utc) return make_cast_renderer(array, /*json_number=*/false, iso);
      static constexpr int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
      static constexpr int kDigits[] = {0, 3, 6, 9};
      auto unit = static_cast<int>(type.unit());
      return make<TimeRenderer>(array, kPerSecond[unit], kDigits[unit], /*date_only=*/false, utc, iso);
    }
    case Type::EXTENSION:
      return make_cell_renderer(static_cast<const arrow::ExtensionArray&>(*array).storage(), style);
    default:
      // Dates, times and durations; anything Arrow cannot show as text
      // fails here with Arrow's own error.
      return make_cast_renderer(array, /*json_number=*/false);
  }
}

}  // namespace corvane::results
