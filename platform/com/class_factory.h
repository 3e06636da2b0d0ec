// The class object of one creatable class: it makes instances (never as
// part of an aggregate) and lets clients keep the server library loaded
// through LockServer. The factory itself counts as a live object of the
// module.
//
//   HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
//     if (!(clsid == kMyClass)) return CLASS_E_CLASSNOTAVAILABLE;
//     return ClassFactory<MyObject>::Serve(module, iid, out);
//   }
//
// `Object` needs a constructor taking Module& (a ServerModule or a class
// derived from it) and the usual IUnknown with a count starting at 1.
//
// Thread-safety: as IUnknown: any thread.
#pragma once

#include <new>

#include "platform/com/server_module.h"
#include "platform/com/unknown.h"

namespace platform::com {

template <typename Object, typename Module = ServerModule>
class ClassFactory final : public IClassFactory {
 public:
  // A new factory, queried for `iid` into `object`.
  static HRESULT Serve(Module& module, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto* factory = new (std::nothrow) ClassFactory(module);
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return references_.AddRef(); }
  ULONG Release() override {
    const ULONG left = references_.Release();
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* created = new (std::nothrow) Object(module_);
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();  // the caller's reference, if any, keeps it
    return hr;
  }

  HRESULT LockServer(int32_t lock) override {
    if (lock != 0) {
      lock_.module().Lock();
    } else {
      lock_.module().Unlock();
    }
    return S_OK;
  }

 private:
  explicit ClassFactory(Module& module) : module_(module), lock_(module) {}
  ~ClassFactory() = default;

  Module& module_;
  ModuleLockHolder lock_;
  RefCount references_;
};

}  // namespace platform::com
