/*
 * Turns capture windows and gains into sensor register values, and filters packet commands by
 * model. G1SensorProgram joins a fixed set-up table to a window block computed from its arguments;
 * the pairs must be written in the order returned.
 */
#include "diag/tarnholt/sensor_registers.h"

#include <algorithm>

#include "diag/common/result_codes.h"

namespace diag::tarnholt {
namespace {

// Hi and Lo split a value over two 8-bit registers: 936 (0x03A8) becomes 3 and 168.
uint16_t Hi(int v) { return static_cast<uint16_t>((v >> 8) & 0xFF); }
uint16_t Lo(int v) { return static_cast<uint16_t>(v & 0xFF); }

// The fixed part of the G1 program: page 1 and 2 set-up, then the sensor's
// analogue settings.
constexpr std::array<RegisterWrite, 38> kG1Setup = {{
    {3, 1},    {45, 65},  {3, 2},    {5, 4},    {3, 1},    {4, 181},  {12, 50},  {13, 50},
    {14, 60},  {15, 60},  {16, 50},  {17, 50},  {18, 60},  {19, 60},  {20, 50},  {21, 50},
    {22, 60},  {23, 60},  {24, 50},  {25, 50},  {26, 60},  {27, 60},  {28, 145}, {29, 145},
    {30, 145}, {31, 145}, {32, 150}, {33, 150}, {34, 150}, {35, 150}, {36, 0},   {37, 90},
    {38, 0},   {39, 90},  {40, 0},   {41, 90},  {42, 0},   {43, 90},
}};

constexpr std::array<uint16_t, 5> kFGainBase = {0x1040, 0x1800, 0x1BC0, 0x1C00, 0x1CC0};

constexpr std::array<uint32_t, 3> kRefused10 = {1, 15, 19};
constexpr std::array<uint32_t, 4> kRefusedD = {1, 12, 15, 19};
constexpr std::array<uint32_t, 7> kRefusedF = {1, 15, 20, 21, 22, 23, 99};
constexpr std::array<uint32_t, 12> kRefusedG1 = {0, 1, 4, 7, 11, 12, 14, 15, 16, 17, 18, 19};

std::span<const uint32_t> RefusedCommands(PacketRules rules) {
  switch (rules) {
    case PacketRules::kD:
      return kRefusedD;
    case PacketRules::kF:
      return kRefusedF;
    case PacketRules::kG1:
      return kRefusedG1;
    default:
      // k10 and kG10 both end here and share one list.
      return kRefused10;
  }
}

}  // namespace

std::vector<RegisterWrite> G1SensorProgram(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                           uint16_t exposure) {
  std::vector<RegisterWrite> program(kG1Setup.begin(), kG1Setup.end());
  // The right edge is inclusive: x 0 and width 936 give 935, sent as 3 and 167.
  const int right = x + width - 1;
  const int bottom = y + height + 3;
  // Each write to register 3 sets the page for the pairs after it, so moving a pair across one
  // would address another register. The last pair leaves page 0 selected.
  const std::array<RegisterWrite, 15> window = {{
      {3, 0},
      {22, Hi(x)},
      {23, Lo(x)},
      {24, Hi(y)},
      {25, Lo(y)},
      {26, Hi(right)},
      {27, Lo(right)},
      {28, Hi(bottom)},
      {29, Lo(bottom)},
      {3, 0},
      {41, Hi(exposure)},
      {42, Lo(exposure)},
      {3, 1},
      {6, 16},
      {3, 0},
  }};
  program.insert(program.end(), window.begin(), window.end());
  return program;
}

uint16_t FGainValue(int gain) {
  const int limited = std::clamp(gain, 0, 319);
  // The whole limited gain is added, not its remainder within the band: gain 100 falls in band 1
  // and gives 0x1800 + 100 = 0x1864. The clamp keeps the index at 4 or below, the last base.
  return static_cast<uint16_t>(kFGainBase[static_cast<size_t>(limited / 64)] + limited);
}

int ValidateModelPacket(PacketRules rules, uint32_t command) {
  const std::span<const uint32_t> refused = RefusedCommands(rules);
  return std::find(refused.begin(), refused.end(), command) != refused.end() ? kISErrPacketType
                                                                             : kISOk;
}

}  // namespace diag::tarnholt
