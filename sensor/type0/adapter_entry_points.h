// The five entry points of the outside adapter library, as the type-0 model
// calls them. The scanner API loads the library when it initialises and
// installs what it resolved here; a pointer stays null when the library or
// that export is missing, so the model tests `open` before any device
// operation. The table is cleared again when the scanner API unloads the
// library.
//
// Thread-safety: Install/Clear from the scanner API's initialisation; the
// getter may be called from any thread (the table is copied under a lock).
#pragma once

#include <cstdint>

namespace sensor::type0 {

// A device handle of the adapter; kAdapterNoDevice when none opened.
using AdapterHandle = int64_t;
inline constexpr AdapterHandle kAdapterNoDevice = -1;

// Image the adapter's capture writes: 280 x 320 8-bit gray pixels.
inline constexpr int kAdapterImageWidth = 280;
inline constexpr int kAdapterImageHeight = 320;

extern "C" {
using DfpOpenFn = AdapterHandle (*)(int index);
using DfpCloseFn = void (*)(AdapterHandle handle);
using DfpGetUserDataFn = int (*)(AdapterHandle handle, unsigned char* buffer);
using DfpGetSerialFn = int (*)(AdapterHandle handle, char* text);
using DfpCaptureImageFn = int (*)(AdapterHandle handle, int brightness, unsigned char* image);
}

// Export names looked up in the adapter library.
inline constexpr const char* kDfpOpenName = "DFP_Open";
inline constexpr const char* kDfpCloseName = "DFP_Close";
inline constexpr const char* kDfpGetUserDataName = "DFP_GetUserData";
inline constexpr const char* kDfpGetSerialName = "DFP_GetSerial";
inline constexpr const char* kDfpCaptureImageName = "DFP_CaptureImage";

struct AdapterEntryPoints {
  DfpOpenFn open = nullptr;
  DfpCloseFn close = nullptr;
  DfpGetUserDataFn get_user_data = nullptr;
  DfpGetSerialFn get_serial = nullptr;
  DfpCaptureImageFn capture_image = nullptr;
};

// The table in force (all null until the scanner API installs one).
AdapterEntryPoints GetAdapterEntryPoints();
void InstallAdapterEntryPoints(const AdapterEntryPoints& entry_points);
void ClearAdapterEntryPoints();

}  // namespace sensor::type0
