// The computer's name as the job service is told it.
#pragma once

#include <string>

namespace corvane {

/// The computer's host name as text, bytes that are not UTF-8 replaced by
/// U+FFFD; empty when the system reports none.
std::string host_name();

}  // namespace corvane
