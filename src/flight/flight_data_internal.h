// FlightData messages to Arrow record batches.
//
// Each FlightData carries one IPC message: its flatbuffer header in
// data_header and its body in data_body. The message bytes are taken from the
// gRPC slices without a copy where the body is already aligned, and copied
// once into an aligned buffer otherwise; the IPC stream semantics (schema
// first, dictionaries, batches) are Arrow's own reader's.
#pragma once

#include <arrow/buffer.h>
#include <arrow/ipc/reader.h>
#include <arrow/record_batch.h>
#include <grpcpp/support/byte_buffer.h>

#include <deque>
#include <memory>

namespace corvane::flight::internal {

/// The two parts of a FlightData message that carry IPC.
struct FlightDataParts {
  std::shared_ptr<arrow::Buffer> header;  // may be null (no IPC message)
  std::shared_ptr<arrow::Buffer> body;    // never null
};

/// Splits a received FlightData message without copying the body where possible.
arrow::Result<FlightDataParts> split_flight_data(const ::grpc::ByteBuffer& message);

/// Turns the FlightData messages of one DoGet into record batches.
class IpcDecoder {
 public:
  IpcDecoder();
  ~IpcDecoder();
  IpcDecoder(IpcDecoder&&) noexcept;
  /// Feeds one message; yields a batch when one is complete, else nullptr.
  arrow::Result<std::shared_ptr<arrow::RecordBatch>> push(const FlightDataParts& parts);

 private:
  class QueueReader;
  std::unique_ptr<QueueReader> pending_reader_;
  QueueReader* queue_ = nullptr;
  std::shared_ptr<arrow::ipc::RecordBatchStreamReader> reader_;
};

}  // namespace corvane::flight::internal
