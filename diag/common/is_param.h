// Named, typed parameter records: every setting, command argument and
// measured value of the diagnosis framework travels as one of these.
//
// A record carries a type code (0..25, -1 for a type without one), a 32-byte
// aligned value area holding the value in its type's width, a name, a
// description and a text value (the value of code 24). Texts live in
// std::string members, never behind a pointer in the value area, so records
// copy and move like plain values.
//
// Thread-safety: none; a record belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace diag {

struct _tag_is_point2d {
  double x, y;
};
struct _tag_is_point3d {
  double x, y, z;
};
struct _tag_is_rect {
  double left, top, right, bottom;
};
struct _tag_is_color3c {
  unsigned char r, g, b;
};
struct _tag_is_color4c {
  unsigned char r, g, b, a;
};

template <typename T, int N, int C>
class CISMatrix;

inline constexpr int kISParamText = 24;
inline constexpr int kISParamMaxCode = 25;
inline constexpr size_t kISParamValueSize = 32;

// Type code of a value type, -1 when it has none. `long` shares code 4 with
// `long long` (both 64 bits here) and `unsigned long` code 8.
template <typename T>
constexpr int ISParamTypeCode() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>)
    return 0;
  else if constexpr (std::is_same_v<U, char>)
    return 1;
  else if constexpr (std::is_same_v<U, short>)
    return 2;
  else if constexpr (std::is_same_v<U, int>)
    return 3;
  else if constexpr (std::is_same_v<U, long long> || std::is_same_v<U, long>)
    return 4;
  else if constexpr (std::is_same_v<U, unsigned char>)
    return 5;
  else if constexpr (std::is_same_v<U, unsigned short>)
    return 6;
  else if constexpr (std::is_same_v<U, unsigned int>)
    return 7;
  else if constexpr (std::is_same_v<U, unsigned long long> || std::is_same_v<U, unsigned long>)
    return 8;
  else if constexpr (std::is_same_v<U, float>)
    return 9;
  else if constexpr (std::is_same_v<U, double>)
    return 10;
  else if constexpr (std::is_same_v<U, _tag_is_point2d>)
    return 12;
  else if constexpr (std::is_same_v<U, _tag_is_point3d>)
    return 13;
  else if constexpr (std::is_same_v<U, _tag_is_rect>)
    return 14;
  else if constexpr (std::is_same_v<U, _tag_is_color3c>)
    return 17;
  else if constexpr (std::is_same_v<U, _tag_is_color4c>)
    return 18;
  else if constexpr (std::is_same_v<U, void*>)
    return 20;
  else if constexpr (std::is_same_v<U, unsigned char*>)
    return 21;
  else if constexpr (std::is_same_v<U, int*>)
    return 22;
  else if constexpr (std::is_same_v<U, double*>)
    return 23;
  else if constexpr (std::is_same_v<U, std::string>)
    return kISParamText;
  else
    return -1;
}

std::string DemangledTypeName(const std::type_info& type);

class _tag_ISParam {
 public:
  _tag_ISParam() = default;
  virtual ~_tag_ISParam() = default;
  _tag_ISParam(const _tag_ISParam&) = default;
  _tag_ISParam& operator=(const _tag_ISParam&) = default;
  _tag_ISParam(_tag_ISParam&&) = default;
  _tag_ISParam& operator=(_tag_ISParam&&) = default;

  int type_code = -1;
  alignas(8) unsigned char value[kISParamValueSize] = {};
  std::string name;
  std::string description;
  std::string text_value;
};

class CISParam : public _tag_ISParam {
 public:
  CISParam();  // takes a default-name number, like every constructed parameter
  explicit CISParam(const _tag_ISParam& record) : _tag_ISParam(record) {}
  CISParam(const CISParam&) = default;
  CISParam& operator=(const CISParam&) = default;
  ~CISParam() override = default;

  // A null or empty name takes a default name; a null description gives "N/A".
  void Init(const char* name, int type_code, const char* description);

  // Where the value lives: the text value for code 24, the value area otherwise.
  void* ValuePtr();
  const void* ValuePtr() const;

  // Name of the value type of a code; empty outside 0..25.
  static std::string TypeName(int type_code);
  std::string TypeName() const { return TypeName(type_code); }

  // Parses `text` by the record's type code. False for a code outside 0..25;
  // a text that does not match the format leaves the value as it was.
  bool FromString(const char* text);

  // Typed access. SetValue stores only when T is the record's type.
  template <typename T>
  bool SetValue(const T& v);
  template <typename T>
  T Value() const;

  // The name a type carries in messages: the name of its code's type.
  template <typename T>
  static std::string TypeNameOf() {
    constexpr int code = ISParamTypeCode<T>();
    if constexpr (code >= 0)
      return TypeName(code);
    else
      return DemangledTypeName(typeid(T));
  }

  // "@ISP_NONAME_%05X" with the next process-wide number.
  static std::string NextDefaultName();
};

template <typename T>
bool CISParam::SetValue(const T& v) {
  if (TypeName() != TypeNameOf<T>()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    text_value = v;
  } else {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= kISParamValueSize,
                  "parameter values are plain values of at most 32 bytes");
    std::memcpy(value, &v, sizeof(T));
  }
  return true;
}

template <typename T>
T CISParam::Value() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return text_value;
  } else {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= kISParamValueSize,
                  "parameter values are plain values of at most 32 bytes");
    T v;
    std::memcpy(&v, value, sizeof(T));
    return v;
  }
}

template <typename T>
class CISParamT : public CISParam {
 public:
  static constexpr int TypeCode() { return ISParamTypeCode<T>(); }

  explicit CISParamT(const char* name = nullptr, const char* description = nullptr) {
    Init(name, TypeCode(), description);
  }
  CISParamT(const char* name, const T& v, const char* description = nullptr) {
    Init(name, TypeCode(), description);
    SetValue(v);
  }
  ~CISParamT() override = default;

  bool SetValue(const T& v) { return CISParam::SetValue<T>(v); }
  T Value() const { return CISParam::Value<T>(); }
};

}  // namespace diag
