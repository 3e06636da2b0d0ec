// Block access to a Quillon device's two memories through the logical
// requests of its model's map: the calibration memory behind an I2C device
// (16-bit addresses, 32-byte packets) and the register memory (8-bit
// addresses, 8-byte packets).
//
// Each operation checks address + length against its memory's end (-1), then
// the buffer (-800), and does nothing for a length of 0. A failing transfer
// ends the operation with that transfer's code, so a failed read is never
// taken for data; callers then use the defaults of an erased field.
#pragma once

#include <cstdint>

#include "diag/quillon/quillon_link.h"

namespace diag::quillon {

inline constexpr int kEepromEnd = 8191;   // address + length at most
inline constexpr int kRegisterEnd = 174;  // address + length at most
inline constexpr int kEepromPacket = 32;
inline constexpr int kRegisterPacket = 8;

int ReadEepromBlock(const QuillonLink& link, uint8_t i2c_address, int address, uint8_t* buffer,
                    int length);
// Page-aligned addresses go in packets of up to 32 bytes; any other address
// byte by byte.
int WriteEepromBlock(const QuillonLink& link, uint8_t i2c_address, int address, const uint8_t* data,
                     int length);
int ReadRegisterBlock(const QuillonLink& link, int address, uint8_t* buffer, int length);
// Addresses that are a multiple of 8 go in packets of up to 8 bytes; any
// other address byte by byte.
int WriteRegisterBlock(const QuillonLink& link, int address, const uint8_t* data, int length);

}  // namespace diag::quillon
