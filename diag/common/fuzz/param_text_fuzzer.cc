// Parses arbitrary text as a parameter value of every type code (the first
// byte also picks a code outside the table) and inserts the record into a
// group that already holds one record of each code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "diag/common/is_param.h"
#include "diag/common/is_param_group.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  diag::CISParamGroup group;
  for (int code = -1; code <= diag::kISParamMaxCode + 1; ++code) {
    diag::CISParam record;
    record.Init("value", code, nullptr);
    (void)record.FromString(text.c_str());
    (void)record.TypeName();
    diag::CISParam other(record);
    other.name = std::to_string(code);
    (void)group.Insert(other);
    (void)group.Insert(record);  // the same name with other codes: refused
  }
  if (size > 0) {
    diag::CISParam record;
    record.Init(text.c_str(), static_cast<int8_t>(data[0]), nullptr);
    (void)record.FromString(text.c_str() + 1);
  }
  return 0;
}
