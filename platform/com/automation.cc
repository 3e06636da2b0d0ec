/*
 * Provides strings, byte arrays and variants in the style of COM automation on top of the C and
 * C++ heap. Strings and arrays both keep hidden data in front of the address the caller holds: a
 * byte length before the characters, an element type before the array descriptor. The variant
 * functions build on the two, and free, copy or count references according to the type tag. What
 * is made here must therefore be released by the matching function here, not by a plain free.
 */
#include "platform/com/automation.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::com {
namespace {

// The array and its data live in one block; the element type is kept just
// before the descriptor, as the platform's arrays keep it in their
// features.
struct ArrayBlock {
  VARTYPE type;
  SAFEARRAY array;
};

// Steps back from the descriptor to the block around it. This holds only for arrays made by
// SafeArrayCreateVector, as no other descriptor has an ArrayBlock around it.
ArrayBlock* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) -
                                       offsetof(ArrayBlock, array));
}

constexpr uint16_t kFeatureHaveVartype = 0x0080;

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  // Keeps the prefix, the characters and the terminator together within 32 bits, so neither length
  // + 1 nor the stored byte length can wrap.
  if (length > (UINT32_MAX - sizeof(uint32_t) - sizeof(char16_t)) / sizeof(char16_t)) {
    return nullptr;
  }
  // For 3 characters this is 4 + 4 * 2 = 12 bytes, while the prefix holds 6: the terminator is not
  // counted.
  const size_t bytes = sizeof(uint32_t) + (length + 1) * sizeof(char16_t);
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  const uint32_t byte_length = length * sizeof(char16_t);
  std::memcpy(block, &byte_length, sizeof byte_length);
  auto* characters = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  // Null text asks for a zeroed string of the given length, which the caller can fill in
  // afterwards.
  if (text != nullptr) {
    std::memcpy(characters, text, length * sizeof(char16_t));
  } else {
    std::memset(characters, 0, length * sizeof(char16_t));
  }
  characters[length] = u'\0';
  return characters;
}

BSTR SysAllocString(const char16_t* text) {
  // Null stays null here, while an empty view gives an allocated string of length 0.
  if (text == nullptr) return nullptr;
  return SysAllocString(std::u16string_view(text));
}

BSTR SysAllocString(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  // The allocation starts at the length prefix, so that is the address to free.
  std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

// Reads the prefix instead of looking for a terminator, so zeros inside the text count too.
uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t byte_length = 0;
  std::memcpy(&byte_length, reinterpret_cast<char*>(text) - sizeof(uint32_t), sizeof byte_length);
  return byte_length / sizeof(char16_t);
}

// The view borrows the characters and must not outlive the string. Null and empty strings look
// alike through it.
std::u16string_view BstrView(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lower_bound, ULONG count) {
  // Only byte arrays are made; the element size of 1 and SafeArrayCopy's use of the element count
  // as a byte count rest on this.
  if (type != VT_UI1) return nullptr;
  auto* block = new (std::nothrow) ArrayBlock{};
  if (block == nullptr) return nullptr;
  // One byte more than asked, so an empty array still has an address.
  auto* data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count) + 1, 1));
  if (data == nullptr) {
    delete block;
    return nullptr;
  }
  block->type = type;
  block->array.cDims = 1;
  block->array.fFeatures = kFeatureHaveVartype;
  block->array.cbElements = 1;
  block->array.cLocks = 0;
  block->array.pvData = data;
  block->array.rgsabound[0] = {count, lower_bound};
  return &block->array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // A locked array is left whole, since someone may still hold its data pointer.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  std::free(array->pvData);
  delete BlockOf(array);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  // The copy has its own data and starts unlocked, whatever the lock count of the source.
  SAFEARRAY* made = SafeArrayCreateVector(BlockOf(array)->type, array->rgsabound[0].lLbound,
                                          array->rgsabound[0].cElements);
  if (made == nullptr) return E_OUTOFMEMORY;
  std::memcpy(made->pvData, array->pvData, array->rgsabound[0].cElements);
  *copy = made;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Each access must be paired with one SafeArrayUnaccessData, or SafeArrayDestroy keeps refusing
  // the array.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_FAIL;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, ULONG dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: 5 elements from 0 give 4, and an empty array from 0 gives -1. The sum is
// taken in 64 bits so that a negative lower bound is not turned unsigned by the count.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, ULONG dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<int64_t>(array->rgsabound[0].lLbound) +
                             array->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  *type = BlockOf(array)->type;
  return S_OK;
}

ULONG SafeArrayElementCount(const SAFEARRAY* array) {
  return array == nullptr ? 0 : array->rgsabound[0].cElements;
}

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  switch (value->vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_UI1:
      break;
    case VT_BSTR:
      SysFreeString(value->bstrVal);
      break;
    case VT_UNKNOWN:
      if (value->punkVal != nullptr) value->punkVal->Release();
      break;
    default:
      if ((value->vt & VT_ARRAY) == 0) return DISP_E_BADVARTYPE;
      // If the array is locked, the variant keeps its type and pointer and still owns it.
      if (const HRESULT hr = SafeArrayDestroy(value->parray); FAILED(hr)) return hr;
      break;
  }
  // Resetting the tag and pointer makes a second clear harmless instead of a second release.
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  // Without this, clearing the target would free the very value about to be copied.
  if (target == source) return S_OK;
  // The old value goes first, so a copy that fails later leaves the target empty, not as it was.
  if (const HRESULT hr = VariantClear(target); FAILED(hr)) return hr;
  VARIANT made;
  VariantInit(&made);
  made.vt = source->vt;
  switch (source->vt) {
    case VT_EMPTY:
      break;
    case VT_I4:
      made.lVal = source->lVal;
      break;
    case VT_UI1:
      made.bVal = source->bVal;
      break;
    case VT_BSTR:
      made.bstrVal = nullptr;
      if (source->bstrVal != nullptr) {
        // Copied by stored length, so zeros inside the text survive.
        made.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (made.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
      made.punkVal = source->punkVal;
      // The object is shared, not duplicated; the added reference is the one VariantClear on the
      // target gives back.
      if (made.punkVal != nullptr) made.punkVal->AddRef();
      break;
    default:
      if ((source->vt & VT_ARRAY) == 0) return DISP_E_BADVARTYPE;
      if (const HRESULT hr = SafeArrayCopy(source->parray, &made.parray); FAILED(hr)) return hr;
      break;
  }
  *target = made;
  return S_OK;
}

// The array still belongs to the variant, so the caller must not destroy it. Any tag other than
// exactly a byte array gives null.
SAFEARRAY* ByteArrayOf(const VARIANT& value) {
  return value.vt == (VT_ARRAY | VT_UI1) ? value.parray : nullptr;
}

}  // namespace platform::com
