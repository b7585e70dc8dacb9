// Encoding of the requests the client sends.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace corvane::rpc {

/// The wire bytes of a request: protobuf's own encoding (fields in ascending
/// number, plain fields only when not default, optional and message fields
/// whenever present, packed numbers), except that a map entry writes its key
/// and its value only when they are not empty. protobuf writes both always;
/// the service's own clients do not, and an argument with an empty value must
/// reach it in the same bytes.
std::string encode_request(const google::protobuf::Message& message);

}  // namespace corvane::rpc
