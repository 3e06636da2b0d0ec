/*
 * Cuts the message once at construction, so Report can later print code and text unchanged around
 * the caller's stack dump.
 */
#include "diag/common/is_exception.h"

#include "diag/common/trace_log.h"

namespace diag {

// Starting at 0, substr accepts even an empty message.
CISException::CISException(int code, std::string_view message)
    : message_(message.substr(0, kMaxMessage)), code_(code) {}

void CISException::Report() const {
  const std::string equals(79, '=');
  const std::string dashes(79, '-');
  // 5 + 29 + 10 + 30 + 5 = 79 characters, matching the separators.
  const std::string banner =
      ">>>>>" + std::string(29, ' ') + "STACK DUMP" + std::string(30, ' ') + "<<<<<";
  TraceDebug("%s\n", equals.c_str());
  TraceDebug("(%8d) %s\n", code_, message_.c_str());
  TraceDebug("%s\n", dashes.c_str());
  TraceDebug("%s\n", banner.c_str());
  TraceDebug("%s\n", dashes.c_str());
  DumpStack();
  TraceDebug("%s\n", equals.c_str());
}

}  // namespace diag
