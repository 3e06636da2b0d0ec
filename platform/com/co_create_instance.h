// Creating objects of in-process servers: the class's library is found in
// the class registry ("CLSID\{...}\InprocServer32"), loaded once, asked for
// its class object through DllGetClassObject, and the class object creates
// the instance.
//
//   CoInitialize(nullptr);
//   void* object = nullptr;
//   if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object))) {
//     ... static_cast<IUnknown*>(object)->Release();
//   }
//   CoUninitialize();
//
// Thread-safety: may be called from any initialised thread.
#pragma once

#include "platform/com/class_registry.h"
#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace platform::com {

// The class object (usually IID_IClassFactory) of `clsid`. CO_E_NOTINITIALIZED
// on a thread without CoInitialize; REGDB_E_CLASSNOTREG when the class has
// no in-process server; CO_E_DLLNOTFOUND when its library does not load;
// CO_E_ERRORINDLL when it lacks DllGetClassObject; else the library's answer.
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void* reserved, const IID& iid,
                         void** object);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object);

// The same against a given registry (tests, and callers that carry one).
HRESULT CoGetClassObjectFrom(const ClassRegistry& registry, const CLSID& clsid, uint32_t context,
                             const IID& iid, void** object);

}  // namespace platform::com
