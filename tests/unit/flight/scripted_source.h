// A batch source for tests: announces a schema (or nothing) before any batch,
// then hands out scripted items (batches or errors) in order.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "flight/result_batch_stream.h"

namespace corvane::flight {

class ScriptedSource : public BatchSource {
 public:
  ScriptedSource(std::shared_ptr<arrow::Schema> announced, std::vector<BatchItem> items)
      : announced_(std::move(announced)), items_(std::move(items)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return announced_; }
  asio::awaitable<std::optional<BatchItem>> next() override {
    if (next_ == items_.size()) co_return std::nullopt;
    co_return items_[next_++];
  }

 private:
  std::shared_ptr<arrow::Schema> announced_;
  std::vector<BatchItem> items_;
  size_t next_ = 0;
};

}  // namespace corvane::flight
