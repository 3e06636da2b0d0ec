/*
 * Joins the three parts, cuts the name to its limit and then replaces unsuitable characters one
 * for one, which keeps the length.
 */
#include "diag/common/diagnosis_file_name.h"

namespace diag::common {
namespace {

bool Kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string DiagnosisFileName(std::string_view device_name, std::string_view serial,
                              std::string_view suffix) {
  std::string name;
  name.reserve(device_name.size() + serial.size() + suffix.size() + 2);
  name.append(device_name).append("_").append(serial).append("_").append(suffix);
  // The cut takes the end, so an overlong device name or serial costs the suffix first.
  if (name.size() > kFileNameMax) name.resize(kFileNameMax);
  for (char& c : name) {
    if (!Kept(c)) c = '_';
  }
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name;
}

}  // namespace diag::common
