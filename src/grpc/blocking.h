// Running one asynchronous operation to its end from blocking code.
#pragma once

#include <asio.hpp>
#include <optional>
#include <utility>

namespace corvane::rpc {

/// Runs `op` on a fresh single-threaded io_context and returns its value. For
/// front ends and tests that have no runtime of their own (for example a
/// blocking GetCorvaneInfo: `block_on(client.get_corvane_info(request))`).
template <class T>
T block_on(asio::awaitable<T> op) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

}  // namespace corvane::rpc
