// The automation types that carry texts and byte buffers across COM
// interfaces: BSTR (a counted UTF-16 string), SAFEARRAY (here only the
// one-dimensional byte array, VT_ARRAY | VT_UI1) and VARIANT (a tagged value
// that owns what it holds: clearing it frees it by its type).
//
// A BSTR points at its first character; the byte length sits in the four
// bytes before it and a terminating zero follows it, so a BSTR reads as a
// plain zero-terminated string. A null BSTR is the empty string.
//
// Thread-safety: the functions keep no shared state; one value is used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace platform::com {

using BSTR = char16_t*;
using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);

// --- BSTR ---
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);  // text may be null: zeros
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
std::u16string_view BstrView(BSTR text);

// --- SAFEARRAY (one dimension, one-byte elements) ---
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

// A vector of `count` zeroed elements; only VT_UI1 is made (else null).
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lower_bound, ULONG count);
// S_OK; DISP_E_ARRAYISLOCKED while data is accessed. Null is S_OK.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// A deep copy (null in, null out: S_OK).
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, ULONG dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, ULONG dimension, LONG* bound);
// The element type (VT_UI1 for every array made here).
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
// Element count of a one-dimensional array; 0 for null.
ULONG SafeArrayElementCount(const SAFEARRAY* array);

// --- VARIANT ---
struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    LONG lVal;
    uint8_t bVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    SAFEARRAY* parray;
    uint64_t reserved_[2];
  };
};

void VariantInit(VARIANT* value);
// Frees what the value holds by its type (string, array, reference) and
// leaves it VT_EMPTY. DISP_E_BADVARTYPE for a type it does not know, which
// it then leaves untouched rather than guess.
HRESULT VariantClear(VARIANT* value);
// Clears `target`, then copies `source` deeply into it.
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);

// The byte array a VARIANT holds when it is exactly VT_ARRAY | VT_UI1, else
// null.
SAFEARRAY* ByteArrayOf(const VARIANT& value);

}  // namespace platform::com
