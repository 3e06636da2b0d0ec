/*
 * Exercises the automation types (BSTR, SAFEARRAY, VARIANT) and the class factory template
 * together with the server's lock count. Ownership is checked from outside: different pointers
 * show that a copy is deep, and reference or lock counts show that a release took place. Two small
 * IUnknown classes help with this, one that exposes its count and lives on the stack, and one that
 * deletes itself and holds a module lock.
 */
#include "platform/com/automation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/class_factory.h"
#include "platform/com/server_module.h"

namespace platform::com {
namespace {

TEST(BstrTest, KeepsLengthAndTerminatorAndEmbeddedZeros) {
  const char16_t text[] = {u'a', u'\0', u'b'};
  // The length is passed explicitly because a scan for the terminator would stop after the first
  // character.
  BSTR value = SysAllocStringLen(text, 3);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(SysStringLen(value), 3u);
  // Index 3 is one past the counted characters: the terminator is stored but not included in the
  // length.
  EXPECT_EQ(value[3], u'\0');
  EXPECT_EQ(BstrView(value), std::u16string_view(text, 3));
  SysFreeString(value);

  // A null BSTR is the empty string everywhere.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  EXPECT_EQ(SysAllocString(static_cast<const char16_t*>(nullptr)), nullptr);
  SysFreeString(nullptr);
}

TEST(SafeArrayTest, ByteVectorBoundsDataAndCopy) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 5);
  ASSERT_NE(array, nullptr);
  LONG lower = -1;
  LONG upper = -1;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  // The upper bound is inclusive: lower bound 0 plus 5 elements minus 1.
  EXPECT_EQ(upper, 4);
  // Dimensions are numbered from 1 and a vector has just one, so 2 is out of range.
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  VARTYPE type = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(array, &type), S_OK);
  EXPECT_EQ(type, VT_UI1);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  std::memcpy(data, "\x01\x02\x03\x04\x05", 5);
  // Destroying an array whose data is in use would leave the user with a
  // dangling pointer.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The single access was already given back, so one more call has nothing to undo and must fail.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_FAIL);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  // Separate storage is what allows the original to be destroyed first, below, while the copy is
  // still held.
  EXPECT_NE(copy->pvData, array->pvData);
  EXPECT_EQ(std::memcmp(copy->pvData, array->pvData, 5), 0);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayElementCount(empty), 0u);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  // Vectors of strings are refused with null rather than created with elements that need freeing
  // one by one.
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
}

// An object that counts its references, to see VariantClear release it.
class CountedObject final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count; }
  // Does not delete at zero, because the object lives on the test's stack and its count is read
  // afterwards.
  ULONG Release() override { return --count; }
  ULONG count = 1;
};

// Leaks or double frees of the held values show under ASan.
TEST(VariantTest, ClearFreesByTypeAndCopyIsDeep) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"finger");
  VARIANT text_copy;
  VariantInit(&text_copy);
  ASSERT_EQ(VariantCopy(&text_copy, &text), S_OK);
  // Each variant must own its own string, or the two VariantClear calls below would free the same
  // one twice.
  EXPECT_NE(text_copy.bstrVal, text.bstrVal);
  EXPECT_EQ(BstrView(text_copy.bstrVal), u"finger");
  EXPECT_EQ(VariantClear(&text), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&text_copy), S_OK);

  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  EXPECT_EQ(ByteArrayOf(bytes), bytes.parray);
  VARIANT bytes_copy;
  VariantInit(&bytes_copy);
  ASSERT_EQ(VariantCopy(&bytes_copy, &bytes), S_OK);
  EXPECT_NE(bytes_copy.parray, bytes.parray);
  // Copying over a value frees what the target held.
  ASSERT_EQ(VariantCopy(&bytes_copy, &bytes), S_OK);
  EXPECT_EQ(VariantClear(&bytes), S_OK);
  EXPECT_EQ(VariantClear(&bytes_copy), S_OK);

  CountedObject object;
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_UNKNOWN;
  reference.punkVal = &object;
  // This reference is the one the variant owns: the count goes from 1 to 2, and VariantClear must
  // bring it back to 1.
  object.AddRef();
  EXPECT_EQ(VariantClear(&reference), S_OK);
  EXPECT_EQ(object.count, 1u);

  VARIANT unknown_type;
  VariantInit(&unknown_type);
  // A type that VariantClear does not know must be reported, not treated as a value without
  // resources.
  unknown_type.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&unknown_type), DISP_E_BADVARTYPE);
  EXPECT_EQ(ByteArrayOf(unknown_type), nullptr);
}

class PlainObject final : public IUnknown {
 public:
  // The module lock is taken on construction and given back by the member's destructor, so
  // LockCount follows the lifetime of each instance.
  explicit PlainObject(ServerModule& module) : lock_(module) {}
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return count_.AddRef(); }
  ULONG Release() override {
    const ULONG left = count_.Release();
    if (left == 0) delete this;
    return left;
  }

 private:
  ~PlainObject() = default;
  ModuleLockHolder lock_;
  RefCount count_;
};

TEST(ClassFactoryTest, CountsObjectsAndLocksAndRefusesAggregation) {
  ServerModule module;
  void* factory_pointer = nullptr;
  ASSERT_EQ((ClassFactory<PlainObject>::Serve(module, IID_IClassFactory, &factory_pointer)), S_OK);
  auto* factory = static_cast<IClassFactory*>(factory_pointer);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);  // the factory is alive

  void* object = nullptr;
  CountedObject outer;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  // The refused interface must not leave an instance behind; a leaked one would raise the lock
  // count checked further down above 1.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), S_OK);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  // The factory may go before its instance, since each holds the module by itself.
  factory->Release();
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(module.LockCount(), 1);  // the server lock keeps the library
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);

  // A fresh module, because the lock still held on the first one would hide the effect of Pin.
  ServerModule other;
  EXPECT_EQ(other.CanUnloadNow(), S_OK);
  other.Pin();
  EXPECT_EQ(other.CanUnloadNow(), S_FALSE);
}

}  // namespace
}  // namespace platform::com
