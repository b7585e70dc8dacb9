#include "common/utf8.h"

namespace corvane {

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = decode_utf8(text.substr(i));
    if (c.valid)
      out.append(text.substr(i, c.length));
    else
      out.append(kReplacementUtf8);
    i += c.length;
  }
  return out;
}

}  // namespace corvane
