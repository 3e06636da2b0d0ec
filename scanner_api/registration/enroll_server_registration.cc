/*
 * Tries to create an in-process COM object and, when that fails, loads a library from the host
 * program's folder and has it register itself. EnsureServerRegistered drives this in three steps:
 * a creation probe between CoInitialize and CoUninitialize, the named export under OLE
 * initialisation, then RegisterComServer, which prints what went wrong. The first two steps settle
 * the returned code; the last one's result is dropped. Library objects are local to a call, so
 * nothing stays loaded on this code's behalf afterwards.
 */
#include "scanner_api/registration/enroll_server_registration.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/com/co_create_instance.h"
#include "platform/com/com_initialization.h"
#include "platform/com/host_program.h"
#include "platform/com/unknown.h"
#include "platform/dynamic_library.h"

namespace scanner_api {
namespace {

namespace com = platform::com;

constexpr int kNotALibrary = -1;
constexpr int kNotAServer = -2;
constexpr int kServerFailed = -3;

// True when an object of the class can be created now; the object is let go
// at once.
bool ClassCreatable(const com::CLSID& clsid, const com::IID& iid) {
  // Starts null so that a success code without an object counts as not creatable and Release is
  // not called on null.
  void* object = nullptr;
  const com::HRESULT created =
      com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, iid, &object);
  if (com::SUCCEEDED(created) && object != nullptr) static_cast<com::IUnknown*>(object)->Release();
  return com::SUCCEEDED(created) && object != nullptr;
}

enum class ExportCall { kNotLoaded, kNoExport, kFailed, kRegistered };

// Loads the library and calls its registration export once.
ExportCall CallRegistrationExport(const std::string& path, const char* export_name) {
  // Remembered because only a successful OleInitialize may be balanced by OleUninitialize; a
  // failed one does not stop the library from being tried.
  const bool ole = com::SUCCEEDED(com::OleInitialize(nullptr));
  ExportCall outcome = ExportCall::kNotLoaded;
  {
    // The inner scope destroys the library, and so unloads it, before OleUninitialize runs.
    platform::DynamicLibrary library;
    if (library.Open(path)) {
      const auto export_function = library.Function<com::DllRegisterServerFunction>(export_name);
      outcome = export_function == nullptr          ? ExportCall::kNoExport
                : com::SUCCEEDED(export_function()) ? ExportCall::kRegistered
                                                    : ExportCall::kFailed;
    }
  }
  if (ole) com::OleUninitialize();
  return outcome;
}

}  // namespace

int EnsureServerRegistered(const com::CLSID& clsid, const com::IID& iid, const char* file_name,
                           const char* export_name) {
  int result = kRegistrationComUnavailable;
  if (com::SUCCEEDED(com::CoInitialize(nullptr))) {
    const bool created = ClassCreatable(clsid, iid);
    // Balanced before either way out of this block, so the early return leaves no initialisation
    // behind.
    com::CoUninitialize();
    if (created) return kRegistrationOk;
    result = kRegistrationClassNotCreated;
  }
  if (file_name == nullptr || export_name == nullptr) return result;
  const std::filesystem::path folder = com::HostProgramFolder();
  if (folder.empty()) return result;
  const std::string path = (folder / file_name).string();
  const ExportCall call = CallRegistrationExport(path, export_name);
  // Leaves without printing when the library did not load; a missing or failing export goes on, so
  // that the standard registration prints its message.
  if (call == ExportCall::kNotLoaded) return result;
  // A registration that failed is no registration: the class is still not
  // creatable, so the earlier result stays.
  if (call == ExportCall::kRegistered) result = kRegistrationOk;
  // The standard registration once more, which says on standard output what
  // went wrong with the server, if anything.
  (void)RegisterComServer(path.c_str(), 0);
  return result;
}

int EnsureEnrollUIServerRegistered(const char* file_name, const char* export_name) {
  return EnsureServerRegistered(kClsidEnrollUIServer, kIidPlexwinServer, file_name, export_name);
}

int RegisterComServer(const char* path, int unregister) {
  // Passing null for %s is undefined, so a null path is shown as ''.
  const char* shown = path != nullptr ? path : "";
  platform::DynamicLibrary library;
  if (path == nullptr || !library.Open(path)) {
    std::printf("ERROR: '%s' is NOT a valid Win32 DLL!\n\n", shown);
    std::fflush(stdout);
    return kNotALibrary;
  }
  const auto entry = library.Function<com::DllRegisterServerFunction>(
      unregister != 0 ? com::kDllUnregisterServer : com::kDllRegisterServer);
  if (entry == nullptr) {
    std::printf("ERROR: '%s' is NOT a valid COM server!\n\n", shown);
    std::fflush(stdout);
    return kNotAServer;
  }
  const com::HRESULT code = entry();
  // Tests the sign only: a positive success code still gives 0, while -2147467259 is printed and
  // gives -3.
  if (com::FAILED(code)) {
    std::printf("ERROR: '%s' reported error code '%d'!\n\n", shown, code);
    std::fflush(stdout);
    return kServerFailed;
  }
  return 0;
}

}  // namespace scanner_api
