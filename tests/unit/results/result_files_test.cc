// Result files: the text each format writes for each kind of value, results
// without rows, and that a failure never damages the file already there.
#include "results/result_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/cast.h>
#include <arrow/extension/uuid.h>
#include <arrow/io/file.h>
#include <arrow/io/memory.h>
#include <arrow/json/from_string.h>
#include <arrow/util/byte_size.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/properties.h>

#include "api/json_text.h"
#include "common/error_codes.h"
#include "common/capped_child.h"
#include "common/utf8.h"
#include "flight/test_batches.h"
#include "grpc/blocking.h"
#include "results/cell_render.h"

namespace corvane::results {
namespace {

namespace fs = std::filesystem;
using flight::BatchItem;
using flight::ResultBatchStream;
using flight::ScriptedSource;

using flight::batch_of;
using flight::json_array;

/// Writes `batches` through a writer of `kind` into memory.
Result<std::string> write_to_memory(ResultFileKind kind, const std::shared_ptr<arrow::Schema>& schema,
                                    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  auto sink = *arrow::io::BufferOutputStream::Create();
  CRV_ASSIGN_OR_RETURN(auto writer, make_result_writer(kind, schema, sink));
  for (const auto& batch : batches) CRV_TRY(writer->write(*batch));
  CRV_TRY(writer->finish());
  return (*sink->Finish())->ToString();
}

/// Checks the text files of a batch of one column "v" with two rows: `csv`
/// holds both fields, one per line; `json` the members of both rows split by
/// "|", "" for an absent one.
void expect_text_files(const std::shared_ptr<arrow::RecordBatch>& batch, const std::string& csv_rows,
                       const std::string& json) {
  auto csv = write_to_memory(ResultFileKind::Csv, batch->schema(), {batch});
  ASSERT_TRUE(csv.ok()) << csv.error().message();
  EXPECT_EQ(*csv, "v\n" + csv_rows);

  std::string first = json.substr(0, json.find('|')), second = json.substr(json.find('|') + 1);
  auto array = write_to_memory(ResultFileKind::JsonArray, batch->schema(), {batch});
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(*array, "[{" + first + "},{" + second + "}]");
  auto lines = write_to_memory(ResultFileKind::JsonLines, batch->schema(), {batch});
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  EXPECT_EQ(*lines, "{" + first + "}\n{" + second + "}\n");
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A fresh directory for one test's files, removed afterwards.
class ResultFileDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("result-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// The names in the directory, so a left-behind temporary file shows.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  Status write(ResultFileKind kind, const fs::path& path, std::vector<BatchItem> items,
               std::shared_ptr<arrow::Schema> schema = nullptr, std::optional<uint64_t> limit = std::nullopt,
               size_t threads = 0) {
    ResultBatchStream stream(std::make_unique<ScriptedSource>(nullptr, std::move(items)), limit);
    return rpc::block_on(write_result_file(kind, path, stream, std::move(schema), threads));
  }

  fs::path dir_;
};

constexpr ResultFileKind kAllKinds[] = {ResultFileKind::Csv, ResultFileKind::JsonArray, ResultFileKind::JsonLines,
                                        ResultFileKind::Parquet};
constexpr ResultFileKind kTextKinds[] = {ResultFileKind::Csv, ResultFileKind::JsonArray, ResultFileKind::JsonLines};
/// Formatting threads: the caller's alone, and a pool (also on a machine
/// with one core, where the default would be the caller's alone).
constexpr size_t kThreadCounts[] = {1, 3};

// Each kind of value in each text format, nulls included: CSV quotes only the
// fields that need it and leaves nulls empty; JSON leaves null members out.
TEST(ResultWriters, WriteEachKindOfValueInEachTextFormat) {
  struct Case {
    const char* name;
    std::shared_ptr<arrow::DataType> type;
    const char* values;  // two rows, the second null unless the case is about text
    const char* csv;     // both fields, one per line
    const char* json;    // the members of both rows, "" for an absent one
  };
  const Case cases[] = {
      {"int", arrow::int64(), "[-7, null]", "-7\n\n", R"("v":-7|)"},
      {"uint", arrow::uint64(), "[18446744073709551615, 0]", "18446744073709551615\n0\n",
       R"("v":18446744073709551615|"v":0)"},
      {"double", arrow::float64(), "[1.0, 1e20]", "1\n1e+20\n", R"("v":1.0|"v":1e+20)"},
      {"small double", arrow::float64(), "[0.00001, 2.5]", "0.00001\n2.5\n", R"("v":1e-05|"v":2.5)"},
      {"float", arrow::float32(), "[0.1, null]", "0.1\n\n", R"("v":0.1|)"},
      // CSV spells these as the common readers read floats; JSON has no form
      // for them, and holds a null.
      {"not a number", arrow::float64(), "[NaN, -Inf]", "NaN\n-inf\n", R"("v":null|"v":null)"},
      {"float infinity", arrow::float32(), "[Inf, NaN]", "inf\nNaN\n", R"("v":null|"v":null)"},
      {"half float", arrow::float16(), "[-0.0, 65504]", "-0\n65504\n", R"("v":-0.0|"v":65504.0)"},
      {"bool", arrow::boolean(), "[true, false]", "true\nfalse\n", R"("v":true|"v":false)"},
      // An empty text is quoted in CSV, so that readers tell it from a null.
      {"plain text", arrow::utf8(), R"(["plain", ""])", "plain\n\"\"\n", R"("v":"plain"|"v":"")"},
      {"text to quote", arrow::utf8(), R"(["a,b", "say \"hi\""])", "\"a,b\"\n\"say \"\"hi\"\"\"\n",
       R"("v":"a,b"|"v":"say \"hi\"")"},
      {"line breaks", arrow::large_utf8(), R"(["one\ntwo", "cr\r"])", "\"one\ntwo\"\n\"cr\r\"\n",
       R"("v":"one\ntwo"|"v":"cr\r")"},
      {"binary", arrow::binary(), R"(["ab", null])", "6162\n\n", R"("v":"6162"|)"},
      {"empty binary", arrow::binary(), R"(["", "a,"])", "\"\"\n612c\n", R"("v":""|"v":"612c")"},
      {"date", arrow::date32(), "[19724, -719162]", "2024-01-02\n0001-01-01\n",
       R"("v":"2024-01-02"|"v":"0001-01-01")"},
      {"timestamp", arrow::timestamp(arrow::TimeUnit::MICRO), "[1704164645000006, null]",
       "2024-01-02T03:04:05.000006\n\n", R"("v":"2024-01-02T03:04:05.000006"|)"},
      {"UTC timestamp", arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), "[1704164645000, null]",
       "2024-01-02T03:04:05.000Z\n\n", R"("v":"2024-01-02T03:04:05.000Z"|)"},
      {"zoned timestamp", arrow::timestamp(arrow::TimeUnit::SECOND, "Europe/Paris"), "[1704164645, null]",
       "2024-01-02T04:04:05+0100\n\n", R"("v":"2024-01-02T04:04:05+0100"|)"},
      {"time", arrow::time64(arrow::TimeUnit::MICRO), "[11045000000, null]", "03:04:05.000000\n\n",
       R"("v":"03:04:05.000000"|)"},
      {"decimal", arrow::decimal128(5, 2), R"(["1.50", "-0.01"])", "1.50\n-0.01\n", R"("v":1.50|"v":-0.01)"},
      {"null type", arrow::null(), "[null, null]", "\n\n", "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto schema = arrow::schema({arrow::field("v", c.type)});
    auto batch = batch_of(schema, {c.values});
    expect_text_files(batch, c.csv, c.json);
  }
}

/// A text column of `values` (nullopt for a null, whose slot spans
/// `null_bytes`), built from its buffers so that no byte is checked, as a
/// broken server may send; a slice of it from row `offset` on, so that its
/// offsets do not start at zero and bytes lie before its first row.
std::shared_ptr<arrow::Array> text_column(const std::shared_ptr<arrow::DataType>& type,
                                          const std::vector<std::optional<std::string>>& values,
                                          const std::string& null_bytes, int64_t offset) {
  std::string data;
  std::vector<int64_t> offsets{0};
  std::vector<uint8_t> valid;
  const auto add = [&](const std::optional<std::string>& v) {
    data += v ? *v : null_bytes;
    offsets.push_back(static_cast<int64_t>(data.size()));
    valid.push_back(v.has_value());
  };
  // Rows before the slice whose bytes would need quotes and escapes.
  for (int64_t k = 0; k < offset; ++k) add(std::string(",\"\n\\\x01\xff"));
  for (const auto& v : values) add(v);
  const auto rows = static_cast<int64_t>(valid.size());
  auto bitmap = *arrow::AllocateEmptyBitmap(rows);
  for (int64_t k = 0; k < rows; ++k)
    if (valid[static_cast<size_t>(k)]) arrow::bit_util::SetBit(bitmap->mutable_data(), k);
  std::shared_ptr<arrow::Buffer> offset_buffer;
  if (type->id() == arrow::Type::LARGE_STRING) {
    offset_buffer = arrow::Buffer::FromVector(offsets);
  } else {
    offset_buffer = arrow::Buffer::FromVector(std::vector<int32_t>(offsets.begin(), offsets.end()));
  }
  auto array =
      arrow::MakeArray(arrow::ArrayData::Make(type, rows, {bitmap, offset_buffer, arrow::Buffer::FromString(data)}));
  return array->Slice(offset);
}

// The checks of a whole part at once (is all of it valid UTF-8, does any
// byte need a CSV quote or a JSON escape) write the same text as the writing
// of each value alone: each character that matters at every position around
// the 16- and 32-byte blocks, among plain values or alone, ill-formed UTF-8
// at the blocks' edges, empty texts and nulls (whose slots span bytes that
// would need both). Each value is written in text columns with 32- and 64-bit
// offsets and as views (which are looked at one value at a time), sliced so
// that bytes lie before them; the expected text comes from the writing of one
// value (utf8_lossy and the CSV quoting rule, the JSON string writer).
TEST(ResultWriters, PartChecksWriteWhatEachValueAloneWrites) {
  std::vector<std::optional<std::string>> tricky = {std::string(), std::nullopt};
  const std::string specials[] = {",", "\"", "\n", "\r", "\\", "\t", std::string(1, '\0'), "\x1f", "\x7f",
                                  "\xc2\x85", "\xc3\xa9", "\xe2\x80\xa8", "\xe2\x80\x8f", "\xf0\x9f\x98\x80",
                                  "\xff", "\xe2\x80", "\xed\xa0\x80"};
  for (const auto& special : specials) {
    for (size_t at = 0; at <= 40; ++at) {
      std::string value(40, 'p');
      value.insert(at, special);
      tricky.push_back(value);
      tricky.push_back(value.substr(0, at + special.size()));  // ending with it, also cut short
    }
  }
  const auto csv_field = [](const std::optional<std::string>& v) {
    if (!v) return std::string();
    if (v->empty()) return std::string("\"\"");
    std::string text;
    for (size_t i = 0; i < v->size();) i += append_utf8_char_lossy(text, std::string_view(*v).substr(i));
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  const auto json_object = [](const std::optional<std::string>& v) {
    std::string object = "{";
    if (v) {
      object += "\"v\":";
      api::write_json_string(object, *v);
    }
    return object + "}";
  };
  const std::optional<std::string> plain[] = {std::string(37, 'a'), std::string("b"), std::string(16, 'c')};
  for (const auto& value : tricky) {
    SCOPED_TRACE(value ? ::testing::PrintToString(*value) : "null");
    // Alone, between plain values, and split between two values: a
    // character whose first bytes end one value and whose rest begins the
    // next is a well-formed part, but two ill-formed values.
    std::vector<std::vector<std::optional<std::string>>> parts = {{value}, {plain[0], value, plain[1], plain[2]}};
    for (size_t cut = 1; value && cut < value->size(); ++cut)
      if ((static_cast<unsigned char>((*value)[cut]) & 0xC0) == 0x80) parts.push_back({value->substr(0, cut), value->substr(cut)});
    for (const auto& rows : parts) {
      std::string csv = "v\n", json = "[", lines;
      for (const auto& v : rows) {
        csv += csv_field(v) + "\n";
        json += (json.size() > 1 ? "," : "") + json_object(v);
        lines += json_object(v) + "\n";
      }
      json += "]";
      const auto dictionary = arrow::dictionary(arrow::int32(), arrow::utf8());
      for (const auto& type : {arrow::utf8(), arrow::large_utf8(), arrow::utf8_view(), dictionary}) {
        SCOPED_TRACE(type->ToString());
        const bool direct = type->id() == arrow::Type::STRING || type->id() == arrow::Type::LARGE_STRING;
        const auto stored = direct ? type : arrow::utf8();
        for (int64_t offset : {0, 3}) {
          auto column = text_column(stored, rows, ",\"\n\\\x01\xff", offset);
          if (type->id() == arrow::Type::STRING_VIEW) {
            column = *arrow::compute::Cast(*column, type, arrow::compute::CastOptions::Unsafe());
          } else if (type->id() == arrow::Type::DICTIONARY) {
            // Each row points at its own value.
            arrow::Int32Builder indices;
            for (int64_t k = 0; k < column->length(); ++k) ASSERT_TRUE(indices.Append(static_cast<int32_t>(k)).ok());
            column = *arrow::DictionaryArray::FromArrays(type, *indices.Finish(), column);
          }
          auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("v", type)}), column->length(), {column});
          for (auto [kind, expected] : {std::pair{ResultFileKind::Csv, &csv}, std::pair{ResultFileKind::JsonArray, &json},
                                        std::pair{ResultFileKind::JsonLines, &lines}}) {
            auto text = write_to_memory(kind, batch->schema(), {batch});
            ASSERT_TRUE(text.ok()) << text.error().message();
            EXPECT_EQ(*text, *expected) << "kind " << static_cast<int>(kind) << " offset " << offset;
          }
        }
      }
    }
  }
}

// Rows of text columns only are copied straight from their offsets when no
// field is null or needs quoting; they write what the field-by-field path
// writes: empty texts quoted (first, last and middle of a row, a whole empty
// row), 32- and 64-bit offsets side by side, a slice whose values start past
// the buffer's beginning. A null, a quote or a non-ASCII byte in one column
// takes the whole part back to the field-by-field path.
TEST(ResultWriters, RowsOfPlainTextAreWhatEachFieldWrites) {
  struct Case {
    std::vector<std::optional<std::string>> a, b;
    std::string rows;  // the expected CSV after the header
  };
  const Case cases[] = {
      {{"x", "", "hello world", "", ""}, {"", "y", "z", "w", ""}, "x,\"\"\n\"\",y\nhello world,z\n\"\",w\n\"\",\"\"\n"},
      {{"one"}, {"two"}, "one,two\n"},
      {{"p", std::nullopt}, {"q", "r"}, "p,q\n,r\n"},
      {{"p", "say \"hi\""}, {"q", "a,b"}, "p,q\n\"say \"\"hi\"\"\",\"a,b\"\n"},
      {{"caf\xc3\xa9", "\xff"}, {"q", "r"}, "caf\xc3\xa9,q\n\xef\xbf\xbd,r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    for (int64_t offset : {0, 2}) {
      auto a = text_column(arrow::utf8(), c.a, "lead", offset);
      auto b = text_column(arrow::large_utf8(), c.b, "ahead", offset);
      auto batch = arrow::RecordBatch::Make(
          arrow::schema({arrow::field("a", arrow::utf8()), arrow::field("b", arrow::large_utf8())}), a->length(),
          {a, b});
      auto text = write_to_memory(ResultFileKind::Csv, batch->schema(), {batch});
      ASSERT_TRUE(text.ok()) << text.error().message();
      EXPECT_EQ(*text, "a,b\n" + c.rows) << "offset " << offset;
    }
  }
}

/// Text columns whose bytes are not checked, as a broken server may send.
std::shared_ptr<arrow::Array> raw_strings(const std::vector<std::string>& values) {
  arrow::StringBuilder builder;
  for (const auto& v : values) EXPECT_TRUE(builder.Append(v).ok());
  return *builder.Finish();
}

/// Encoded columns and values that readers need whole: each array's two rows
/// as CSV fields and as JSON members, in both JSON layouts.
TEST(ResultWriters, EncodedAndOutOfRangeValuesKeepTheirDatum) {
  arrow::FixedSizeBinaryBuilder uuid_bytes(arrow::fixed_size_binary(16));
  ASSERT_TRUE(uuid_bytes.Append("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f").ok());
  ASSERT_TRUE(uuid_bytes.AppendNull().ok());
  auto uuids = arrow::ExtensionType::WrapArray(arrow::extension::uuid(), *uuid_bytes.Finish());

  auto text = arrow::utf8();
  auto dictionary = *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), text),
                                                        json_array(arrow::int8(), "[0, 1]"),
                                                        json_array(text, R"(["a", null])"));
  auto run_ends = *arrow::RunEndEncodedArray::Make(2, json_array(arrow::int32(), "[1, 3]"),
                                                   json_array(text, R"(["x,y", null, "z"])"));
  auto sparse = *arrow::SparseUnionArray::Make(*json_array(arrow::int8(), "[0, 1]"),
                                               {json_array(arrow::int64(), "[5, 0]"), json_array(text, R"(["", ""])")});
  auto dense = *arrow::DenseUnionArray::Make(*json_array(arrow::int8(), "[1, 1]"),
                                             *json_array(arrow::int32(), "[0, 1]"),
                                             {json_array(arrow::int64(), "[]"), json_array(text, R"(["u", null])")});
  const auto ns = arrow::TimeUnit::NANO;
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> array;  // two rows
    const char* csv;                      // both fields, one per line
    const char* json;                     // the members of both rows, "" for an absent one
  };
  const Case cases[] = {
      // A null value behind a valid index is a null, not the display's "(null)".
      {"null through a dictionary", dictionary, "a\n\n", R"("v":"a"|)"},
      {"run-end encoded", run_ends, "\"x,y\"\n\n", R"("v":"x,y"|)"},
      {"sparse union", sparse, "5\n\"\"\n", R"("v":5|"v":"")"},
      {"dense union", dense, "u\n\n", R"("v":"u"|)"},
      {"uuid", uuids, "00010203-0405-0607-0809-0a0b0c0d0e0f\n\n", R"("v":"00010203-0405-0607-0809-0a0b0c0d0e0f"|)"},
      {"month-day-nano interval", json_array(arrow::month_day_nano_interval(), "[[1, 2, 3], [0, 0, 0]]"),
       "P1M2DT0.000000003S\nPT0S\n", R"("v":"P1M2DT0.000000003S"|"v":"PT0S")"},
      {"interval signs and hours", json_array(arrow::month_day_nano_interval(), "[[-1, 0, 5400000000000], [0, -3, -1500000000]]"),
       "P-1MT1H30M\nP-3DT-1.5S\n", R"("v":"P-1MT1H30M"|"v":"P-3DT-1.5S")"},
      {"month interval", json_array(arrow::month_interval(), "[14, null]"), "P14M\n\n", R"("v":"P14M"|)"},
      {"day-time interval", json_array(arrow::day_time_interval(), "[[1, 500], [0, -1]]"), "P1DT0.5S\nPT-0.001S\n",
       R"("v":"P1DT0.5S"|"v":"PT-0.001S")"},
      {"dates beyond 0000-9999", json_array(arrow::date32(), "[2932897, -719529]"), "+10000-01-01\n-00001-12-31\n",
       R"("v":"+10000-01-01"|"v":"-00001-12-31")"},
      {"date64", json_array(arrow::date64(), "[253402300800000, -62167219200000]"), "+10000-01-01\n0000-01-01\n",
       R"("v":"+10000-01-01"|"v":"0000-01-01")"},
      {"seconds at the int64 ends", json_array(arrow::timestamp(arrow::TimeUnit::SECOND), "[9223372036854775807, -9223372036854775808]"),
       "+292277026596-12-04T15:30:07\n-292277022657-01-27T08:29:52\n",
       R"("v":"+292277026596-12-04T15:30:07"|"v":"-292277022657-01-27T08:29:52")"},
      // Each unit's fraction of a time before 1970, which counts back.
      {"milliseconds before 1970", json_array(arrow::timestamp(arrow::TimeUnit::MILLI), "[-1, -86400001]"),
       "1969-12-31T23:59:59.999\n1969-12-30T23:59:59.999\n",
       R"("v":"1969-12-31T23:59:59.999"|"v":"1969-12-30T23:59:59.999")"},
      {"microseconds around 1970", json_array(arrow::timestamp(arrow::TimeUnit::MICRO), "[-1, 1]"),
       "1969-12-31T23:59:59.999999\n1970-01-01T00:00:00.000001\n",
       R"("v":"1969-12-31T23:59:59.999999"|"v":"1970-01-01T00:00:00.000001")"},
      {"zoned nanoseconds at the int64 end", json_array(arrow::timestamp(ns, "Asia/Tokyo"), "[9223372036854775807, null]"),
       "2262-04-12T08:47:16.854775807+0900\n\n", R"("v":"2262-04-12T08:47:16.854775807+0900"|)"},
      // Local mean time in New York was 4:56:02 behind UTC: the same
      // instants with a whole-minute offset, which readers parse.
      {"offset with seconds", json_array(arrow::timestamp(ns, "America/New_York"), "[-9223372036854775808, -3000000000000000000]"),
       "1677-09-20T19:16:43.145224192-0456\n1874-12-07T13:44:00.000000000-0456\n",
       R"("v":"1677-09-20T19:16:43.145224192-0456"|"v":"1874-12-07T13:44:00.000000000-0456")"},
      // East of UTC too (Amsterdam: +0:19:32); a time just after midnight
      // moves back into the day before.
      {"positive offset with seconds", json_array(arrow::timestamp(arrow::TimeUnit::SECOND, "Europe/Amsterdam"), "[-1700000000, -2208989962]"),
       "1916-02-18T02:05:40+0019\n1899-12-31T23:59:38+0019\n",
       R"("v":"1916-02-18T02:05:40+0019"|"v":"1899-12-31T23:59:38+0019")"},
      {"fixed offset", json_array(arrow::timestamp(arrow::TimeUnit::SECOND, "+05:30"), "[0, null]"),
       "1970-01-01T05:30:00+0530\n\n", R"("v":"1970-01-01T05:30:00+0530"|)"},
      {"invalid UTF-8", raw_strings({"ok\xff", "\xe2\x82"}), "ok\xEF\xBF\xBD\n\xEF\xBF\xBD\n",
       "\"v\":\"ok\xEF\xBF\xBD\"|\"v\":\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto schema = arrow::schema({arrow::field("v", c.array->type())});
    auto batch = arrow::RecordBatch::Make(schema, 2, {c.array});
    ASSERT_TRUE(batch->Validate().ok()) << batch->Validate().ToString();
    expect_text_files(batch, c.csv, c.json);
  }
}

// CSV floats are written without Arrow's cast for speed; the text must still
// be the cast's, value for value: edge values, random bit patterns of double
// and float, and every half float. Only not-a-number differs: "NaN", which
// every common CSV reader takes for a float, where the cast writes "nan".
/// Counts what is written, keeping only the largest single write.
class CountingSink : public arrow::io::OutputStream {
 public:
  arrow::Status Close() override {
    closed_ = true;
    return arrow::Status::OK();
  }
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return total; }
  arrow::Status Write(const void*, int64_t nbytes) override {
    total += nbytes;
    largest = std::max(largest, nbytes);
    return arrow::Status::OK();
  }
  int64_t total = 0;
  int64_t largest = 0;

 private:
  bool closed_ = false;
};

// Null columns hold any number of rows in no Arrow data; their text still
// grows with every row, and goes out in pieces of a bounded size.
TEST(ResultWriters, RowsWithoutDataAreWrittenInBoundedPieces) {
  constexpr int64_t kRows = int64_t{1} << 23;
  auto schema = arrow::schema({arrow::field("n", arrow::null())});
  auto batch = arrow::RecordBatch::Make(schema, kRows, {std::make_shared<arrow::NullArray>(kRows)});
  for (auto [kind, row_text] : {std::pair{ResultFileKind::Csv, 1}, std::pair{ResultFileKind::JsonLines, 3}}) {
    auto sink = std::make_shared<CountingSink>();
    auto writer = make_result_writer(kind, schema, sink);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->write(*batch).ok());
    ASSERT_TRUE((*writer)->finish().ok());
    EXPECT_GE(sink->total, kRows * row_text);
    EXPECT_LE(sink->largest, int64_t{2} << 20);
  }
}

// Rows whose text is far larger than their Arrow data (a value written once
// per row that points at it, a cell for every null of a wide row) still go
// out in pieces of a bounded size: parts are cut by the text they become.
TEST(ResultWriters, RowsThatExpandAreWrittenInBoundedPieces) {
  constexpr int64_t kRows = 4096;
  const std::string long_text(16 << 10, 'x');
  auto text_value = json_array(arrow::utf8(), "[\"" + long_text + "\"]");
  auto zeros = *arrow::MakeArrayFromScalar(arrow::Int32Scalar(0), kRows);
  auto dictionary = *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()), zeros,
                                                       text_value);
  auto runs = *arrow::RunEndEncodedArray::Make(kRows, json_array(arrow::int32(), "[" + std::to_string(kRows) + "]"),
                                               text_value);
  // Four elements in each row, all the same value.
  arrow::Int32Builder offsets;
  for (int64_t row = 0; row <= kRows; ++row) ASSERT_TRUE(offsets.Append(static_cast<int32_t>(4 * row)).ok());
  auto elements = *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                      *arrow::MakeArrayFromScalar(arrow::Int32Scalar(0), 4 * kRows),
                                                      text_value);
  auto lists = *arrow::ListArray::FromArrays(**offsets.Finish(), *elements);
  arrow::FieldVector null_fields;
  arrow::ArrayVector nulls;
  for (int c = 0; c < 2000; ++c) {
    null_fields.push_back(arrow::field("n" + std::to_string(c), arrow::null()));
    nulls.push_back(std::make_shared<arrow::NullArray>(kRows));
  }
  struct Case {
    const char* name;
    std::shared_ptr<arrow::RecordBatch> batch;
    std::vector<ResultFileKind> kinds;
  };
  const std::vector<ResultFileKind> all(std::begin(kTextKinds), std::end(kTextKinds));
  const Case cases[] = {
      {"one dictionary value in every row",
       arrow::RecordBatch::Make(arrow::schema({arrow::field("d", dictionary->type())}), kRows, {dictionary}), all},
      {"one run of a long text",
       arrow::RecordBatch::Make(arrow::schema({arrow::field("r", runs->type())}), kRows, {runs}), all},
      {"lists of one dictionary value",
       arrow::RecordBatch::Make(arrow::schema({arrow::field("l", lists->type())}), kRows, {lists}),
       {ResultFileKind::JsonArray, ResultFileKind::JsonLines}},
      {"2000 null columns", arrow::RecordBatch::Make(arrow::schema(null_fields), kRows, nulls),
       {ResultFileKind::Csv}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.batch->ValidateFull().ok()) << c.name;
    for (ResultFileKind kind : c.kinds) {
      SCOPED_TRACE(std::string(c.name) + " as " + std::to_string(static_cast<int>(kind)));
      auto sink = std::make_shared<CountingSink>();
      auto writer = make_result_writer(kind, c.batch->schema(), sink);
      ASSERT_TRUE(writer.ok());
      ASSERT_TRUE((*writer)->write(*c.batch).ok());
      ASSERT_TRUE((*writer)->finish().ok());
      // Every row's text is written...
      EXPECT_GE(sink->total, kRows * 2000);
      // ...a few of them at a time.
      EXPECT_LE(sink->largest, int64_t{2} << 20);
    }
  }
}

TEST(ResultWriters, CsvFloatsAreArrowsOwnText) {
  std::mt19937_64 random(20261217);
  std::vector<double> doubles = {0.0, -0.0, 1.0, -2.5, 1e-6, 1.234e-6, 1e-7, 1e9, 9999999999.0, 1e10, 1e21,
                                 5e-324, 1.7976931348623157e308, 0.30000000000000004, 9007199254740992.0,
                                 std::nan(""), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
  std::vector<float> floats = {0.0f, -0.0f, 0.1f, 16777216.0f, 3.4028235e38f, 1e-45f, 123456.7f, 1e10f};
  for (int i = 0; i < 20000; ++i) {
    doubles.push_back(std::bit_cast<double>(random()));
    floats.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
    doubles.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000000) - 1000000) / 1000.0);
  }
  arrow::DoubleBuilder d;
  arrow::FloatBuilder f;
  arrow::HalfFloatBuilder h;
  ASSERT_TRUE(d.AppendValues(doubles).ok());
  ASSERT_TRUE(f.AppendValues(floats).ok());
  for (uint32_t bits = 0; bits < 65536; ++bits) ASSERT_TRUE(h.Append(static_cast<uint16_t>(bits)).ok());
  for (std::shared_ptr<arrow::Array> array : {*d.Finish(), *f.Finish(), *h.Finish()}) {
    SCOPED_TRACE(array->type()->ToString());
    auto want = *arrow::compute::Cast(*array, arrow::utf8());
    const auto& texts = static_cast<const arrow::StringArray&>(*want);
    auto renderer = make_cell_renderer(array, CellStyle::CsvFile);
    ASSERT_TRUE(renderer.ok());
    int wrong = 0;
    for (int64_t i = 0; i < array->length() && wrong < 10; ++i) {
      std::string got;
      (*renderer)->valid_text_of(i, got);
      const std::string_view want = texts.GetView(i) == "nan" ? "NaN" : texts.GetView(i);
      if (got != want) {
        ++wrong;
        ADD_FAILURE() << "row " << i << ": " << got << " != " << want;
      }
    }
  }
}

// A column without a CSV form is refused by name before anything is written,
// also when its schema comes only with the first batch; a union or a
// dictionary of flat values has a form, one of lists has not.
TEST(ResultWriters, CsvRefusesNestedColumnsByNameBeforeAnyRow) {
  auto lists = arrow::list(arrow::int32());
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    const char* error;  // nullptr when the column has a CSV form
  } cases[] = {
      {arrow::dense_union({arrow::field("a", arrow::int32()), arrow::field("b", arrow::utf8())}), nullptr},
      {arrow::dictionary(arrow::int8(), arrow::utf8()), nullptr},
      {arrow::run_end_encoded(arrow::int32(), arrow::utf8()), nullptr},
      {arrow::sparse_union({arrow::field("a", arrow::int32()), arrow::field("b", lists)}),
       "Column \"odd \\\"name\\\"\": Unsupported Type: sparse_union<a: int32=0, b: list<item: int32>=1>"},
      {arrow::run_end_encoded(arrow::int32(), lists),
       "Column \"odd \\\"name\\\"\": Unsupported Type: run_end_encoded<run_ends: int32, values: list<item: int32>>"},
      {arrow::map(arrow::utf8(), arrow::int32()),
       "Column \"odd \\\"name\\\"\": Unsupported Type: map<string, int32>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->ToString());
    auto schema = arrow::schema({arrow::field("n", arrow::int32()), arrow::field("odd \"name\"", c.type)});
    auto empty = *arrow::RecordBatch::MakeEmpty(schema);
    for (const auto& announced : {schema, std::shared_ptr<arrow::Schema>()}) {
      auto sink = *arrow::io::BufferOutputStream::Create();
      auto writer = make_result_writer(ResultFileKind::Csv, announced, sink);
      Status written = writer ? (*writer)->write(*empty) : Status(writer.error());
      if (c.error == nullptr) {
        EXPECT_TRUE(written.ok()) << written.error().message();
        continue;
      }
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message(), c.error);
      EXPECT_EQ(*sink->Tell(), 0);
    }
  }
}

TEST(ResultWriters, NestedValuesAreJsonButHaveNoCsvForm) {
  auto schema = arrow::schema({arrow::field("n", arrow::int32()),
                               arrow::field("l", arrow::list(arrow::int32())),
                               arrow::field("s", arrow::struct_({arrow::field("x", arrow::utf8()),
                                                                 arrow::field("y", arrow::float64())}))});
  auto batch = batch_of(schema, {"[1, null]", "[[1, null], null]", R"([{"x": "a", "y": null}, {"x": null, "y": 2}])"});
  auto json = write_to_memory(ResultFileKind::JsonLines, schema, {batch});
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(*json, "{\"n\":1,\"l\":[1,null],\"s\":{\"x\":\"a\"}}\n{\"s\":{\"y\":2.0}}\n");

  auto csv = write_to_memory(ResultFileKind::Csv, schema, {batch});
  ASSERT_FALSE(csv.ok());
  EXPECT_EQ(csv.error().message(), "Column \"l\": Unsupported Type: list<item: int32>");
}

// The header comes from the first batch and names need quoting as fields do;
// rows of later batches follow without another header.
TEST(ResultWriters, CsvHeaderOnceFromTheFirstBatch) {
  auto schema = arrow::schema({arrow::field("a,b", arrow::int32()), arrow::field("c", arrow::utf8())});
  auto csv = write_to_memory(ResultFileKind::Csv, schema,
                             {batch_of(schema, {"[]", "[]"}), batch_of(schema, {"[1]", R"(["x"])"}),
                              batch_of(schema, {"[2, null]", R"([null, "y"])"})});
  ASSERT_TRUE(csv.ok()) << csv.error().message();
  EXPECT_EQ(*csv, "\"a,b\",c\n1,x\n2,\n,y\n");
}

// No batches at all, and only batches without rows: the text formats as the
// table says; Parquet is always a whole file with the columns and no rows.
TEST_F(ResultFileDir, ResultsWithoutRows) {
  auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("name", arrow::utf8())});
  auto empty = batch_of(schema, {"[]", "[]"});
  struct Case {
    ResultFileKind kind;
    bool empty_batches;
    const char* text;  // nullptr for Parquet
  };
  // Without a batch the CSV header comes from the announced schema.
  const Case cases[] = {
      {ResultFileKind::Csv, false, "id,name\n"}, {ResultFileKind::Csv, true, "id,name\n"},
      {ResultFileKind::JsonArray, false, "[]"},   {ResultFileKind::JsonArray, true, "[]"},
      {ResultFileKind::JsonLines, false, ""},     {ResultFileKind::JsonLines, true, ""},
      {ResultFileKind::Parquet, false, nullptr},  {ResultFileKind::Parquet, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + (c.empty_batches ? " empty batches" : " no batch"));
    const fs::path path = dir_ / "out";
    std::vector<BatchItem> items;
    if (c.empty_batches) items = {BatchItem(empty), BatchItem(empty)};
    auto written = write(c.kind, path, items, schema);
    ASSERT_TRUE(written.ok()) << written.error().message();
    if (c.text) {
      EXPECT_EQ(read_text(path), c.text);
      continue;
    }
    auto file = *arrow::io::ReadableFile::Open(path.string());
    auto reader = *parquet::arrow::OpenFile(file, arrow::default_memory_pool());
    EXPECT_EQ(reader->parquet_reader()->metadata()->num_rows(), 0);
    std::shared_ptr<arrow::Schema> back;
    ASSERT_TRUE(reader->GetSchema(&back).ok());
    EXPECT_TRUE(back->Equals(*schema)) << back->ToString();
  }
}

// Parquet read back with Arrow's reader: the same rows and types (which
// only the stored Arrow schema can give back, e.g. for a large string and a
// zoned timestamp), the root named "arrow_schema", nothing compressed.
TEST_F(ResultFileDir, ParquetReadsBackTheSameTable) {
  auto schema = arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("name", arrow::large_utf8()),
                               arrow::field("at", arrow::timestamp(arrow::TimeUnit::MILLI, "Europe/Paris")),
                               arrow::field("tags", arrow::list(arrow::utf8()))});
  auto first = batch_of(schema, {"[1, 2]", R"(["a", null])", "[0, null]", R"([["x"], null])"});
  auto second = batch_of(schema, {"[3]", R"(["c,\"d\""])", "[86400000]", "[[]]"});
  const fs::path path = dir_ / "out.parquet";
  auto written = write(ResultFileKind::Parquet, path, {BatchItem(first), BatchItem(second)}, schema);
  ASSERT_TRUE(written.ok()) << written.error().message();

  EXPECT_EQ(read_text(path).substr(0, 4), "PAR1");
  auto file = *arrow::io::ReadableFile::Open(path.string());
  auto reader = *parquet::arrow::OpenFile(file, arrow::default_memory_pool());
  auto metadata = reader->parquet_reader()->metadata();
  EXPECT_EQ(metadata->schema()->group_node()->name(), "arrow_schema");
  ASSERT_NE(metadata->key_value_metadata(), nullptr);
  EXPECT_TRUE(metadata->key_value_metadata()->Contains("ARROW:schema"));
  ASSERT_EQ(metadata->num_row_groups(), 1);
  for (int c = 0; c < metadata->num_columns(); ++c)
    EXPECT_EQ(metadata->RowGroup(0)->ColumnChunk(c)->compression(), parquet::Compression::UNCOMPRESSED);
  auto table = reader->ReadTable();
  ASSERT_TRUE(table.ok()) << table.status().ToString();
  auto expected = *arrow::Table::FromRecordBatches(schema, {first, second});
  EXPECT_TRUE((*table)->Equals(*expected)) << (*table)->ToString();
}

// Memory that runs out while a column is being written ends the write with
// an error, wherever in the column it runs out: the writer is not finished
// from the state the failure left. Each write runs in a child process whose
// address space is capped a little above what it holds already.
TEST(ParquetWriter, MemoryRunningOutMidColumnFailsTheWrite) {
  if (!testing::kAddressSpaceCanBeCapped) GTEST_SKIP() << "the address space of a sanitized build cannot be capped";
  // Rows pointing at one large dictionary value, which the writer copies
  // (into its dictionary, then into the dictionary's page).
  constexpr int64_t kRows = 1000;
  arrow::StringBuilder texts;
  ASSERT_TRUE(texts.Append(std::string(64 << 20, 'x')).ok());
  auto values = *texts.Finish();
  auto indices = *arrow::MakeArrayFromScalar(arrow::Int32Scalar(0), kRows);
  auto column = *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()), indices, values);
  auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("d", column->type())}), kRows, {column});

  int failed = 0;
  for (int64_t margin_mib : {0, 16, 32, 64, 96, 128, 160, 192, 256}) {
    const int outcome = testing::run_with_capped_address_space(margin_mib << 20, [&] {
      // Bytes are counted, not kept: only the writer's own memory counts.
      auto written = [&]() -> Status {
        CRV_ASSIGN_OR_RETURN(auto writer, make_result_writer(ResultFileKind::Parquet, batch->schema(),
                                                             std::make_shared<arrow::io::MockOutputStream>()));
        CRV_TRY(writer->write(*batch));
        return writer->finish();
      }();
      return written.ok() ? 0 : 1;
    });
    ASSERT_GE(outcome, 0) << margin_mib << " MiB: " << (outcome == -1 ? "an exception escaped the writer"
                                                                      : "ended by a signal");
    failed += outcome == 1;
  }
  EXPECT_GT(failed, 0) << "no cap was small enough to fail the write";
}

// Row groups are cut at the writer's row group length whatever the batch
// sizes, and every row arrives in order.
TEST_F(ResultFileDir, ParquetRowGroupsSpanBatches) {
  auto schema = arrow::schema({arrow::field("n", arrow::int64())});
  const int64_t batch_rows = 400000;
  std::vector<BatchItem> items;
  for (int64_t b = 0; b < 3; ++b) {
    arrow::Int64Builder values;
    for (int64_t i = 0; i < batch_rows; ++i) ASSERT_TRUE(values.Append(b * batch_rows + i).ok());
    items.emplace_back(arrow::RecordBatch::Make(schema, batch_rows, {*values.Finish()}));
  }
  const fs::path path = dir_ / "out.parquet";
  ASSERT_TRUE(write(ResultFileKind::Parquet, path, items, schema).ok());
  auto file = *arrow::io::ReadableFile::Open(path.string());
  auto reader = *parquet::arrow::OpenFile(file, arrow::default_memory_pool());
  auto metadata = reader->parquet_reader()->metadata();
  const int64_t group = parquet::default_writer_properties()->max_row_group_length();
  ASSERT_EQ(metadata->num_row_groups(), 2);
  EXPECT_EQ(metadata->RowGroup(0)->num_rows(), group);
  EXPECT_EQ(metadata->RowGroup(1)->num_rows(), 3 * batch_rows - group);
  auto table = *reader->ReadTable();
  auto all = *arrow::Concatenate(table->column(0)->chunks());
  const auto& n = static_cast<const arrow::Int64Array&>(*all);
  ASSERT_EQ(n.length(), 3 * batch_rows);
  for (int64_t i = 0; i < n.length(); ++i) ASSERT_EQ(n.Value(i), i);
}

// The stream's row limit cuts a batch; the file holds exactly those rows.
TEST_F(ResultFileDir, RowLimitCutsTheFile) {
  auto schema = arrow::schema({arrow::field("n", arrow::int32())});
  auto batch = batch_of(schema, {"[1, 2, 3, 4, 5, 6, 7]"});
  const fs::path path = dir_ / "out.jsonl";
  auto written = write(ResultFileKind::JsonLines, path, {BatchItem(batch), BatchItem(batch)}, schema, 5);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(read_text(path), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n{\"n\":5}\n");
}

/// A table of every kind of value the text files write, `rows` rows of
/// varied values and nulls (texts to quote, ill-formed UTF-8, zoned times,
/// encoded columns), with lists and structs when `nested`. The last text
/// column is long, so that a batch of the whole table is cut into parts.
std::shared_ptr<arrow::RecordBatch> value_table(int rows, bool nested) {
  std::mt19937_64 random(rows);
  const char* const texts[] = {"plain", "", "a,b", "say \"hi\"", "one\ntwo", "cr\r", "é ü 日本", "tab\there"};
  struct Column {
    const char* name;
    std::shared_ptr<arrow::DataType> type;
    std::function<std::string(int)> value;  // the JSON of row i, "null" for none
  };
  auto quoted = [](std::string text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      if (c == '\n') { out += "\\n"; continue; }
      if (c == '\r') { out += "\\r"; continue; }
      if (c == '\t') { out += "\\t"; continue; }
      out.push_back(c);
    }
    return out + "\"";
  };
  auto maybe = [&](std::string v) { return random() % 7 == 0 ? std::string("null") : v; };
  std::vector<Column> columns = {
      {"int", arrow::int64(), [&](int) { return maybe(std::to_string(static_cast<int64_t>(random()))); }},
      {"uint", arrow::uint64(), [&](int) { return std::to_string(random()); }},
      {"double", arrow::float64(), [&](int) { return maybe(std::to_string((static_cast<double>(random() % 2000001) - 1e6) / 997.0)); }},
      {"float", arrow::float32(), [&](int i) { return maybe(std::to_string(static_cast<float>(i) / 3.0f)); }},
      {"bool", arrow::boolean(), [&](int) { return maybe(random() % 2 ? "true" : "false"); }},
      {"text", arrow::utf8(), [&](int) { return maybe(quoted(texts[random() % std::size(texts)])); }},
      {"large text", arrow::large_utf8(), [&](int i) { return quoted(texts[i % std::size(texts)]); }},
      {"binary", arrow::binary(), [&](int i) { return maybe(quoted(std::string(i % 5, static_cast<char>('a' + i % 26)))); }},
      {"date", arrow::date32(), [&](int) { return maybe(std::to_string(static_cast<int>(random() % 40000) - 20000)); }},
      {"timestamp", arrow::timestamp(arrow::TimeUnit::MICRO),
       [&](int) { return maybe(std::to_string(1704164645000006 + static_cast<int64_t>(random() % 100000000000))); }},
      {"utc", arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), [&](int i) { return std::to_string(1704164645000 + i); }},
      {"zoned", arrow::timestamp(arrow::TimeUnit::SECOND, "Europe/Paris"),
       [&](int) { return maybe(std::to_string(1704164645 + static_cast<int64_t>(random() % 40000000))); }},
      {"time", arrow::time64(arrow::TimeUnit::MICRO), [&](int) { return std::to_string(random() % 86400000000); }},
      {"decimal", arrow::decimal128(5, 2), [&](int i) { return maybe("\"" + std::to_string(i % 1999 - 999) + ".0" + std::to_string(i % 10) + "\""); }},
      {"null", arrow::null(), [](int) { return std::string("null"); }},
      {"month interval", arrow::month_interval(), [&](int i) { return maybe(std::to_string(i % 50 - 25)); }},
      {"long text", arrow::utf8(), [&](int i) { return quoted(std::to_string(i) + std::string(900, 'x') + ","); }},
  };
  if (nested) {
    columns.push_back({"list", arrow::list(arrow::int32()),
                       [&](int i) { return maybe(i % 3 ? "[1, null, " + std::to_string(i) + "]" : "[]"); }});
    columns.push_back({"struct", arrow::struct_({arrow::field("x", arrow::utf8()), arrow::field("y", arrow::float64())}),
                       [&](int i) { return maybe("{\"x\": " + (i % 2 ? quoted(texts[i % 8]) : "null") + ", \"y\": 2.5}"); }});
  }
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  for (const auto& column : columns) {
    std::string json = "[";
    for (int i = 0; i < rows; ++i) json += (i ? "," : "") + column.value(i);
    fields.push_back(arrow::field(column.name, column.type));
    arrays.push_back(json_array(column.type, json + "]"));
  }
  // Texts with ill-formed UTF-8, as a broken server may send.
  std::vector<std::string> raw;
  for (int i = 0; i < rows; ++i) raw.push_back(i % 3 ? std::string(texts[i % std::size(texts)]) : "\xff\xfe, broken");
  fields.push_back(arrow::field("ill-formed text", arrow::utf8()));
  arrays.push_back(raw_strings(raw));
  // A dictionary of texts, its indices varied.
  std::string indices = "[";
  for (int i = 0; i < rows; ++i) indices += (i ? "," : "") + maybe(std::to_string(i % 4));
  auto dictionary = *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), arrow::utf8()),
                                                        json_array(arrow::int8(), indices + "]"),
                                                        json_array(arrow::utf8(), R"(["a", null, "c,d", ""])"));
  fields.push_back(arrow::field("dictionary", dictionary->type()));
  arrays.push_back(dictionary);
  return arrow::RecordBatch::Make(arrow::schema(fields), rows, arrays);
}

// Rows formatted on a pool give the text of the caller's thread alone, byte
// for byte, whatever the batches: one row each, odd sizes with empty batches
// between them, and one batch large enough to be cut into parts.
TEST_F(ResultFileDir, TextOnSeveralThreadsIsTheTextOnOne) {
  const int rows = 1500;
  struct Plan {
    const char* name;
    std::vector<int64_t> sizes;  // repeated until the rows run out
  };
  const Plan plans[] = {
      {"one row each", {1}},
      {"odd sizes", {0, 7, 1, 0, 13, 101, 3, 389}},
      {"the whole table", {rows}},
  };
  for (bool nested : {false, true}) {
    auto table = value_table(rows, nested);
    ASSERT_GT(arrow::util::TotalBufferSize(*table), 1 << 20);  // cut into parts when whole
    for (ResultFileKind kind : kTextKinds) {
      if (nested && kind == ResultFileKind::Csv) continue;  // no CSV form
      for (const auto& plan : plans) {
        SCOPED_TRACE(std::string(plan.name) + (nested ? " nested" : "") + " kind " + std::to_string(static_cast<int>(kind)));
        std::string texts[2];
        for (size_t t : {0, 1}) {
          std::vector<BatchItem> items;
          for (int64_t start = 0, k = 0; start < rows; ++k) {
            const int64_t size = std::min<int64_t>(plan.sizes[k % plan.sizes.size()], rows - start);
            items.emplace_back(table->Slice(start, size));
            start += size;
          }
          const fs::path path = dir_ / "out";
          auto written = write(kind, path, std::move(items), table->schema(), std::nullopt, t == 0 ? 1 : 4);
          ASSERT_TRUE(written.ok()) << written.error().message();
          texts[t] = read_text(path);
        }
        ASSERT_GT(texts[0].size(), static_cast<size_t>(rows));
        if (texts[0] != texts[1]) {
          size_t at = 0;
          while (at < std::min(texts[0].size(), texts[1].size()) && texts[0][at] == texts[1][at]) ++at;
          FAIL() << "differ at byte " << at << " of " << texts[0].size() << ": one thread \""
                 << texts[0].substr(at, 60) << "\", several \"" << texts[1].substr(at, 60) << "\"";
        }
      }
    }
  }
}

// A failure after rows were written (the stream breaks, a value has no form
// in the format) leaves an existing file exactly as it was and no temporary
// file beside it; the stream's own error comes back unchanged. Formatted on
// several threads, the first failure in the order of the result is the one
// reported.
TEST_F(ResultFileDir, FailureKeepsTheOldFile) {
  auto schema = arrow::schema({arrow::field("n", arrow::int32()), arrow::field("b", arrow::binary())});
  auto good = batch_of(schema, {"[1, 2]", R"(["x", "y"])"});
  // A list has no CSV form; the other formats take it.
  auto nested_schema = arrow::schema({arrow::field("n", arrow::int32()), arrow::field("l", arrow::list(arrow::int32()))});
  auto nested = batch_of(nested_schema, {"[1]", "[[1, 2]]"});
  const Error broken("connection reset mid-stream");
  const char* const refused = "Column \"l\": Unsupported Type: list<item: int32>";
  for (size_t threads : kThreadCounts) {
    for (ResultFileKind kind : kAllKinds) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " on threads " + std::to_string(threads));
      const fs::path path = dir_ / "result";
      {
        std::ofstream(path) << "old content";
      }
      auto written = write(kind, path, {BatchItem(good), BatchItem(broken), BatchItem(good)}, schema, std::nullopt, threads);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message(), "connection reset mid-stream");
      EXPECT_EQ(read_text(path), "old content");
      EXPECT_EQ(entries(), std::vector<std::string>{"result"});
      if (kind == ResultFileKind::Csv) {
        // Refused up front, and by the batch that brings it after rows were
        // formatted, before the stream's later error.
        const std::vector<BatchItem> streams[] = {
            {BatchItem(nested)},
            {BatchItem(good), BatchItem(good), BatchItem(nested), BatchItem(good), BatchItem(broken)},
        };
        for (const auto& items : streams) {
          auto failed = write(kind, path, items, items.size() == 1 ? nested_schema : schema, std::nullopt, threads);
          ASSERT_FALSE(failed.ok());
          EXPECT_EQ(failed.error().message(), refused);
          EXPECT_EQ(read_text(path), "old content");
          EXPECT_EQ(entries(), std::vector<std::string>{"result"});
        }
      }
      // And the file is replaced once a result is complete.
      ASSERT_TRUE(write(kind, path, {BatchItem(good)}, schema, std::nullopt, threads).ok());
      EXPECT_NE(read_text(path), "old content");
      EXPECT_EQ(entries(), std::vector<std::string>{"result"});
    }
  }
}

// A column Parquet cannot hold is refused by name, as the text formats name
// theirs: a type it has no form for before anything is written (with the
// announced schema, or with the first batch's when none was announced), a
// value it refuses (a null inside a dictionary, seconds beyond its
// milliseconds) when its rows come. The old file stays.
TEST_F(ResultFileDir, ParquetRefusesColumnsByName) {
  auto null_of = [](const std::shared_ptr<arrow::DataType>& type) { return *arrow::MakeArrayOfNull(type, 1); };
  auto text = arrow::utf8();
  const std::string column = "Parquet argument error: Column \"odd \\\"name\\\"\": ";
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> array;  // one row
    bool by_type;                         // refused before any row is read
    std::string error;                    // after the column's name
  };
  const Case cases[] = {
      {"negative decimal scale", null_of(arrow::decimal128(5, -2)), true,
       "Scale must be a non-negative integer that does not exceed precision for Decimal logical type"},
      {"fixed-size binary of width 0", null_of(arrow::fixed_size_binary(0)), true,
       "Invalid FIXED_LEN_BYTE_ARRAY length: 0"},
      {"interval", null_of(arrow::month_day_nano_interval()), true,
       "Unhandled type for Arrow to Parquet schema conversion: month_day_nano_interval"},
      {"run-end encoded", *arrow::RunEndEncodedArray::Make(1, json_array(arrow::int32(), "[1]"), json_array(text, R"(["x"])")),
       true, "Unhandled type for Arrow to Parquet schema conversion: run_end_encoded<run_ends: int32, values: string>"},
      {"union", null_of(arrow::sparse_union({arrow::field("a", arrow::int32())})), true,
       "Unhandled type for Arrow to Parquet schema conversion: sparse_union<a: int32=0>"},
      {"nested interval", null_of(arrow::list(arrow::day_time_interval())), true,
       "Unhandled type for Arrow to Parquet schema conversion: day_time_interval"},
      {"null inside a dictionary", *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), text),
                                                                     json_array(arrow::int8(), "[0]"),
                                                                     json_array(text, R"(["a", null])")),
       false, "Writing DictionaryArray with null encoded in dictionary type not yet supported"},
      {"seconds beyond milliseconds", json_array(arrow::timestamp(arrow::TimeUnit::SECOND), "[9223372036854775807]"),
       false, "Integer overflow when casting timestamp value 9223372036854775807 from timestamp[s] to timestamp[ms]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto schema = arrow::schema({arrow::field("n", arrow::int32()), arrow::field("odd \"name\"", c.array->type())});
    auto batch = arrow::RecordBatch::Make(schema, 1, {json_array(arrow::int32(), "[1]"), c.array});
    ASSERT_TRUE(batch->Validate().ok());
    if (c.by_type) {
      auto sink = *arrow::io::BufferOutputStream::Create();
      auto writer = make_result_writer(ResultFileKind::Parquet, schema, sink);
      ASSERT_FALSE(writer.ok());
      EXPECT_EQ(writer.error().message(), column + c.error);
      EXPECT_EQ(*sink->Tell(), 0);
    }
    for (const auto& announced : {schema, std::shared_ptr<arrow::Schema>()}) {
      const fs::path path = dir_ / "result";
      {
        std::ofstream(path) << "old content";
      }
      auto written = write(ResultFileKind::Parquet, path, {BatchItem(batch)}, announced);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message(), column + c.error);
      EXPECT_EQ(read_text(path), "old content");
      EXPECT_EQ(entries(), std::vector<std::string>{"result"});
    }
  }
}

// A disk that fills while the file is written: the system's text, the old
// file intact. A file size limit stands in for the full disk.
TEST_F(ResultFileDir, FullDiskKeepsTheOldFile) {
  auto schema = arrow::schema({arrow::field("text", arrow::utf8())});
  std::string long_json = "[";
  // Distinct texts, so that no encoding makes them small.
  for (int i = 0; i < 4000; ++i) long_json += std::string(i ? "," : "") + "\"" + std::to_string(i) + std::string(100, 'x') + "\"";
  auto batch = batch_of(schema, {long_json + "]"});
  const fs::path path = dir_ / "result";
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  for (size_t threads : kThreadCounts) {
    for (ResultFileKind kind : kAllKinds) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " on threads " + std::to_string(threads));
      {
        std::ofstream(path) << "old content";
      }
      struct rlimit small = old_limit;
      small.rlim_cur = 64 * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      auto written = write(kind, path, {BatchItem(batch), BatchItem(batch)}, schema, std::nullopt, threads);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message(), "Io error: File too large");
      EXPECT_EQ(read_text(path), "old content");
      EXPECT_EQ(entries(), std::vector<std::string>{"result"});
    }
  }
  std::signal(SIGXFSZ, old_handler);
}

/// A batch of 2^40 nulls: hours of text, in no memory at all.
std::shared_ptr<arrow::RecordBatch> endless_nulls() {
  const int64_t rows = int64_t{1} << 40;
  return arrow::RecordBatch::Make(arrow::schema({arrow::field("n", arrow::null())}), rows,
                                  {std::make_shared<arrow::NullArray>(rows)});
}

/// An output that asks the write to stop on its first bytes (those past
/// `after`), as a Ctrl-C in the middle of a batch would.
class StoppingSink : public arrow::io::OutputStream {
 public:
  explicit StoppingSink(std::stop_source stop, int64_t after = 0) : stop_(std::move(stop)), after_(after) {}
  arrow::Status Write(const void* /*data*/, int64_t nbytes) override {
    if (written_ + nbytes > after_) stop_.request_stop();
    written_ += nbytes;
    return arrow::Status::OK();
  }
  arrow::Status Close() override { return arrow::Status::OK(); }
  arrow::Result<int64_t> Tell() const override { return written_; }
  bool closed() const override { return false; }

 private:
  std::stop_source stop_;
  int64_t after_;
  int64_t written_ = 0;
};

// A stop asked for in the middle of a batch ends its write within a part,
// however many rows are left.
TEST(ResultWriters, StopEndsAWriteInsideItsBatch) {
  auto batch = endless_nulls();
  for (ResultFileKind kind : kAllKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::stop_source stop;
    auto writer = make_result_writer(kind, batch->schema(), std::make_shared<StoppingSink>(stop), stop.get_token());
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    auto written = (*writer)->write(*batch);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code(), kStoppedErrorCode);
  }
}

// A row group is written column by column, and a stop requested while one
// column is written ends the write before the next: the rows of a whole
// group of wide rows can take seconds.
TEST(ResultWriters, StopEndsAParquetRowGroupBetweenItsColumns) {
  const int64_t rows = parquet::default_writer_properties()->max_row_group_length();
  auto nulls = std::make_shared<arrow::NullArray>(rows);
  auto batch = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("a", arrow::null()), arrow::field("b", arrow::null())}), rows, {nulls, nulls});
  std::stop_source stop;
  // Past the file's leading magic number, written as it is opened.
  auto sink = std::make_shared<StoppingSink>(stop, /*after=*/4);
  auto writer = make_result_writer(ResultFileKind::Parquet, batch->schema(), sink, stop.get_token());
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  ASSERT_FALSE(stop.stop_requested());
  auto written = (*writer)->write(*batch);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code(), kStoppedErrorCode);
}

/// The items of `items` in order; asking for item `stop_at` (the end, when
/// that is past the last) first asks the write to stop.
class StoppingSource : public flight::BatchSource {
 public:
  StoppingSource(std::vector<BatchItem> items, size_t stop_at, std::stop_source stop)
      : items_(std::move(items)), stop_at_(stop_at), stop_(std::move(stop)) {}
  asio::awaitable<std::optional<BatchItem>> next() override {
    if (next_ == stop_at_) stop_.request_stop();
    if (next_ == items_.size()) co_return std::nullopt;
    co_return items_[next_++];
  }

 private:
  std::vector<BatchItem> items_;
  size_t stop_at_;
  std::stop_source stop_;
  size_t next_ = 0;
};

// A write the caller stops (Ctrl-C) leaves the old file and nothing beside
// it: stopped before any row, in a batch that would never end, and with the
// end of the result, when the new file is complete but not yet in place.
TEST_F(ResultFileDir, StopKeepsTheOldFile) {
  auto batch = endless_nulls();
  auto few = batch->Slice(0, 3);
  struct Case {
    const char* name;
    std::vector<BatchItem> items;
    size_t stop_at;
  };
  const Case cases[] = {
      {"before the first batch", {few}, 0},
      {"with a batch without end", {few, batch}, 1},
      {"at the end of the result", {few, few}, 2},
  };
  for (size_t threads : kThreadCounts) {
    for (ResultFileKind kind : kAllKinds) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(static_cast<int>(kind)) + " on threads " +
                     std::to_string(threads));
        const fs::path path = dir_ / "result";
        {
          std::ofstream(path) << "old content";
        }
        std::stop_source stop;
        ResultBatchStream stream(std::make_unique<StoppingSource>(c.items, c.stop_at, stop), std::nullopt);
        auto written =
            rpc::block_on(write_result_file(kind, path, stream, batch->schema(), threads, stop.get_token()));
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().code(), kStoppedErrorCode);
        EXPECT_EQ(read_text(path), "old content");
        EXPECT_EQ(entries(), std::vector<std::string>{"result"});
      }
    }
  }
}

// A row whose text does not fit in the memory the process may use fails the
// write with an error, on the caller's thread as on a pool, and the old file
// stays.
TEST_F(ResultFileDir, RunningOutOfMemoryFailsTheWrite) {
  // The batch is mapped already; its text does not fit.
  constexpr int64_t kRoom = int64_t{64} << 20;
  auto batch = flight::one_long_text(int64_t{128} << 20);
  auto schema = batch->schema();
  const fs::path path = dir_ / "result";
  for (size_t threads : kThreadCounts) {
    for (ResultFileKind kind : {ResultFileKind::Csv, ResultFileKind::JsonLines}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " on threads " + std::to_string(threads));
      {
        std::ofstream(path) << "old content";
      }
      testing::expect_in_capped_child(kRoom, [&] {
        auto written = write(kind, path, {BatchItem(batch)}, schema, std::nullopt, threads);
        return !written.ok() && written.error().message() == "Out of memory while writing the result file";
      });
      EXPECT_EQ(read_text(path), "old content");
      EXPECT_EQ(entries(), std::vector<std::string>{"result"});
    }
  }
}

// A path that cannot be written fails before the stream is read, with the
// system's text, and creates nothing.
TEST_F(ResultFileDir, UnwritablePaths) {
  auto schema = arrow::schema({arrow::field("n", arrow::int32())});
  auto batch = batch_of(schema, {"[1]"});
  fs::create_directories(dir_ / "sub");
  struct Case {
    fs::path path;
    const char* error;
  };
  const Case cases[] = {
      {dir_ / "missing" / "out.csv", "Io error: No such file or directory"},
      {dir_ / "sub", "Io error: Is a directory"},
  };
  for (ResultFileKind kind : kAllKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path.string());
      auto written = write(kind, c.path, {BatchItem(batch)}, schema);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message(), c.error);
      EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
    }
  }
  if (::geteuid() != 0) {  // root may write anything
    const fs::path locked = dir_ / "locked.csv";
    std::ofstream(locked) << "keep";
    fs::permissions(locked, fs::perms::owner_read);
    auto written = write(ResultFileKind::Csv, locked, {BatchItem(batch)}, schema);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Io error: Permission denied");
    EXPECT_EQ(read_text(locked), "keep");
  }
}

}  // namespace
}  // namespace corvane::results
