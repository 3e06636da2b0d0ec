/*
 * Drives self-registration from three static key tables and keeps the state the dialog methods
 * share. A Registrar built for each call fills in the tables' %NAME% placeholders and works on the
 * hive Hive() picks, so Install sets the per-user flag before it touches the store. Registering
 * stops at the first failure, while unregistering carries on past failures. The mutex covers the
 * module path and the dialog thread's id; the flag and the host pointer are atomics.
 */
#include "enroll_ui/server/plexwin_module.h"

#include <cctype>

namespace enroll_ui {
namespace {

namespace com = platform::com;
using com::KeyRemoval;

// Holds the class id already expanded ("CLSID\{EB7F4A8B-...}"), so the tables' key paths need only
// %APPID% and %LIBID%. That is why UnregisterServer passes just those two.
const std::string& ClassKey() {
  static const std::string key = "CLSID\\" + com::RegistryForm(kClsidEnrollUIServer);
  return key;
}

// Text shorter than "user" stops at its terminator, which matches no letter, so nothing past the
// end is read. "USER" passes; "users" matches four letters and fails the last check. The 0x80 test
// keeps the argument within the range tolower accepts.
bool IsUserCommand(const char16_t* text) {
  if (text == nullptr) return false;
  const char16_t* word = u"user";
  for (; *word != u'\0'; ++word, ++text) {
    if (*text >= 0x80 || std::tolower(static_cast<int>(*text)) != *word) return false;
  }
  return *text == u'\0';
}

}  // namespace

const com::RegistryScript& AppIdScript() {
  static const com::RegistryScript script = {
      {"AppID", KeyRemoval::kNeverRemoved, {}},
      {"AppID\\%APPID%", KeyRemoval::kRemove, {{"", "Plexwin"}}},
      {"AppID\\Plexwin.DLL", KeyRemoval::kRemove, {{"AppID", "%APPID%"}}},
  };
  return script;
}

const com::RegistryScript& ClassScript() {
  static const com::RegistryScript script = {
      {kProgId, KeyRemoval::kRemove, {{"", "EnrollUIServer Class"}}},
      {std::string(kProgId) + "\\CLSID", KeyRemoval::kRemove, {{"", "%CLSID%"}}},
      {kVersionIndependentProgId, KeyRemoval::kRemove, {{"", "EnrollUIServer Class"}}},
      {std::string(kVersionIndependentProgId) + "\\CLSID", KeyRemoval::kRemove, {{"", "%CLSID%"}}},
      {std::string(kVersionIndependentProgId) + "\\CurVer", KeyRemoval::kRemove, {{"", kProgId}}},
      {"CLSID", KeyRemoval::kNeverRemoved, {}},
      {ClassKey(), KeyRemoval::kReplacedWhole, {{"", "EnrollUIServer Class"}}},
      {ClassKey() + "\\ProgID", KeyRemoval::kRemove, {{"", kProgId}}},
      {ClassKey() + "\\VersionIndependentProgID",
       KeyRemoval::kRemove,
       {{"", kVersionIndependentProgId}}},
      {ClassKey() + "\\InprocServer32",
       KeyRemoval::kRemove,
       {{"", "%MODULE%"}, {"ThreadingModel", "Apartment"}}},
      {ClassKey() + "\\TypeLib", KeyRemoval::kRemove, {{"", "%LIBID%"}}},
  };
  return script;
}

const com::RegistryScript& TypeLibScript() {
  static const com::RegistryScript script = {
      {"TypeLib", KeyRemoval::kNeverRemoved, {}},
      {"TypeLib\\%LIBID%\\1.0", KeyRemoval::kReplacedWhole, {{"", "Plexwin 1.0 Type Library"}}},
  };
  return script;
}

// Built on first use. A static object whose constructor calls this is destroyed before the module,
// so its destructor may still use the module.
PlexwinModule& PlexwinModule::Instance() {
  static PlexwinModule module;
  return module;
}

com::RegistryHive PlexwinModule::Hive() const {
  return PerUser() ? com::RegistryHive::kUser : com::RegistryHive::kMachine;
}

void PlexwinModule::SetModulePath(std::string path) {
  std::lock_guard lock(mutex_);
  module_path_ = std::move(path);
}

std::string PlexwinModule::ModulePath() const {
  {
    std::lock_guard lock(mutex_);
    if (!module_path_.empty()) return module_path_;
  }
  // An address inside this library identifies the file it was loaded from, not the host program.
  return com::ModulePathOf(reinterpret_cast<const void*>(&AppIdScript));
}

HRESULT PlexwinModule::RegisterServer(com::RegistryStore& store) const {
  const com::Registrar registrar(store, Hive(),
                                 {{"MODULE", ModulePath()},
                                  {"APPID", com::RegistryForm(kAppIdPlexwin)},
                                  {"CLSID", com::RegistryForm(kClsidEnrollUIServer)},
                                  {"LIBID", com::RegistryForm(kLibidPlexwinLib)}});
  for (const com::RegistryScript* script : {&AppIdScript(), &ClassScript(), &TypeLibScript()}) {
    // Keys written before the failure stay; Install is the caller that clears them.
    if (const HRESULT hr = registrar.Register(*script); com::FAILED(hr)) return hr;
  }
  return com::S_OK;
}

HRESULT PlexwinModule::UnregisterServer(com::RegistryStore& store) const {
  const com::Registrar registrar(store, Hive(),
                                 {{"APPID", com::RegistryForm(kAppIdPlexwin)},
                                  {"LIBID", com::RegistryForm(kLibidPlexwinLib)}});
  HRESULT first_failure = com::S_OK;
  for (const com::RegistryScript* script : {&ClassScript(), &TypeLibScript(), &AppIdScript()}) {
    const HRESULT hr = registrar.Unregister(*script);
    if (com::FAILED(hr) && com::SUCCEEDED(first_failure)) first_failure = hr;
  }
  return first_failure;
}

// The flag is only ever set, so a later uninstall with no command line still works on the user
// hive. The rollback's own result is dropped so that the caller sees why registration failed.
HRESULT PlexwinModule::Install(bool install, const char16_t* command_line,
                               com::RegistryStore& store) {
  if (IsUserCommand(command_line)) per_user_.store(true);
  if (!install) return UnregisterServer(store);
  const HRESULT registered = RegisterServer(store);
  if (com::FAILED(registered)) (void)UnregisterServer(store);
  return registered;
}

// Claim and check share one lock, so of two threads racing for the first dialog exactly one wins.
// The claim is not given back when a dialog ends.
HRESULT PlexwinModule::EnterDialogThread() {
  std::lock_guard lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (!dialog_thread_) dialog_thread_ = self;
  return *dialog_thread_ == self ? com::S_OK : RPC_E_WRONG_THREAD;
}

void PlexwinModule::SetDialogHost(DialogHost* host) { host_.store(host); }

}  // namespace enroll_ui
