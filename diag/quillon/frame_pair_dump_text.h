// The calibration-memory part of the device-information file of the
// frame-pair models: one group of lines per memory read, written only when
// that read succeeds, then the firmware description.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diag/quillon/frame_pair_calibration.h"

namespace diag::quillon {

// Reads `length` bytes of the model's calibration memory at `address`;
// empty when the read failed.
using MemoryReader = std::function<std::optional<std::vector<uint8_t>>(int address, int length)>;

// The texts of the DkR600 (" Treff EEPROM Data"), the DkR700 (" Treff2
// EEPROM Data") and the DkR550 (" Oxel2 EEPROM Data"). `info` is the
// firmware description, empty when its request failed.
std::string DkR600DumpText(const MemoryReader& read, const std::optional<DeviceInfoBlock>& info);
std::string DkR700DumpText(const MemoryReader& read, const std::optional<DeviceInfoBlock>& info);
std::string DkR550DumpText(const MemoryReader& read, const std::optional<DeviceInfoBlock>& info);

}  // namespace diag::quillon
