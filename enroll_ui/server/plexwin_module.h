// The server library's module: its lock count (live objects and
// LockServer), the thread its dialogs belong to, the GUI side that runs
// them, and self-registration from the key tables below.
//
// Registration writes, in this order, the AppID keys, the class keys and
// the type library keys (only "TypeLib\{LIBID}\1.0": there is no type
// library file and no marshalling); unregistration removes the class and
// type library keys, then the AppID keys, never "AppID", "CLSID" or
// "TypeLib" themselves. Per-user registration (DllInstall with "user")
// writes the user hive ("HKCU\Software\Classes") for the rest of the
// process's life.
//
// Dialog thread: the first dialog method fixes the thread the dialogs run
// on (the GUI toolkit can live on one thread only); dialog methods on any
// other thread get RPC_E_WRONG_THREAD. Once the GUI has started it is never
// torn down, so the library then stays loaded (DllCanUnloadNow: S_FALSE).
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "enroll_ui/server/dialog_host.h"
#include "platform/com/registrar.h"
#include "platform/com/server_module.h"

namespace enroll_ui {

class PlexwinModule : public platform::com::ServerModule {
 public:
  // The library's one module.
  static PlexwinModule& Instance();

  PlexwinModule() = default;
  PlexwinModule(const PlexwinModule&) = delete;
  PlexwinModule& operator=(const PlexwinModule&) = delete;

  // --- registration ---
  HRESULT RegisterServer(platform::com::RegistryStore& store) const;
  HRESULT UnregisterServer(platform::com::RegistryStore& store) const;
  // DllInstall: "user" (any letter case, the whole text) switches per-user
  // registration on; then installs (rolling back a failed installation) or
  // uninstalls.
  HRESULT Install(bool install, const char16_t* command_line, platform::com::RegistryStore& store);
  bool PerUser() const { return per_user_.load(); }
  platform::com::RegistryHive Hive() const;

  // The file registered as the server ("%MODULE%"); by default the file
  // holding this code.
  void SetModulePath(std::string path);
  std::string ModulePath() const;

  // --- dialogs ---
  // S_OK when the calling thread is (or now becomes) the dialog thread,
  // else RPC_E_WRONG_THREAD.
  HRESULT EnterDialogThread();
  void SetDialogHost(DialogHost* host);
  DialogHost* Host() const { return host_.load(); }
  // The GUI runs now and cannot be stopped: keep the library loaded.
  void MarkGuiStarted() { Pin(); }

 private:
  std::atomic<bool> per_user_{false};
  std::atomic<DialogHost*> host_{nullptr};
  mutable std::mutex mutex_;
  std::optional<std::thread::id> dialog_thread_;
  std::string module_path_;
};

// The key tables (exposed for the registration tests).
const platform::com::RegistryScript& AppIdScript();
const platform::com::RegistryScript& ClassScript();
const platform::com::RegistryScript& TypeLibScript();

}  // namespace enroll_ui
