// The Tarnholt models' register work as data: the G1's sensor program for a
// capture window, the F's gain encoding, the gain registers of F and G10,
// and the packet commands each model refuses.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace diag::tarnholt {

struct RegisterWrite {
  uint16_t address;
  uint16_t value;

  bool operator==(const RegisterWrite&) const = default;
};

inline constexpr size_t kG1ProgramLength = 53;

// The G1's 53 (register, value) pairs for the window x, y, width, height and
// exposure of its page; register 3 selects the register page.
std::vector<RegisterWrite> G1SensorProgram(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                           uint16_t exposure);

// The F's register value of a gain: limited to 0..319 and put on the base of
// its 64-wide band.
uint16_t FGainValue(int gain);

// Registers of red, green 1, green 2 and blue, in the order they are written.
inline constexpr std::array<uint16_t, 4> kFGainRegisters = {0x305A, 0x3056, 0x305C, 0x3058};
inline constexpr std::array<uint16_t, 4> kG10GainRegisters = {45, 43, 46, 44};

// The models whose packet filters differ.
enum class PacketRules { k10, kD, kF, kG1, kG10 };

// -148 for a packet command the model refuses, else 0.
int ValidateModelPacket(PacketRules rules, uint32_t command);

}  // namespace diag::tarnholt
