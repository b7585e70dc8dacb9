#include "results/result_files.h"

// gcc 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines a large frame's allocator; the pairing is correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/extension_type.h>
#include <arrow/table.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/base64.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/key_value_metadata.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/exception.h>
#include <parquet/file_writer.h>

#include "api/json_text.h"
#include "common/error_codes.h"
#include "common/file_replacement.h"
#include "common/thread_start.h"
#include "common/text_scan.h"
#include "common/utf8.h"
#include "flight/arrow_error.h"
#include "results/cell_render.h"
#include "results/format_pool.h"
#include "results/row_weight.h"

namespace corvane::results {
namespace {

/// Text is handed to the output in pieces of about this size: large enough
/// that system calls cost little, small enough to stay out of the way.
constexpr size_t kFlushBytes = 1 << 20;

/// Room left beyond a part's estimated text: the estimate is rough for the
/// last few bytes of a row.
constexpr size_t kRoomSlack = 64;
/// The most room made for one part ahead of its text.
constexpr int64_t kMostRoom = int64_t{1} << 30;

Error io_error(const std::error_code& code) {
  return Error("Io error: " + code.message()).with_code(kIoErrorCode);
}

Error stopped_error() { return Error("stopped").with_code(kStoppedErrorCode); }

/// Ends a write once the caller has asked it to stop; looked at between
/// parts, so that a batch of any number of rows stops within one part.
Status unless_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) return stopped_error();
  return {};
}

/// Text of the CSV and JSON writers, collected and handed to the output in
/// large pieces.
class TextOutput {
 public:
  explicit TextOutput(std::shared_ptr<arrow::io::OutputStream> sink) : sink_(std::move(sink)) {
    buffer_.reserve(kFlushBytes + kFlushBytes / 4);
  }

  std::string& buffer() { return buffer_; }

  /// Writes the buffer out once it has grown to a piece worth writing.
  Status maybe_flush() { return buffer_.size() >= kFlushBytes ? flush() : Status{}; }

  /// Writes `text` after what is buffered; a piece worth writing goes out
  /// as it is, without a copy.
  Status write(std::string_view text) {
    // A part's text is usually a piece worth writing by itself.
    if (buffer_.empty() && text.size() >= kFlushBytes / 8) return write_out(text);
    if (buffer_.size() + text.size() < kFlushBytes) {
      buffer_.append(text);
      return {};
    }
    CRV_TRY(flush());
    return write_out(text);
  }

  /// Makes room for about `bytes` more, so that the text of a heavy row
  /// does not grow the buffer by doubling it.
  void make_room(int64_t bytes) {
    // An estimate beyond any real row (a hostile one) is left to grow as it goes.
    if (bytes > 0 && bytes < kMostRoom) buffer_.reserve(buffer_.size() + static_cast<size_t>(bytes) + kRoomSlack);
  }

  Status flush() {
    if (buffer_.empty()) return {};
    auto written = write_out(buffer_);
    buffer_.clear();
    // A heavy row grew the buffer past its usual size: that memory goes
    // with it.
    if (buffer_.capacity() > 4 * kFlushBytes) {
      std::string().swap(buffer_);
      buffer_.reserve(kFlushBytes + kFlushBytes / 4);
    }
    return written;
  }

 private:
  Status write_out(std::string_view text) {
    auto st = sink_->Write(text.data(), static_cast<int64_t>(text.size()));
    if (!st.ok()) return flight::arrow_error(st);
    return {};
  }

  std::shared_ptr<arrow::io::OutputStream> sink_;
  std::string buffer_;
};

/// The text of a CSV or JSON file in three pieces: what comes before a
/// batch's rows, the rows of any part of the result, and what ends the file.
/// The rows of each part are formatted apart from the others (on several
/// threads at once) and the texts joined in the order of the parts.
class TextFormat {
 public:
  virtual ~TextFormat() = default;
  /// Appends what comes before the rows of a batch of `schema`, called for
  /// each batch in the order they arrive.
  virtual Status lead(const arrow::Schema& schema, std::string& out) = 0;
  /// Appends the rows of `batch`; `first` when no row of the result comes
  /// before them. Safe to call from several threads at once.
  virtual Status rows(const arrow::RecordBatch& batch, bool first, std::string& out) const = 0;
  /// Appends what ends the file, once after the last batch.
  virtual void tail(bool any_row, std::string& out) = 0;
  /// How much text the rows of `batch` become, about.
  virtual RowWeights weigh(const arrow::RecordBatch& batch) const {
    // A separator after every value.
    return RowWeights(batch, /*per_value=*/1);
  }
};

/// The text of one part, about: parts are cut by what their rows are written
/// as, so that a dictionary value counts for every row that points at it
/// and a null for every cell it fills. A row heavier than this is a part of
/// its own.
constexpr int64_t kPartBytes = 256 << 10;

/// At most this many rows in one part, however light: a part is the unit of
/// work of a formatting thread.
constexpr int64_t kPartRows = 64 << 10;

// ---------------------------------------------------------------- CSV

bool csv_needs_quotes(std::string_view field) { return find_any_byte(field, ",\"\n\r") < field.size(); }

/// Whether the text of a column's values can hold a delimiter, a quote or a
/// line break; numbers, booleans, times and hexadecimal bytes never do, and
/// are not scanned.
bool csv_text_may_need_quotes(const arrow::DataType& type) {
  if (arrow::is_numeric(type.id()) || arrow::is_decimal(type.id()) || arrow::is_temporal(type.id()) ||
      arrow::is_interval(type.id()))
    return false;
  switch (type.id()) {
    case arrow::Type::BOOL:
    case arrow::Type::NA:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::BINARY_VIEW:
    case arrow::Type::FIXED_SIZE_BINARY:
    case arrow::Type::DURATION: return false;
    default: return true;
  }
}

/// Whether some field of `column` may need quotes: not when it is text whose
/// bytes hold no delimiter, quote or line break at all (its fields are those
/// bytes, or U+FFFD in place of some).
bool csv_column_may_need_quotes(const arrow::Array& column) {
  if (!csv_text_may_need_quotes(*column.type())) return false;
  const auto bytes = value_bytes(column);
  return !bytes || csv_needs_quotes(*bytes);
}

/// Encloses the field that begins at `start` and ends `text` in double
/// quotes, doubling the quotes inside, where it stands.
void quote_in_place(std::string& text, size_t start) {
  const size_t end = text.size();
  const size_t quotes = static_cast<size_t>(std::count(text.begin() + static_cast<ptrdiff_t>(start), text.end(), '"'));
  text.resize(end + quotes + 2);
  size_t to = text.size();
  text[--to] = '"';
  for (size_t from = end; from > start;) {
    const char c = text[--from];
    text[--to] = c;
    if (c == '"') text[--to] = '"';
  }
  text[--to] = '"';
}

class CsvFormat : public TextFormat {
 public:
  explicit CsvFormat(std::shared_ptr<arrow::Schema> schema) : schema_(std::move(schema)) {}

  Status lead(const arrow::Schema& schema, std::string& b) override {
    // The header comes with the first batch, even one without rows, so a
    // result without rows still names its columns.
    if (!header_written_) {
      CRV_TRY(check_columns(schema, CellStyle::CsvFile));
      write_header(schema, b);
    }
    return {};
  }

  Status rows(const arrow::RecordBatch& batch, bool /*first*/, std::string& b) const override {
    CRV_ASSIGN_OR_RETURN(auto cols, make_row_renderers(batch, CellStyle::CsvFile));
    if (write_plain_rows(batch, cols, b)) return {};
    std::vector<char> scan(cols.size());
    for (size_t c = 0; c < cols.size(); ++c)
      scan[c] = !cols[c]->csv_plain() && csv_column_may_need_quotes(*batch.column(static_cast<int>(c)));
    for (int64_t row = 0; row < batch.num_rows(); ++row) {
      for (size_t c = 0; c < cols.size(); ++c) {
        if (c > 0) b.push_back(',');
        if (cols[c]->is_null(row)) continue;  // a null is an empty field
        const size_t start = b.size();
        cols[c]->valid_text_of(row, b);
        // An empty text is quoted, so that readers tell it from a null.
        if (b.size() == start) {
          b.append("\"\"");
          continue;
        }
        if (!scan[c]) continue;
        if (csv_needs_quotes(std::string_view(b.data() + start, b.size() - start))) quote_in_place(b, start);
      }
      b.push_back('\n');
    }
    return {};
  }

  void tail(bool /*any_row*/, std::string& b) override {
    // A result that brought no batch still has the columns it announced.
    if (!header_written_ && schema_) write_header(*schema_, b);
  }

 private:
  /// The values of a text column whose fields are its bytes as they are.
  struct PlainText {
    const char* data;
    const int32_t* offsets32;
    const int64_t* offsets64;
    int64_t offset(int64_t row) const { return offsets32 ? offsets32[row] : offsets64[row]; }
  };

  /// Writes the rows of `batch` when every field of them is plain text: no
  /// null, and bytes that need neither quotes nor replacing (the common
  /// text-only result). Their text's length is known from the offsets, so
  /// it is sized once and the values copied straight into it, without a
  /// call per field. False, having written nothing, for any other rows.
  static bool write_plain_rows(const arrow::RecordBatch& batch,
                               const std::vector<std::unique_ptr<CellRenderer>>& cols, std::string& b) {
    const int64_t rows = batch.num_rows();
    if (cols.empty() || rows == 0) return false;
    std::vector<PlainText> columns;
    columns.reserve(cols.size());
    size_t length = 0;
    for (size_t c = 0; c < cols.size(); ++c) {
      const arrow::Array& column = *batch.column(static_cast<int>(c));
      if (!cols[c]->csv_plain() || column.null_count() != 0) return false;
      PlainText text{};
      if (column.type_id() == arrow::Type::STRING) {
        const auto& strings = static_cast<const arrow::StringArray&>(column);
        text = {reinterpret_cast<const char*>(strings.raw_data()), strings.raw_value_offsets(), nullptr};
      } else if (column.type_id() == arrow::Type::LARGE_STRING) {
        const auto& strings = static_cast<const arrow::LargeStringArray&>(column);
        text = {reinterpret_cast<const char*>(strings.raw_data()), nullptr, strings.raw_value_offsets()};
      } else {
        return false;
      }
      // An empty text is quoted, so that readers tell it from a null.
      int64_t empty = 0;
      for (int64_t row = 0; row < rows; ++row) empty += text.offset(row + 1) == text.offset(row);
      length += static_cast<size_t>(text.offset(rows) - text.offset(0) + 2 * empty);
      columns.push_back(text);
    }
    // A delimiter after each field but the last of a row, a line break after that.
    length += static_cast<size_t>(rows) * cols.size();
    const size_t start = b.size();
    b.resize(start + length);
    char* out = b.data() + start;
    const size_t last = columns.size() - 1;
    for (int64_t row = 0; row < rows; ++row) {
      for (size_t c = 0; c <= last; ++c) {
        const PlainText& text = columns[c];
        const int64_t begin = text.offset(row);
        const auto size = static_cast<size_t>(text.offset(row + 1) - begin);
        if (size == 0) {
          out[0] = '"';
          out[1] = '"';
          out += 2;
        } else {
          std::memcpy(out, text.data + begin, size);
          out += size;
        }
        *out++ = c == last ? '\n' : ',';
      }
    }
    return true;
  }

  void write_header(const arrow::Schema& schema, std::string& b) {
    for (int c = 0; c < schema.num_fields(); ++c) {
      if (c > 0) b.push_back(',');
      const std::string name = utf8_lossy(schema.field(c)->name());
      const size_t start = b.size();
      b.append(name);
      if (name.empty() || csv_needs_quotes(name)) quote_in_place(b, start);
    }
    b.push_back('\n');
    header_written_ = true;
  }

  std::shared_ptr<arrow::Schema> schema_;
  bool header_written_ = false;
};

// ---------------------------------------------------------------- JSON

class JsonFormat : public TextFormat {
 public:
  explicit JsonFormat(bool lines) : lines_(lines) {}

  Status lead(const arrow::Schema& /*schema*/, std::string& /*b*/) override { return {}; }

  Status rows(const arrow::RecordBatch& batch, bool first, std::string& b) const override {
    CRV_ASSIGN_OR_RETURN(auto cols, make_row_renderers(batch, CellStyle::JsonFile));
    // Each member as it follows another: a comma, the key and a colon.
    std::vector<std::string> keys;
    keys.reserve(cols.size());
    for (const auto& field : batch.schema()->fields()) {
      std::string key = ",";
      api::write_json_string(key, field->name());
      key.push_back(':');
      keys.push_back(std::move(key));
    }
    bool any_row = !first;
    for (int64_t row = 0; row < batch.num_rows(); ++row) {
      if (!lines_) b.push_back(any_row ? ',' : '[');
      any_row = true;
      b.push_back('{');
      bool first_member = true;
      for (size_t c = 0; c < cols.size(); ++c) {
        if (cols[c]->is_null(row)) continue;  // a null has no member at all
        b.append(keys[c], first_member ? 1 : 0);
        first_member = false;
        cols[c]->valid_json_of(row, b);
      }
      b.push_back('}');
      if (lines_) b.push_back('\n');
    }
    return {};
  }

  void tail(bool any_row, std::string& b) override {
    if (!lines_) b.append(any_row ? "]" : "[]");
  }

  RowWeights weigh(const arrow::RecordBatch& batch) const override { return RowWeights::json_objects(batch); }

 private:
  bool lines_;
};

/// Writes the text of a CSV or JSON file onto its output, one part after
/// another on the calling thread.
class TextWriter : public ResultWriter {
 public:
  TextWriter(std::unique_ptr<TextFormat> format, std::shared_ptr<arrow::io::OutputStream> sink,
             std::stop_token stop)
      : format_(std::move(format)), out_(std::move(sink)), stop_(std::move(stop)) {}

  Status write(const arrow::RecordBatch& batch) override {
    CRV_TRY(format_->lead(*batch.schema(), out_.buffer()));
    const RowWeights weights = format_->weigh(batch);
    // A batch without rows is one part: CSV's header comes with it.
    int64_t end = -1;
    for (int64_t start = 0; end < batch.num_rows(); start = end) {
      CRV_TRY(unless_stopped(stop_));
      const RowWeights::Part next = weights.next_part(start, kPartBytes, kPartRows);
      end = next.end;
      const auto part = batch.Slice(start, end - start);  // shares the buffers
      out_.make_room(next.weight);
      CRV_TRY(format_->rows(*part, !any_row_, out_.buffer()));
      any_row_ = any_row_ || part->num_rows() > 0;
      CRV_TRY(out_.maybe_flush());
    }
    return {};
  }

  Status finish() override {
    format_->tail(any_row_, out_.buffer());
    return out_.flush();
  }

 private:
  std::unique_ptr<TextFormat> format_;
  TextOutput out_;
  std::stop_token stop_;
  bool any_row_ = false;
};

// ---------------------------------------------------------------- Parquet

Error parquet_error(const arrow::Status& st) {
  return Error("Parquet argument error: " + st.message()).with_code(kArrowErrorCode);
}

/// How our files hold Arrow data: with the Arrow schema stored, so that
/// readers restore the exact types.
std::shared_ptr<parquet::ArrowWriterProperties> parquet_arrow_properties() {
  return parquet::ArrowWriterProperties::Builder().store_schema()->build();
}

/// A refusal of one column, named as the text formats name theirs.
Error parquet_column_error(const arrow::Field& field, std::string_view reason) {
  return Error("Parquet argument error: " + column_error(field, reason).message()).with_code(kArrowErrorCode);
}

/// Refuses, by name, a column whose type Parquet cannot hold (an interval, a
/// union, a decimal with a negative scale, ...): each column is converted on
/// its own, so that the refusal can say which.
Status check_parquet_columns(const arrow::Schema& schema) {
  const auto properties = parquet::default_writer_properties();
  const auto arrow_properties = parquet_arrow_properties();
  for (const auto& field : schema.fields()) {
    const auto alone = arrow::schema({field});
    std::shared_ptr<parquet::SchemaDescriptor> converted;
    arrow::Status st;
    try {
      st = parquet::arrow::ToParquetSchema(alone.get(), *properties, *arrow_properties, &converted);
    } catch (const std::exception& e) {  // a ParquetException from a node it cannot make
      st = arrow::Status::Invalid(e.what());
    }
    if (!st.ok()) return parquet_column_error(*field, st.message());
  }
  return {};
}

/// Whether `data`, or a column nested in it, is a dictionary whose values
/// hold a null: Parquet's writer refuses to write those rows.
bool dictionary_holds_null(const arrow::ArrayData& data) {
  if (data.length == 0) return false;
  const arrow::DataType* type = data.type.get();
  if (type->id() == arrow::Type::EXTENSION) type = static_cast<const arrow::ExtensionType&>(*type).storage_type().get();
  if (type->id() == arrow::Type::DICTIONARY && data.dictionary && data.dictionary->GetNullCount() > 0) return true;
  for (const auto& child : data.child_data)
    if (child && dictionary_holds_null(*child)) return true;
  return false;
}

/// The key-value metadata that lets Arrow readers restore the exact schema:
/// the schema's own metadata and the schema itself in IPC form, Base64
/// encoded, under "ARROW:schema".
arrow::Result<std::shared_ptr<const arrow::KeyValueMetadata>> stored_schema_metadata(const arrow::Schema& schema) {
  auto metadata = schema.metadata() ? schema.metadata()->Copy() : std::make_shared<arrow::KeyValueMetadata>();
  ARROW_ASSIGN_OR_RAISE(auto serialized, arrow::ipc::SerializeSchema(schema));
  metadata->Append("ARROW:schema", arrow::util::base64_encode(serialized->ToString()));
  return metadata;
}

arrow::Result<std::unique_ptr<parquet::arrow::FileWriter>> open_parquet_writer(
    const std::shared_ptr<arrow::Schema>& schema, std::shared_ptr<arrow::io::OutputStream> sink) {
  auto properties = parquet::default_writer_properties();
  auto arrow_properties = parquet_arrow_properties();
  std::shared_ptr<parquet::SchemaDescriptor> converted;
  ARROW_RETURN_NOT_OK(parquet::arrow::ToParquetSchema(schema.get(), *properties, *arrow_properties, &converted));
  // Arrow names the root group "schema"; our files name it "arrow_schema".
  const auto& root = *converted->group_node();
  parquet::schema::NodeVector fields;
  for (int k = 0; k < root.field_count(); ++k) fields.push_back(root.field(k));
  auto renamed = std::static_pointer_cast<parquet::schema::GroupNode>(
      parquet::schema::GroupNode::Make("arrow_schema", parquet::Repetition::REQUIRED, fields));
  ARROW_ASSIGN_OR_RAISE(auto metadata, stored_schema_metadata(*schema));
  std::unique_ptr<parquet::ParquetFileWriter> file;
  PARQUET_CATCH_NOT_OK(file = parquet::ParquetFileWriter::Open(std::move(sink), std::move(renamed), properties,
                                                                std::move(metadata)));
  std::unique_ptr<parquet::arrow::FileWriter> writer;
  ARROW_RETURN_NOT_OK(parquet::arrow::FileWriter::Make(arrow::default_memory_pool(), std::move(file), schema,
                                                       arrow_properties, &writer));
  return writer;
}

/// Refuses, naming it, a column of `schema` that `kind` has no form for: the
/// one check that every way of writing a file runs before its first byte.
Status check_file_columns(ResultFileKind kind, const arrow::Schema& schema) {
  switch (kind) {
    case ResultFileKind::Csv: return check_columns(schema, CellStyle::CsvFile);
    case ResultFileKind::JsonArray:
    case ResultFileKind::JsonLines: return check_columns(schema, CellStyle::JsonFile);
    case ResultFileKind::Parquet: return check_parquet_columns(schema);
  }
  return {};
}

class ParquetWriter : public ResultWriter {
 public:
  ParquetWriter(std::unique_ptr<parquet::arrow::FileWriter> writer, std::stop_token stop)
      : writer_(std::move(writer)),
        stop_(std::move(stop)),
        group_rows_(parquet::default_writer_properties()->max_row_group_length()) {}

  Status write(const arrow::RecordBatch& batch) override {
    // Batches are held until they make a whole row group, which is then
    // written column by column: several times quicker than feeding each
    // small batch through the writer, for the same memory (the writer would
    // hold the row group's encoded pages instead).
    if (!writer_) return abandoned();
    if (batch.num_rows() == 0) return {};
    // Refused before any of it is held, so that nothing of it is written.
    for (int c = 0; c < batch.num_columns(); ++c)
      if (dictionary_holds_null(*batch.column_data(c)))
        return parquet_column_error(*batch.schema()->field(c),
                                    "Writing DictionaryArray with null encoded in dictionary type not yet supported");
    pending_.push_back(arrow::RecordBatch::Make(batch.schema(), batch.num_rows(), batch.column_data()));  // shares the buffers
    pending_rows_ += batch.num_rows();
    while (pending_rows_ >= group_rows_) {
      CRV_TRY(unless_stopped(stop_));
      CRV_TRY(write_group(group_rows_));
    }
    return {};
  }

  Status finish() override {
    if (!writer_) return abandoned();
    if (pending_rows_ > 0) CRV_TRY(write_group(pending_rows_));
    auto st = writer_->Close();
    if (!st.ok()) return parquet_error(st);
    return {};
  }

 private:
  /// Writes the first `rows` pending rows as one row group, column by column
  /// so that a value the writer refuses is reported with its column.
  Status write_group(int64_t rows) {
    auto table = arrow::Table::FromRecordBatches(writer_->schema(), pending_);
    if (!table.ok()) return parquet_error(table.status());
    const auto group = (*table)->Slice(0, rows);
    auto st = writer_->NewRowGroup();
    if (!st.ok()) return parquet_error(st);
    for (int c = 0; c < group->num_columns(); ++c) {
      // A row group of wide rows takes long: a stop is seen between its
      // columns too (and inside a column at its next page, by the output).
      const bool stopped = stop_.stop_requested();
      st = stopped ? arrow::Status::Cancelled("stopped") : write_column_chunk(group->column(c));
      if (!st.ok()) {
        if (st.IsOutOfMemory()) {
          // Memory ran out inside the column's encoder, which is left half
          // updated: finishing the file (Close(), or the writer's destructor,
          // which closes it too) would encode from that state and crash. The
          // writer is let go without either; the temporary file is discarded
          // anyway, and the memory it holds is lost.
          (void)writer_.release();
        } else {
          // Closed at once, as Arrow's own table writer does: the row group
          // is incomplete, and nothing more is written.
          (void)writer_->Close();
        }
        if (stopped) return stopped_error();
        return parquet_column_error(*group->schema()->field(c), st.message());
      }
    }
    // Keep what is left of the last batches for the next group.
    std::vector<std::shared_ptr<arrow::RecordBatch>> rest;
    int64_t skip = rows;
    for (auto& b : pending_) {
      if (skip >= b->num_rows()) {
        skip -= b->num_rows();
        continue;
      }
      rest.push_back(skip > 0 ? b->Slice(skip) : std::move(b));
      skip = 0;
    }
    pending_ = std::move(rest);
    pending_rows_ -= rows;
    return {};
  }

  static Error abandoned() { return Error("the Parquet file was abandoned after a failed write"); }

  /// A memory allocation that fails deep in the encoder may surface as
  /// std::bad_alloc rather than as a status.
  arrow::Status write_column_chunk(const std::shared_ptr<arrow::ChunkedArray>& column) {
    try {
      return writer_->WriteColumnChunk(column);
    } catch (const std::bad_alloc&) {
      return arrow::Status::OutOfMemory("cannot allocate memory");
    }
  }

  std::unique_ptr<parquet::arrow::FileWriter> writer_;
  std::stop_token stop_;
  int64_t group_rows_;
  std::vector<std::shared_ptr<arrow::RecordBatch>> pending_;
  int64_t pending_rows_ = 0;
};

// ---------------------------------------------------------------- file

/// The temporary file as an Arrow output. The first failed write is kept, so
/// that whichever writer meets it, the caller reports the system's own text.
/// Once `stop` is requested every write is refused: a piece of work that the
/// writers cannot cut (a Parquet column chunk of many pages) then ends at its
/// next write.
class ReplacementOutput : public arrow::io::OutputStream {
 public:
  ReplacementOutput(FileReplacement& file, std::stop_token stop) : file_(file), stop_(std::move(stop)) {}

  arrow::Status Write(const void* data, int64_t nbytes) override {
    if (failure_) return arrow::Status::IOError(failure_.message());
    if (stop_.stop_requested()) {
      stopped_ = true;
      return arrow::Status::Cancelled("stopped");
    }
    auto written = file_.write(std::string_view(static_cast<const char*>(data), static_cast<size_t>(nbytes)), stop_);
    if (!written && written.error() == std::errc::operation_canceled) {
      stopped_ = true;  // while it waited for the disk
      return arrow::Status::Cancelled("stopped");
    }
    if (!written) {
      failure_ = written.error();
      return arrow::Status::IOError(failure_.message());
    }
    return arrow::Status::OK();
  }
  arrow::Status Close() override {
    closed_ = true;
    return arrow::Status::OK();
  }
  arrow::Result<int64_t> Tell() const override { return static_cast<int64_t>(file_.size()); }
  bool closed() const override { return closed_; }

  const std::error_code& failure() const { return failure_; }
  /// Whether a write was refused because the caller asked to stop.
  bool stopped() const { return stopped_; }

 private:
  FileReplacement& file_;
  std::stop_token stop_;
  std::error_code failure_;
  bool stopped_ = false;
  bool closed_ = false;
};

/// Refuses, before any row is read, a target that a plain create could not
/// write either: a directory, or an existing file without write permission.
Status check_target(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};  // missing: created beside it
  if (S_ISDIR(st.st_mode)) return io_error(std::make_error_code(std::errc::is_a_directory));
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return io_error(std::error_code(errno, std::generic_category()));
  return {};
}

/// The format of a text kind; Parquet has none. CSV takes its header from
/// `schema` when no batch comes.
std::unique_ptr<TextFormat> make_text_format(ResultFileKind kind, const std::shared_ptr<arrow::Schema>& schema) {
  switch (kind) {
    case ResultFileKind::Csv: return std::make_unique<CsvFormat>(schema);
    case ResultFileKind::JsonArray: return std::make_unique<JsonFormat>(/*lines=*/false);
    case ResultFileKind::JsonLines: return std::make_unique<JsonFormat>(/*lines=*/true);
    case ResultFileKind::Parquet: break;
  }
  return nullptr;
}

/// At most this many threads format one file: more would wait on the disk.
constexpr size_t kMaxFormatThreads = 8;

/// What may be in flight at once while a file is formatted on a pool: the
/// text of the parts not yet written out, and the Arrow data of the batches
/// they hold, apart from the batch being cut into parts. The same for any
/// number of threads; a part heavier than all of it is formatted alone.
constexpr int64_t kInFlightBytes = 64 << 20;

/// Texts being formatted on a pool, written out in the order their parts
/// were added. At most two parts per thread are in flight, and no more than
/// kInFlightBytes of text and Arrow data together; when the output is slow,
/// adding waits for it, and so holds back both the pool and the reading of
/// the result.
class OrderedTexts {
 public:
  OrderedTexts(size_t threads, TextOutput& out) : pool_(threads), limit_(2 * threads), out_(out) {}

  /// Queues `work`, whose text weighs about `text`, once fewer than the
  /// limit are pending and there is room for it, writing out the oldest
  /// texts meanwhile. `held` is the Arrow data that the part is the last to
  /// hold (its batch's, for the batch's last part): counted until its text
  /// is written.
  asio::awaitable<Status> add(FormatPool::Work work, int64_t text, int64_t held) {
    while (!pending_.empty() && (pending_.size() >= limit_ || in_flight_ + text > kInFlightBytes)) {
      if (auto written = co_await write_oldest(); !written) co_return written;
    }
    pending_.push_back({pool_.submit(std::move(work)), text + held});
    in_flight_ += text + held;
    co_return Status{};
  }

  /// Writes out the oldest texts until what is in flight fits the budget
  /// again: called before the next batch is read, which then comes on top.
  asio::awaitable<Status> settle() {
    while (!pending_.empty() && in_flight_ > kInFlightBytes) {
      if (auto written = co_await write_oldest(); !written) co_return written;
    }
    co_return Status{};
  }

  /// An empty text to format into, with room left by one already written:
  /// reusing them spares the allocator and the page faults of fresh memory.
  std::string spare() {
    if (spare_.empty()) return {};
    std::string text = std::move(spare_.back());
    spare_.pop_back();
    text.clear();
    return text;
  }

  /// Writes every pending text in order; the first failure ends it.
  asio::awaitable<Status> drain() {
    while (!pending_.empty()) {
      if (auto written = co_await write_oldest(); !written) co_return written;
    }
    co_return Status{};
  }

 private:
  struct Pending {
    std::shared_ptr<FormatPool::Job> job;
    int64_t bytes;  // its text and the Arrow data it holds
  };

  asio::awaitable<Status> write_oldest() {
    Pending oldest = std::move(pending_.front());
    pending_.pop_front();
    auto text = co_await pool_.take(std::move(oldest.job));
    in_flight_ -= oldest.bytes;
    if (!text) co_return std::move(text).error();
    auto written = out_.write(*text);
    // Only texts of a usual size are kept for reuse: a heavy row's goes.
    if (text->capacity() <= kSpareBytes) spare_.push_back(std::move(*text));
    co_return written;
  }

  /// The largest text kept for reuse.
  static constexpr size_t kSpareBytes = 4 * kPartBytes;

  FormatPool pool_;
  size_t limit_;
  TextOutput& out_;
  std::deque<Pending> pending_;
  int64_t in_flight_ = 0;
  std::vector<std::string> spare_;
};

/// Writes a CSV or JSON file with its rows formatted on `threads` threads:
/// the same text as TextWriter gives, part for part, and the same first
/// failure in the order of the result.
asio::awaitable<Status> write_text_in_parallel(ResultFileKind kind, const std::shared_ptr<arrow::Schema>& schema,
                                               flight::ResultBatchStream& stream,
                                               std::shared_ptr<arrow::io::OutputStream> sink, size_t threads,
                                               const std::stop_token& stop) {
  auto format = make_text_format(kind, schema);
  TextOutput out(std::move(sink));
  OrderedTexts texts(threads, out);  // after `format`: its threads are joined before the format goes
  bool any_row = false;
  for (;;) {
    if (auto settled = co_await texts.settle(); !settled) co_return settled;
    auto item = co_await stream.next();
    if (!item) break;
    // What came before a failure is written first, so that its own failure
    // (a value without a form, a full disk) is the one reported.
    if (!item->ok()) {
      if (auto drained = co_await texts.drain(); !drained) co_return drained;
      co_return std::move(*item).error();
    }
    flight::BatchPtr batch = std::move(**item);
    std::string lead;
    if (auto led = format->lead(*batch->schema(), lead); !led) {
      if (auto drained = co_await texts.drain(); !drained) co_return drained;
      co_return led;
    }
    // Dictionaries included: they live as long as the batch.
    const int64_t held = arrow::util::TotalBufferSize(*batch);
    const RowWeights weights = format->weigh(*batch);
    int64_t end = -1;
    for (int64_t start = 0; end < batch->num_rows(); start = end) {
      // Texts still being formatted are dropped with the pool, unwritten.
      if (auto stopped = unless_stopped(stop); !stopped) co_return stopped;
      const RowWeights::Part next = weights.next_part(start, kPartBytes, kPartRows);
      end = next.end;
      const int64_t text = next.weight;
      auto part = batch->Slice(start, end - start);  // shares the buffers
      const bool first = !any_row;
      any_row = any_row || part->num_rows() > 0;
      FormatPool::Work work = [&format = *format, part = std::move(part), text = texts.spare(),
                               lead = std::exchange(lead, {}), first, room = text]() mutable -> Result<std::string> {
        if (room < kMostRoom) text.reserve(lead.size() + static_cast<size_t>(room) + kRoomSlack);
        text.append(lead);
        CRV_TRY(format.rows(*part, first, text));
        return std::move(text);
      };
      const bool last = end >= batch->num_rows();
      if (auto added = co_await texts.add(std::move(work), text, last ? held : 0); !added) co_return added;
    }
  }
  if (auto drained = co_await texts.drain(); !drained) co_return drained;
  std::string tail;
  format->tail(any_row, tail);
  if (auto written = out.write(tail); !written) co_return written;
  co_return out.flush();
}

/// Writes the batches of `stream` one after another on the calling thread;
/// Parquet waits for the first batch's columns when `schema` is missing.
asio::awaitable<Status> write_in_order(ResultFileKind kind, const std::shared_ptr<arrow::Schema>& schema,
                                       flight::ResultBatchStream& stream,
                                       const std::shared_ptr<arrow::io::OutputStream>& sink,
                                       const std::stop_token& stop) {
  std::unique_ptr<ResultWriter> writer;
  if (kind != ResultFileKind::Parquet || schema) {
    auto made = make_result_writer(kind, schema, sink, stop);
    if (!made) co_return std::move(made).error();
    writer = std::move(*made);
  }
  for (;;) {
    auto item = co_await stream.next();
    if (!item) break;
    if (!item->ok()) co_return std::move(*item).error();
    flight::BatchPtr batch = std::move(**item);
    if (!writer) {
      auto made = make_result_writer(kind, batch->schema(), sink, stop);
      if (!made) co_return std::move(made).error();
      writer = std::move(*made);
    }
    if (auto written = writer->write(*batch); !written) co_return written;
  }
  if (!writer) {
    auto made = make_result_writer(kind, schema, sink, stop);
    if (!made) co_return std::move(made).error();
    writer = std::move(*made);
  }
  co_return writer->finish();
}

}  // namespace

Result<std::unique_ptr<ResultWriter>> make_result_writer(ResultFileKind kind,
                                                         const std::shared_ptr<arrow::Schema>& schema,
                                                         std::shared_ptr<arrow::io::OutputStream> sink,
                                                         std::stop_token stop) {
  if (schema) CRV_TRY(check_file_columns(kind, *schema));
  switch (kind) {
    case ResultFileKind::Csv:
    case ResultFileKind::JsonArray:
    case ResultFileKind::JsonLines:
      return std::unique_ptr<ResultWriter>(std::make_unique<TextWriter>(make_text_format(kind, schema), std::move(sink), std::move(stop)));
    case ResultFileKind::Parquet: {
      auto writer = open_parquet_writer(schema ? schema : arrow::schema({}), std::move(sink));
      if (!writer.ok()) return parquet_error(writer.status());
      return std::unique_ptr<ResultWriter>(std::make_unique<ParquetWriter>(std::move(*writer), std::move(stop)));
    }
  }
  return Error("unknown result file kind");
}

asio::awaitable<Status> write_result_file(ResultFileKind kind, const std::filesystem::path& path,
                                          flight::ResultBatchStream& stream, std::shared_ptr<arrow::Schema> schema,
                                          size_t format_threads, std::stop_token stop) {
  if (auto stopped = unless_stopped(stop); !stopped) co_return stopped;
  if (auto checked = check_target(path); !checked) co_return checked;
  if (!schema) schema = stream.schema();
  // Whichever way the file is written, a column it has no form for is
  // refused before the file is begun; without an announced schema, the
  // first batch's columns are refused before its rows are written.
  if (schema) {
    if (auto checked = check_file_columns(kind, *schema); !checked) co_return checked;
  }
  auto file = FileReplacement::begin(path);
  if (!file) co_return Error("Io error: " + file.error().message()).with_code(kIoErrorCode);
  auto output = std::make_shared<ReplacementOutput>(*file, stop);

  const size_t threads =
      format_threads > 0 ? format_threads : std::min(usable_cores(), kMaxFormatThreads);
  Status written;
  try {
    if (kind != ResultFileKind::Parquet && threads > 1) {
      written = co_await write_text_in_parallel(kind, schema, stream, output, threads, stop);
    } else {
      written = co_await write_in_order(kind, schema, stream, output, stop);
    }
  } catch (const std::bad_alloc&) {
    // A result too large for the memory the process may use fails the
    // write, not the process; the temporary file goes with `file`.
    written = out_of_memory_error();
  }
  // A failure to write the file reads the same from every writer.
  if (!written) {
    if (output->failure()) co_return io_error(output->failure());
    if (output->stopped()) co_return stopped_error();
    co_return written;
  }
  // The file is complete; only now, once on disk, does it take the target's
  // place, unless the caller gives up on it before the rename (the commit's
  // flush, the long part, looks at `stop` as it goes).
  if (auto committed = file->commit(stop); !committed) {
    if (committed.error() == std::errc::operation_canceled) co_return stopped_error();
    co_return io_error(committed.error());
  }
  co_return Status{};
}

}  // namespace corvane::results
