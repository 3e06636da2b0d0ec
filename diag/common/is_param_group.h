// A named, ordered group of parameter records. Names compare as exact texts.
// A failing operation leaves its text in LastError(): "[WARNING]" texts only
// make the operation return false, "[CRITICAL]" ones also throw
// CISException -797 with the same text.
//
// Records are held in a deque, so references returned by Get stay valid
// while records are appended (until Clear).
//
// Thread-safety: none; callers lock around a group shared between threads.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "diag/common/is_exception.h"
#include "diag/common/is_param.h"
#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"

namespace diag {

class CISParamGroup {
 public:
  CISParamGroup() = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name.substr(0, 255)); }
  const std::string& LastError() const { return last_error_; }

  CISParam* FindByName(std::string_view name);
  template <typename T>
  CISParam* Find(std::string_view name);

  template <typename T>
  CISParam& Get(std::string_view name);
  CISParam& GetByName(std::string_view name);
  CISParam& GetAt(int index);
  int Count() const { return static_cast<int>(records_.size()); }

  template <typename T>
  bool Add(std::string_view name);
  template <typename T>
  bool AddWithValue(std::string_view name, const T& v);
  template <typename T>
  bool Set(std::string_view name, const T& v);
  template <typename T>
  bool AddParam(const CISParamT<T>& param, bool overwrite);

  // Moves a record's value (text included) into the group: into the record of
  // that name when the types match, or as a new record. The incoming
  // description is not carried.
  bool Insert(const _tag_ISParam& record);

  void Clear() { records_.clear(); }

 private:
  void SetLastError(std::string text) {
    if (text.size() > 255) text.resize(255);
    last_error_ = std::move(text);
  }
  [[noreturn]] void ThrowCritical(std::string text) {
    SetLastError(std::move(text));
    throw CISException(kISErrParam, last_error_);
  }
  CISParam& Append(std::string_view name, int type_code);

  std::deque<CISParam> records_;
  std::string name_ = "noname";
  std::string last_error_;
};

template <typename T>
CISParam* CISParamGroup::Find(std::string_view name) {
  for (CISParam& record : records_) {
    if (record.name == name && record.type_code == ISParamTypeCode<T>()) return &record;
  }
  return nullptr;
}

template <typename T>
CISParam& CISParamGroup::Get(std::string_view name) {
  if (CISParam* record = Find<T>(name)) return *record;
  ThrowCritical(FormatText("[CRITICAL] Cannot Get a parameter instance (%s %.*s)!!",
                           CISParam::TypeNameOf<T>().c_str(), static_cast<int>(name.size()),
                           name.data()));
}

template <typename T>
bool CISParamGroup::Add(std::string_view name) {
  if (FindByName(name) != nullptr) {
    SetLastError(FormatText(
        "[WARNING] Parameter name is already reserved by another parameter (type : %s)!!",
        CISParam::TypeNameOf<T>().c_str()));
    return false;
  }
  Append(name, ISParamTypeCode<T>());
  return true;
}

template <typename T>
bool CISParamGroup::AddWithValue(std::string_view name, const T& v) {
  if (FindByName(name) != nullptr) {
    Set<T>(name, v);
    SetLastError(FormatText(
        "[WARNING] Parameter name is already reserved by another parameter (type : %s)!!",
        CISParam::TypeNameOf<T>().c_str()));
    return false;
  }
  Append(name, ISParamTypeCode<T>()).template SetValue<T>(v);
  return true;
}

template <typename T>
bool CISParamGroup::Set(std::string_view name, const T& v) {
  if (CISParam* record = Find<T>(name)) {
    record->template SetValue<T>(v);
    return true;
  }
  if (Add<T>(name)) {
    Find<T>(name)->template SetValue<T>(v);
    return true;
  }
  ThrowCritical(FormatText("[CRITICAL] Cannot set parameter (%s %.*s)!!",
                           CISParam::TypeNameOf<T>().c_str(), static_cast<int>(name.size()),
                           name.data()));
}

template <typename T>
bool CISParamGroup::AddParam(const CISParamT<T>& param, bool overwrite) {
  if (!Add<T>(param.name) && !overwrite) return false;
  return Set<T>(param.name, param.Value());
}

}  // namespace diag
