// A small in-process server for the COM-lite tests, built as real shared
// libraries in several variants (see CMakeLists.txt):
//   KIT_TEST_SERVER_GOOD       serves kTestClass, registers with 0
//   KIT_TEST_SERVER_NEGATIVE   as good, but its registration fails (E_FAIL)
//   KIT_TEST_SERVER_NO_EXPORT  serves kTestClass, has no registration exports
// Probes (extern "C", for the tests): live objects, server locks and the
// number of registration calls.
#include "platform/com/testing/test_com_server.h"

#include <atomic>
#include <new>

#include "platform/com/unknown.h"

namespace {

using platform::com::HRESULT;
using platform::com::IClassFactory;
using platform::com::IID;
using platform::com::IUnknown;
using platform::com::ULONG;

// Counts factories as well as served objects, since either one keeps code of this library in use.
std::atomic<int> live_objects{0};
std::atomic<int> server_locks{0};
// Raised by DllRegisterServer and DllUnregisterServer alike, so a test that calls both reads 2.
std::atomic<int> register_calls{0};

// The served class: IUnknown plus the test interface (no methods of its own).
class TestObject final : public IUnknown {
 public:
  TestObject() { ++live_objects; }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return platform::com::E_POINTER;
    // The test interface adds no methods, so one IUnknown pointer answers for both identifiers.
    if (iid == platform::com::IID_IUnknown || iid == platform::com::testing::kTestInterface) {
      *object = static_cast<IUnknown*>(this);
      // The pointer handed out carries its own reference, which the caller must release.
      AddRef();
      return platform::com::S_OK;
    }
    *object = nullptr;
    return platform::com::E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone after the delete; reading
    // references_ again for the return value would touch freed memory.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Private, so that only Release can destroy the object and it cannot be placed on the stack.
  ~TestObject() { --live_objects; }
  // Starts at 1 for the creator, which gives that reference up once QueryInterface has run.
  std::atomic<ULONG> references_{1};
};

class TestFactory final : public IClassFactory {
 public:
  // A factory held by a client is enough to make DllCanUnloadNow answer S_FALSE, even with no
  // instance made.
  TestFactory() { ++live_objects; }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return platform::com::E_POINTER;
    if (iid == platform::com::IID_IUnknown || iid == platform::com::IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return platform::com::S_OK;
    }
    *object = nullptr;
    return platform::com::E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return platform::com::E_POINTER;
    *object = nullptr;
    // Refused before anything is allocated, so the live object count does not move.
    if (outer != nullptr) return platform::com::CLASS_E_NOAGGREGATION;
    auto* created = new (std::nothrow) TestObject();
    if (created == nullptr) return platform::com::E_OUTOFMEMORY;
    // On success the count goes from 1 to 2 here and back to 1 below. For an unsupported interface
    // it stays at 1, the Release below deletes the object, and the caller gets E_NOINTERFACE with
    // a null pointer.
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();  // the caller's reference, if any, keeps it alive
    return hr;
  }
  HRESULT LockServer(int32_t lock) override {
    // Any non-zero argument counts as a lock. The count is global rather than per factory, so a
    // lock outlasts the factory it was taken through until another call with 0 undoes it.
    server_locks += lock != 0 ? 1 : -1;
    return platform::com::S_OK;
  }

 private:
  ~TestFactory() { --live_objects; }
  std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const IID& clsid, const IID& iid,
                                                                 void** object) {
  if (object == nullptr) return platform::com::E_POINTER;
  *object = nullptr;
  if (!(clsid == platform::com::testing::kTestClass)) {
    return platform::com::CLASS_E_CLASSNOTAVAILABLE;
  }
  auto* factory = new (std::nothrow) TestFactory();
  if (factory == nullptr) return platform::com::E_OUTOFMEMORY;
  // Same hand-over as in CreateInstance: the factory survives the Release below only if this call
  // gave the caller a reference.
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return live_objects.load() == 0 && server_locks.load() == 0 ? platform::com::S_OK
                                                              : platform::com::S_FALSE;
}

#if !defined(KIT_TEST_SERVER_NO_EXPORT)
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // Counted before the result is chosen, so the variant whose registration fails still shows that
  // it was called.
  ++register_calls;
#if defined(KIT_TEST_SERVER_NEGATIVE)
  return platform::com::E_FAIL;
#else
  return platform::com::S_OK;
#endif
}

// Succeeds in the failing variant too; only registration is made to fail there.
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  ++register_calls;
  return platform::com::S_OK;
}
#endif

__attribute__((visibility("default"))) int TestServerLiveObjects() { return live_objects.load(); }
__attribute__((visibility("default"))) int TestServerRegisterCalls() {
  return register_calls.load();
}

}  // extern "C"
