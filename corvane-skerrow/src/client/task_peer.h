// The peer transfer as the readers of a task's live output reach it: one
// transfer endpoint per owner, a "crvn/skerrow/0" session per task.
#pragma once

#include <memory>

#include "grpc/task_output.h"

namespace corvane::skerrow {

/// Binds transfer endpoints with the built-in relays (or those of
/// CORVANE_RELAY_URLS) and dials runners through them. The endpoints and
/// sessions it makes belong to the executor of the coroutine that binds them.
std::shared_ptr<commander::PeerConnector> task_output_connector();

}  // namespace corvane::skerrow
