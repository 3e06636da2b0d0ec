/*
 * Gives a parameter record its name, parses text into it and names its type, all steered by the
 * numeric type code. Text records keep their value in text_value, the other known codes as raw
 * bytes in value; parsing a bool fills both. The bytes carry no type of their own, so Parse,
 * ValuePtr and TypeName must agree on what each code means.
 */
#include "diag/common/is_param.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "diag/common/is_exception.h"
#include "diag/common/trace_log.h"

namespace diag {
namespace {

// Shared by all records and atomic, so threads creating records at the same time draw different
// numbers until the counter wraps.
std::atomic<unsigned> default_name_counter{0};

// Overwrites only the first sizeof(T) bytes; whatever a wider earlier value left behind them
// stays.
template <typename T>
void Store(_tag_ISParam& record, T v) {
  std::memcpy(record.value, &v, sizeof(T));
}

// Parses a decimal int and stores it in the record's width.
template <typename T>
void StoreDecimal(_tag_ISParam& record, const char* text) {
  // The number is read as int and then narrowed without a range check: "300" stored as unsigned
  // char becomes 44. Text that does not start with a number leaves the record as it was.
  int v = 0;
  if (std::sscanf(text, "%d", &v) == 1) Store<T>(record, static_cast<T>(v));
}

// The format must match T exactly, because sscanf writes through the pointer with the width the
// format names.
template <typename T>
void StoreScanned(_tag_ISParam& record, const char* text, const char* format) {
  T v{};
  if (std::sscanf(text, format, &v) == 1) Store<T>(record, v);
}

void StorePointer(_tag_ISParam& record, const char* text) {
  void* v = nullptr;
  if (std::sscanf(text, "%p", &v) == 1) Store<void*>(record, v);
}

// The result tells whether the type code is known, not whether the text was understood: "abc" for
// an int code keeps the old value and still returns true.
bool Parse(_tag_ISParam& record, const char* text) {
  switch (record.type_code) {
    case 0:
      // Only the exact text "true" sets the flag; "True" and "1" store false. The text itself is
      // kept unchanged beside it.
      Store<bool>(record, std::strcmp(text, "true") == 0);
      record.text_value = text;
      return true;
    case 1:
      StoreDecimal<char>(record, text);
      return true;
    case 2:
      StoreDecimal<short>(record, text);
      return true;
    case 3:
      StoreDecimal<int>(record, text);
      return true;
    case 4:
      StoreScanned<long long>(record, text, "%lld");
      return true;
    case 5:
    case 15:
    case 19:
      StoreDecimal<unsigned char>(record, text);
      return true;
    case 6:
      StoreScanned<unsigned short>(record, text, "%hu");
      return true;
    case 7:
      StoreScanned<unsigned int>(record, text, "%u");
      return true;
    case 8:
      StoreScanned<unsigned long long>(record, text, "%llu");
      return true;
    case 9:
      StoreScanned<float>(record, text, "%f");
      return true;
    case 10:
      StoreScanned<double>(record, text, "%lf");
      return true;
    case 11:
    case 16:
      StoreDecimal<unsigned short>(record, text);
      return true;
    case 12: {
      // Scanned into a local and stored only when both numbers were read, so a half-parsed point
      // never reaches the record. The closing bracket is not checked, as sscanf counts conversions
      // only.
      _tag_is_point2d p{};
      if (std::sscanf(text, "(%lf, %lf)", &p.x, &p.y) == 2) Store(record, p);
      return true;
    }
    case 13: {
      _tag_is_point3d p{};
      if (std::sscanf(text, "(%lf, %lf, %lf)", &p.x, &p.y, &p.z) == 3) Store(record, p);
      return true;
    }
    case 14: {
      _tag_is_rect r{};
      if (std::sscanf(text, "(%lf, %lf, %lf, %lf)", &r.left, &r.top, &r.right, &r.bottom) == 4) {
        Store(record, r);
      }
      return true;
    }
    case 17: {
      // "#FF8000ff" gives 255, 128, 0. The final "ff" does not affect the count, so "#FF8000" is
      // accepted too.
      unsigned c[3] = {};
      if (std::sscanf(text, "#%02x%02x%02xff", &c[0], &c[1], &c[2]) == 3) {
        Store(record,
              _tag_is_color3c{static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                              static_cast<unsigned char>(c[2])});
      }
      return true;
    }
    case 18: {
      // Here the fourth pair is a value and must be present: "#FF800040" gives 255, 128, 0, 64,
      // while "#FF8000" changes nothing.
      unsigned c[4] = {};
      if (std::sscanf(text, "#%02x%02x%02x%02x", &c[0], &c[1], &c[2], &c[3]) == 4) {
        Store(record,
              _tag_is_color4c{static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                              static_cast<unsigned char>(c[2]), static_cast<unsigned char>(c[3])});
      }
      return true;
    }
    case 20:
    case 21:
    case 22:
    case 23:
    case 25:
      StorePointer(record, text);
      return true;
    case kISParamText:
      record.text_value = text;
      return true;
    default:
      return false;
  }
}

}  // namespace

// The demangler returns a malloc'ed buffer, hence std::free as the deleter. If it fails, the
// mangled name is returned instead.
std::string DemangledTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(type.name());
}

// The number is padded to at least five hexadecimal digits: 26 gives "@ISP_NONAME_0001A".
std::string CISParam::NextDefaultName() {
  const unsigned number = default_name_counter.fetch_add(1);
  return FormatText("@ISP_NONAME_%05X", number);
}

CISParam::CISParam() { name = NextDefaultName(); }

// Leaves the stored value alone, so earlier bytes are read under the new code until a value is
// set. A null or empty name gets a generated one; only a null description becomes "N/A".
void CISParam::Init(const char* param_name, int code, const char* param_description) {
  type_code = code;
  name =
      (param_name != nullptr && *param_name != '\0') ? std::string(param_name) : NextDefaultName();
  description = param_description != nullptr ? param_description : "N/A";
}

// For text the pointer leads to a std::string object, not to characters, so callers must check
// type_code before casting.
void* CISParam::ValuePtr() {
  return type_code == kISParamText ? static_cast<void*>(&text_value) : static_cast<void*>(value);
}

const void* CISParam::ValuePtr() const {
  return type_code == kISParamText ? static_cast<const void*>(&text_value)
                                   : static_cast<const void*>(value);
}

// Codes that share a C++ type give the same name, so a name cannot be turned back into a code. An
// unknown code gives an empty string.
std::string CISParam::TypeName(int code) {
  switch (code) {
    case 0:
      return DemangledTypeName(typeid(bool));
    case 1:
      return DemangledTypeName(typeid(char));
    case 2:
      return DemangledTypeName(typeid(short));
    case 3:
      return DemangledTypeName(typeid(int));
    case 4:
      return DemangledTypeName(typeid(long long));
    case 5:
    case 15:
    case 19:
      return DemangledTypeName(typeid(unsigned char));
    case 6:
    case 11:
    case 16:
      return DemangledTypeName(typeid(unsigned short));
    case 7:
      return DemangledTypeName(typeid(unsigned int));
    case 8:
      return DemangledTypeName(typeid(unsigned long long));
    case 9:
      return DemangledTypeName(typeid(float));
    case 10:
      return DemangledTypeName(typeid(double));
    case 12:
      return DemangledTypeName(typeid(_tag_is_point2d));
    case 13:
      return DemangledTypeName(typeid(_tag_is_point3d));
    case 14:
      return DemangledTypeName(typeid(_tag_is_rect));
    case 17:
      return DemangledTypeName(typeid(_tag_is_color3c));
    case 18:
      return DemangledTypeName(typeid(_tag_is_color4c));
    case 20:
      return DemangledTypeName(typeid(void*));
    case 21:
      return DemangledTypeName(typeid(unsigned char*));
    case 22:
      return DemangledTypeName(typeid(int*));
    case 23:
      return DemangledTypeName(typeid(double*));
    case kISParamText:
      return DemangledTypeName(typeid(std::string));
    case 25: {
      // The image type is only declared here; name it through its pointer type.
      std::string pointer = DemangledTypeName(typeid(CISMatrix<unsigned char, 0, 1>*));
      if (!pointer.empty() && pointer.back() == '*') pointer.pop_back();
      return pointer;
    }
    default:
      return {};
  }
}

// False means null text, an unknown type code or a reported CISException; other exceptions pass
// through to the caller.
bool CISParam::FromString(const char* text) {
  if (text == nullptr) return false;
  try {
    return Parse(*this, text);
  } catch (const CISException& e) {
    CISException copy(e);
    copy.Report();
    return false;
  }
}

}  // namespace diag
