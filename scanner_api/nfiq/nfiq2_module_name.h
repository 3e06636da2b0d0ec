// File name of the outside NFIQ 2 module on this platform. The scanner API
// compares it case-sensitively, as the file system does.
#pragma once

namespace scanner_api::nfiq {

inline constexpr const char* kNfiq2ModuleFileName = "libNFIQ2.so";

}  // namespace scanner_api::nfiq
