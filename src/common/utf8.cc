#include "common/utf8.h"

namespace corvane {

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) i += append_utf8_char_lossy(out, text.substr(i));
  return out;
}

}  // namespace corvane
