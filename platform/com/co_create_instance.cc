/*
 * Turns a class identifier into an object in stages: the registry gives the library's path, the
 * cache loads the library, its entry function gives the class object, and that creates the
 * instance. A failure at any stage ends the call with that stage's result. The output pointer is
 * nulled first, so early failures leave null behind.
 */
#include "platform/com/co_create_instance.h"

#include "platform/com/com_initialization.h"
#include "platform/com/inproc_server_cache.h"
#include "platform/com/process_class_registry.h"

namespace platform::com {

HRESULT CoGetClassObjectFrom(const ClassRegistry& registry, const CLSID& clsid, uint32_t context,
                             const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (ComInitializeCount() == 0) return CO_E_NOTINITIALIZED;
  // Other context bits may be set as well; the in-process one only has to be among them.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  const std::optional<std::string> path = registry.Read(InprocServerKey(RegistryForm(clsid)), "");
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  DllGetClassObjectFunction entry = nullptr;
  if (const HRESULT loaded = InprocServerCache::Instance().ClassObjectEntry(*path, &entry);
      FAILED(loaded)) {
    return loaded;
  }
  return entry(clsid, iid, object);
}

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void*, const IID& iid,
                         void** object) {
  return CoGetClassObjectFrom(ProcessClassRegistry(), clsid, context, iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  void* factory_object = nullptr;
  const HRESULT got = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &factory_object);
  if (FAILED(got)) return got;
  // Covers a server that reports success but hands out no class object.
  if (factory_object == nullptr) return E_NOINTERFACE;
  auto* factory = static_cast<IClassFactory*>(factory_object);
  const HRESULT created = factory->CreateInstance(outer, iid, object);
  // Released whether or not creation worked, since this function owns that reference.
  factory->Release();
  if (FAILED(created)) *object = nullptr;
  return created;
}

}  // namespace platform::com
