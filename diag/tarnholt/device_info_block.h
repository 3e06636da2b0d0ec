// The settings page the Tarnholt scanners keep in their non-volatile memory
// and the device-information block a model builds from it.
//
// The 10, D, F and G10 keep `ISDeviceInfo_WJ`: three copies of the 4096-byte
// `NVMDataWJ` page (current, as read, backup), a 32-bit geometry state and
// four capture records. The G1 keeps three copies of its 144-byte page and the
// state. Both are held as plain fields and serialised byte by byte, little
// endian, in the layout the device-information text and the diagnosis files
// show, so no struct padding or host byte order leaks into them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace diag::tarnholt {

inline constexpr size_t kNvmPageSize = 4096;
inline constexpr size_t kDeviceInfoSize = 12332;
inline constexpr size_t kG1PageSize = 144;
inline constexpr size_t kG1DeviceInfoSize = 436;

// Geometry state once the capture records are valid.
inline constexpr uint32_t kGeometryValid = 2;

// Fields of `NVMDataWJ` that the models read or complete.
namespace nvm {
inline constexpr size_t kDeviceVerMajor = 0x102;
inline constexpr size_t kDeviceVerMinor = 0x103;
inline constexpr size_t kDeviceSerialNum = 0x104;
inline constexpr size_t kDeviceRepairDate = 0x10C;
inline constexpr size_t kCapAreaSptX = 0x120;
inline constexpr size_t kCapAreaSptY = 0x122;
inline constexpr size_t kCapAreaImgW = 0x124;
inline constexpr size_t kCapAreaImgH = 0x126;
inline constexpr size_t kCamCtlRollExposure = 0x140;
inline constexpr size_t kCamCtlFPreExposure = 0x142;
inline constexpr size_t kCamCtlFStiExposure = 0x144;
inline constexpr size_t kCamCtlGainR = 0x146;
inline constexpr size_t kCamCtlGainG1 = 0x148;
inline constexpr size_t kCamCtlGainG2 = 0x14A;
inline constexpr size_t kCamCtlGainB = 0x14C;
inline constexpr size_t kBLUCtlNormalIntensity = 0x160;
inline constexpr size_t kModificationRecord = 0x200;
}  // namespace nvm

// Fields of the G1 page.
namespace g1page {
inline constexpr size_t kSerialNum = 0x14;
inline constexpr size_t kCaptureX = 0x30;
inline constexpr size_t kCaptureY = 0x32;
inline constexpr size_t kCaptureWidth = 0x34;
inline constexpr size_t kCaptureHeight = 0x36;
inline constexpr size_t kImageWidth = 0x3C;
inline constexpr size_t kImageHeight = 0x3E;
inline constexpr size_t kExposure = 0x42;
}  // namespace g1page

using NvmPage = std::array<uint8_t, kNvmPageSize>;
using G1Page = std::array<uint8_t, kG1PageSize>;

struct CaptureRecord {
  uint16_t captureWidth = 0;
  uint16_t captureHeight = 0;
  uint16_t captureX = 0;
  uint16_t captureY = 0;
  uint16_t previewExposure = 0;

  bool operator==(const CaptureRecord&) const = default;
};

// `ISDeviceInfo_WJ`.
struct DeviceInfoBlock {
  NvmPage current{};
  NvmPage as_read{};
  NvmPage backup{};
  uint32_t geometry_state = 0;
  CaptureRecord roll;
  CaptureRecord one_finger;
  CaptureRecord two_fingers;
  CaptureRecord four_fingers;
};

// The G1's block.
struct G1DeviceInfoBlock {
  G1Page current{};
  G1Page as_read{};
  G1Page backup{};
  uint32_t geometry_state = 0;
};

// Little-endian words of a page. Reads outside the page give 0 and writes
// outside it are dropped, so a field table can never reach past a page.
uint16_t PageU16(std::span<const uint8_t> page, size_t offset);
uint32_t PageU32(std::span<const uint8_t> page, size_t offset);
uint8_t PageU8(std::span<const uint8_t> page, size_t offset);
void SetPageU16(std::span<uint8_t> page, size_t offset, uint16_t value);

std::array<uint8_t, kDeviceInfoSize> SerializeDeviceInfo(const DeviceInfoBlock& block);
std::array<uint8_t, kG1DeviceInfoSize> SerializeG1DeviceInfo(const G1DeviceInfoBlock& block);

// The D's check of the page it read; the D's own check accepts every page.
int CheckNvmPage(std::span<const uint8_t> page);

}  // namespace diag::tarnholt
