// The diagnostic text form of commander messages, written to the debug log
// when runner events arrive.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace corvane::commander {

/// "FlightServerStartEvent { endpoint: \"...\", ..., magic_token: \"<redacted>\" }":
/// the message name, then every field in declaration order; enums by their
/// value names ("Dag", "Warning"), the bare number when unlisted; optional and
/// message fields as Some(...) or None; a oneof by its variant name. Bearer
/// tokens (`magic_token`, `auth_token`) are never written: the log is shown
/// with --verbose and may be shared.
std::string diagnostic_text(const google::protobuf::Message& message);

}  // namespace corvane::commander
