// IUnknown and IClassFactory: the interfaces every in-process server and
// its class objects implement, as abstract classes whose virtual functions
// are declared in the order of the interfaces' function tables, so a server
// built separately (a shared library) and the kit agree on every call.
//
// Objects are counted, not owned: AddRef and Release keep the count and the
// object frees itself when it reaches 0. So there is no virtual destructor,
// and the destructor is protected: nobody deletes an object through an
// interface pointer.
#pragma once

#include "platform/com/com_types.h"

namespace platform::com {

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The exports of an in-process server library.
using DllGetClassObjectFunction = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
inline constexpr const char* kDllGetClassObject = "DllGetClassObject";
inline constexpr const char* kDllCanUnloadNow = "DllCanUnloadNow";
inline constexpr const char* kDllRegisterServer = "DllRegisterServer";
inline constexpr const char* kDllUnregisterServer = "DllUnregisterServer";

}  // namespace platform::com
