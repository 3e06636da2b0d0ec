// The scanner API's check that the enrollment dialogs' COM server is
// registered, made when the API initialises: when its class cannot be
// created, the server library shipped beside the host program is loaded and
// asked to register itself.
//
// The result only informs; initialisation goes on whatever it is.
//
// Thread-safety: call from one thread at a time (initialisation).
#pragma once

#include "platform/com/com_types.h"

namespace scanner_api {

// The enrollment server's class (EnrollUIServer) and interface
// (PlexwinServer).
inline constexpr platform::com::CLSID kClsidEnrollUIServer{
    0xEB7F4A8B, 0x19E2, 0x4978, {0x8E, 0x69, 0x9E, 0xFC, 0x75, 0x64, 0xAA, 0x38}};
inline constexpr platform::com::IID kIidPlexwinServer{
    0xFB8608C2, 0xC92C, 0x4FA0, {0x81, 0xCE, 0x55, 0xA1, 0x60, 0xC2, 0x74, 0x4C}};

// The enrollment server's library file on this platform (the kit's
// "Plexwin.dll"), expected in the host program's folder.
inline constexpr const char* kEnrollServerLibraryFile = "libplexwin.so";
inline constexpr const char* kRegisterServerExport = "DllRegisterServer";

inline constexpr int kRegistrationOk = 0;
inline constexpr int kRegistrationComUnavailable = -111;
inline constexpr int kRegistrationClassNotCreated = -112;

// 0 when the enrollment class can be created, or was registered by the
// library `file_name` in the host program's folder through `export_name`;
// -111 when the object model could not be initialised, -112 when the class
// was not created, and either stays when the library does not load, lacks
// the export or the export reports failure. Messages of the registration
// go to standard output (RegisterComServer).
int EnsureEnrollUIServerRegistered(const char* file_name, const char* export_name);

// The same for any class and interface (tests use their own server).
int EnsureServerRegistered(const platform::com::CLSID& clsid, const platform::com::IID& iid,
                           const char* file_name, const char* export_name);

// Loads the library at `path` and calls its "DllRegisterServer" (unregister
// 0) or "DllUnregisterServer" (unregister 1): 0 done; -1 the file is no
// library ("ERROR: '<path>' is NOT a valid Win32 DLL!"); -2 the export is
// missing ("ERROR: '<path>' is NOT a valid COM server!"); -3 the export
// returned a negative code ("ERROR: '<path>' reported error code '<code>'!").
// Each message is printed on standard output followed by an empty line.
int RegisterComServer(const char* path, int unregister);

}  // namespace scanner_api
