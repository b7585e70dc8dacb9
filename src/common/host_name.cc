/*
 * Reads the host name into a zeroed buffer whose spare last byte keeps it terminated.
 */
#include "common/host_name.h"

#include <climits>
#include <unistd.h>

#include "common/utf8.h"

namespace corvane {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return utf8_lossy(buf);
}

}  // namespace corvane
