// A strict reader of protobuf wire bytes that says where a reply went wrong.
//
// The generated parser only reports that a message failed; users and logs
// need the failing field and the fault ("QueryRunResponse.r#ref: invalid
// string value: ..."). The check walks the bytes with the message's
// descriptor before the real parse and produces that text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
}

namespace corvane::rpc {

/// The prefix of every decode failure text.
inline constexpr std::string_view kDecodeFailurePrefix = "failed to decode Protobuf message: ";

/// Nesting levels a reply may use.
inline constexpr int kRecursionLimit = 100;

/// A field name as failure texts and diagnostic forms show it: `ref` and
/// `type` are written "r#ref" and "r#type", as the service's texts have them.
std::string shown_field_name(const std::string& name);

/// Checks that `bytes` decode as `descriptor`'s message. Returns nothing when
/// they do, else the full failure text: the prefix, one "Message.field: "
/// segment per enclosing field (innermost first) and the description.
std::optional<std::string> check_wire(const google::protobuf::Descriptor& descriptor, std::string_view bytes);

}  // namespace corvane::rpc
