#include "grpc/wire_encode.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace corvane::rpc {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

bool holds_map(const Descriptor& d, std::unordered_set<const Descriptor*>& seen) {
  if (!seen.insert(&d).second) return false;
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& f = *d.field(i);
    if (f.is_map()) return true;
    if (f.type() == FieldDescriptor::TYPE_MESSAGE && holds_map(*f.message_type(), seen)) return true;
  }
  return false;
}

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// A cursor over bytes that protobuf itself wrote, so they are well formed.
struct Cursor {
  std::string_view in;
  size_t pos = 0;

  bool done() const { return pos >= in.size(); }
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; pos < in.size(); shift += 7) {
      auto b = static_cast<uint8_t>(in[pos++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    return v;
  }
  std::string_view take(size_t n) {
    auto s = in.substr(pos, n);
    pos += s.size();
    return s;
  }
};

// One field's value after its key, copied as it is.
std::string_view raw_value(Cursor& c, int wire_type) {
  size_t start = c.pos;
  switch (wire_type) {
    case 0:
      c.varint();
      break;
    case 1:
      c.take(8);
      break;
    case 5:
      c.take(4);
      break;
    default:
      c.take(c.varint());
      break;
  }
  return c.in.substr(start, c.pos - start);
}

// A map entry without an empty key or value: a text or bytes of length 0, or
// a number 0.
std::string map_entry(std::string_view bytes) {
  std::string out;
  Cursor c{bytes};
  while (!c.done()) {
    size_t start = c.pos;
    int wire_type = static_cast<int>(c.varint() & 7);
    std::string_view value = raw_value(c, wire_type);
    bool empty = (wire_type == 0 || wire_type == 2) && value == std::string_view("\0", 1);
    if (!empty) out.append(bytes.substr(start, c.pos - start));
  }
  return out;
}

std::string rewrite(const Descriptor& d, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Cursor c{bytes};
  while (!c.done()) {
    size_t start = c.pos;
    uint64_t key = c.varint();
    int wire_type = static_cast<int>(key & 7);
    const FieldDescriptor* f = d.FindFieldByNumber(static_cast<int>(key >> 3));
    if (wire_type != 2 || f == nullptr || f->type() != FieldDescriptor::TYPE_MESSAGE) {
      raw_value(c, wire_type);
      out.append(bytes.substr(start, c.pos - start));
      continue;
    }
    std::string_view key_bytes = bytes.substr(start, c.pos - start);
    std::string_view inner = c.take(c.varint());
    std::string body = f->is_map() ? map_entry(inner) : rewrite(*f->message_type(), inner);
    out.append(key_bytes);
    put_varint(out, body.size());
    out.append(body);
  }
  return out;
}

}  // namespace

std::string encode_request(const google::protobuf::Message& message) {
  std::string bytes = message.SerializeAsString();
  const Descriptor& d = *message.GetDescriptor();
  std::unordered_set<const Descriptor*> seen;
  if (!holds_map(d, seen)) return bytes;
  return rewrite(d, bytes);
}

}  // namespace corvane::rpc
