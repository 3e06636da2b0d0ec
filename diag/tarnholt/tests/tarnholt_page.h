// Test pages of the Tarnholt models: a device-information block with a
// capture area, exposures and a firmware version in its current copy.
#pragma once

#include <cstdint>

#include "diag/tarnholt/device_info_block.h"

namespace diag::tarnholt::testing {

struct PageArea {
  uint16_t x, y, w, h;
};

inline constexpr uint16_t kRollExposure = 100;
inline constexpr uint16_t kPreviewExposure = 110;
inline constexpr uint16_t kStillExposure = 120;

inline NvmPage MakePage(PageArea area, uint8_t ver_major = 0, uint8_t ver_minor = 0) {
  NvmPage page{};
  SetPageU16(page, nvm::kCapAreaSptX, area.x);
  SetPageU16(page, nvm::kCapAreaSptY, area.y);
  SetPageU16(page, nvm::kCapAreaImgW, area.w);
  SetPageU16(page, nvm::kCapAreaImgH, area.h);
  SetPageU16(page, nvm::kCamCtlRollExposure, kRollExposure);
  SetPageU16(page, nvm::kCamCtlFPreExposure, kPreviewExposure);
  SetPageU16(page, nvm::kCamCtlFStiExposure, kStillExposure);
  page[nvm::kDeviceVerMajor] = ver_major;
  page[nvm::kDeviceVerMinor] = ver_minor;
  return page;
}

inline DeviceInfoBlock MakeBlock(PageArea area, uint8_t ver_major = 0, uint8_t ver_minor = 0) {
  DeviceInfoBlock block;
  block.as_read = MakePage(area, ver_major, ver_minor);
  block.current = block.as_read;
  block.backup = block.as_read;
  return block;
}

}  // namespace diag::tarnholt::testing
