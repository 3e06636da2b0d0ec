/*
 * Looks up, appends and merges parameter records held in insertion order. Lookups by name scan
 * from the front; FindByName returns null on a miss, while GetByName and GetAt throw. Insert
 * searches first so that a name is not stored twice.
 */
#include "diag/common/is_param_group.h"

namespace diag {

CISParam* CISParamGroup::FindByName(std::string_view name) {
  for (CISParam& record : records_) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

CISParam& CISParamGroup::GetByName(std::string_view name) {
  if (CISParam* record = FindByName(name)) return *record;
  // A lookup by name alone has no type to show; 0xffff marks "any".
  ThrowCritical(FormatText("[CRITICAL] Cannot Get a parameter instance (type: 0x%04x, name:%.*s)!!",
                           0xffff, static_cast<int>(name.size()), name.data()));
}

CISParam& CISParamGroup::GetAt(int index) {
  if (index >= 0 && index < Count()) return records_[static_cast<size_t>(index)];
  ThrowCritical(FormatText("[CRITICAL] Cannot Get a parameter instance at %d!!", index));
}

// Does not check for duplicates: callers must have ruled the name out with FindByName, since a
// second record would be hidden behind the first.
CISParam& CISParamGroup::Append(std::string_view name, int type_code) {
  // A record built from a plain one takes no default-name number.
  _tag_ISParam record;
  record.type_code = type_code;
  record.name = std::string(name);
  record.description = "N/A";
  return records_.emplace_back(record);
}

bool CISParamGroup::Insert(const _tag_ISParam& incoming) {
  if (CISParam* existing = FindByName(incoming.name)) {
    // A type clash changes nothing: a bool (code 0) offered to an int record (code 3) returns
    // false.
    if (existing->type_code != incoming.type_code) {
      SetLastError(FormatText(
          "[WARNING] Parameter name is already reserved \t\t\t\t\t\tby different type parameter "
          "(type: 0x%04x)!!",
          incoming.type_code));
      return false;
    }
    // The text lives outside the value area, so both are copied.
    std::memcpy(existing->value, incoming.value, kISParamValueSize);
    existing->text_value = incoming.text_value;
    return true;
  }
  _tag_ISParam record;
  record.type_code = incoming.type_code;
  std::memcpy(record.value, incoming.value, kISParamValueSize);
  record.name = incoming.name;
  record.text_value = incoming.text_value;
  records_.emplace_back(record);
  return true;
}

}  // namespace diag
