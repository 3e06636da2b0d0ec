// The server library's entry points. The version script (plexwin.map)
// exports exactly these five; the library's own copy of COM-lite stays
// private to it. There is no DllMain: the module is a static object that
// lives as long as the library is loaded, and so is the wx host the
// dialog methods hand over to.
#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/server/plexwin_module.h"
#include "platform/com/class_factory.h"
#include "platform/com/process_class_registry.h"

#if defined(PLEXWIN_WITH_WX)
#include "enroll_ui/wx/wx_dialog_host.h"
#include "enroll_ui/wx/wx_dialogs.h"
#endif

namespace {

namespace com = platform::com;
using enroll_ui::PlexwinModule;

com::ClassRegistryStore ProcessStore() {
  return com::ClassRegistryStore(com::ProcessClassRegistry());
}

#if defined(PLEXWIN_WITH_WX)
// Installs the wx host when the library is loaded.
struct WxHostInstaller {
  WxHostInstaller() : host(PlexwinModule::Instance()) {
    enroll_ui::InstallWxDialogs(host);
    PlexwinModule::Instance().SetDialogHost(&host);
  }
  ~WxHostInstaller() { PlexwinModule::Instance().SetDialogHost(nullptr); }
  enroll_ui::WxDialogHost host;
};
WxHostInstaller wx_host_installer;
#endif

}  // namespace

// The tree builds with hidden symbols; these five are the library's face.
#define PLEXWIN_EXPORT __attribute__((visibility("default")))

extern "C" {

PLEXWIN_EXPORT com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid,
                                              void** object) {
  if (object == nullptr) return com::E_POINTER;
  *object = nullptr;
  if (!(clsid == enroll_ui::kClsidEnrollUIServer)) return com::CLASS_E_CLASSNOTAVAILABLE;
  return com::ClassFactory<enroll_ui::CEnrollUIServer, PlexwinModule>::Serve(
      PlexwinModule::Instance(), iid, object);
}

PLEXWIN_EXPORT com::HRESULT DllCanUnloadNow() { return PlexwinModule::Instance().CanUnloadNow(); }

PLEXWIN_EXPORT com::HRESULT DllRegisterServer() {
  com::ClassRegistryStore store = ProcessStore();
  return PlexwinModule::Instance().RegisterServer(store);
}

PLEXWIN_EXPORT com::HRESULT DllUnregisterServer() {
  com::ClassRegistryStore store = ProcessStore();
  return PlexwinModule::Instance().UnregisterServer(store);
}

PLEXWIN_EXPORT com::HRESULT DllInstall(int32_t install, const char16_t* command_line) {
  com::ClassRegistryStore store = ProcessStore();
  return PlexwinModule::Instance().Install(install != 0, command_line, store);
}

}  // extern "C"
