// The 148 register writes that initialise the type-3 camera module after
// power-up, in the order the module needs them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "transport/camera_module/protocol.h"

namespace transport {

using camera_module::RegisterWrite;

inline constexpr size_t kType3RegisterTableSize = 148;
// Register 119 holds this after the table ran; Open skips the table then.
inline constexpr uint8_t kInitialisedMarkRegister = 119;
inline constexpr uint8_t kInitialisedMark = 2;

extern const std::array<RegisterWrite, kType3RegisterTableSize> kType3RegisterTable;

}  // namespace transport
