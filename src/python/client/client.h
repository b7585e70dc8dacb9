// The Python class `Client`: the entry point of every operation on the
// service, and the state its methods share.
//
// A Client is made once and never changes afterwards, so its methods read
// the state without a lock from any number of threads. Method blocks (the
// catalog methods, the job methods, ...) live in files of their own and
// reach the state through `client_state`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <memory>
#include <optional>

#include "api/catalog_client.h"
#include "api/rest_agent.h"
#include "config/resolved_config.h"
#include "grpc/commander.h"
#include "python/class_registry.h"

namespace corvane::python {

class TransferEndpointCell;
class TaskOutputPeers;

/// The client time-out when the constructor is given none.
inline constexpr std::chrono::seconds kDefaultClientTimeout{30};

/// Turns a `client_timeout` argument in seconds into a time-out: 0 means no
/// client time-out at all, for the REST agent and the job service alike.
inline std::optional<std::chrono::seconds> client_timeout_from_seconds(uint64_t seconds) {
  if (seconds == 0) return std::nullopt;
  // Anything beyond what the clocks can add to "now" is no limit in practice.
  constexpr uint64_t kLongest = 100ULL * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds < kLongest ? seconds : kLongest));
}

/// What one Client holds for its whole life.
struct ClientState {
  /// The resolved profile with the client identification and the API key
  /// that construction settled on. Shared with the paginators, which outlive
  /// the Client when Python keeps them.
  std::shared_ptr<const config::ResolvedConfig> config;
  /// The blocking HTTP agent of every REST call; shared the same way.
  std::shared_ptr<const api::RestAgent> agent;
  /// The job-service client; copies share its channel, so every job
  /// operation works on a copy of its own.
  commander::CommanderClient commander;
  /// The client time-out given to the agent and the job-service client;
  /// absent when the caller asked for none (`client_timeout=0`).
  std::optional<std::chrono::seconds> timeout;
  /// The peer transfer endpoint of the query results, bound by the first
  /// query that needs it and shared by all later ones.
  std::shared_ptr<TransferEndpointCell> transfer;
  /// The transfer endpoint through which followed jobs read their tasks'
  /// output, bound by the first task that offers it, and the strand all of
  /// that reading runs on.
  std::shared_ptr<TaskOutputPeers> task_output;

  /// The catalog client of one call or one listing: it shares the settings
  /// and the agent, so it may outlive this state.
  api::CatalogClient catalog() const { return api::CatalogClient(config, agent); }
};

using ClientObject = NativeObject<ClientState>;

extern LazyClassType client_type;

/// The state of `self` when it is a constructed Client; otherwise nullptr
/// with a TypeError set. Needs the interpreter lock.
const ClientState* client_state(PyObject* self);

}  // namespace corvane::python
