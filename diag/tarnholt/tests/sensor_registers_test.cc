/*
 * Checks three pure calculations behind the sensor set-up: the list of register writes for a G1
 * capture window, the register value for an F gain, and the filter that refuses commands by model.
 * The G1 program is checked by position, because the order of its writes matters: register 3
 * selects the page that the writes after it go to.
 */
#include "diag/tarnholt/sensor_registers.h"

#include <gtest/gtest.h>

namespace diag::tarnholt {
namespace {

TEST(TarnholtG1SensorProgramTest, WholeSensorWindowRegisters) {
  const std::vector<RegisterWrite> program = G1SensorProgram(0, 0, 936, 560, 0x1234);
  // A fatal check, since the fixed offsets below would run past a shorter program.
  ASSERT_EQ(program.size(), kG1ProgramLength);
  EXPECT_EQ(program.front(), (RegisterWrite{3, 1}));
  EXPECT_EQ(program[37], (RegisterWrite{43, 90}));
  // The window part: page 0, then x, y, right and bottom edges.
  const std::vector<RegisterWrite> window(program.begin() + 38, program.begin() + 47);
  // Each edge takes two registers, high byte first: right = 936 - 1 = 935 = 3 * 256 + 167 and
  // bottom = 560 + 3 = 563 = 2 * 256 + 51.
  const std::vector<RegisterWrite> expected = {{3, 0},  {22, 0},   {23, 0}, {24, 0}, {25, 0},
                                               {26, 3}, {27, 167}, {28, 2}, {29, 51}};
  EXPECT_EQ(window, expected);
  const std::vector<RegisterWrite> tail(program.begin() + 47, program.end());
  // The last argument is split the same way into registers 41 and 42. The program ends with page 0
  // selected.
  const std::vector<RegisterWrite> expected_tail = {{3, 0}, {41, 0x12}, {42, 0x34},
                                                    {3, 1}, {6, 16},    {3, 0}};
  EXPECT_EQ(tail, expected_tail);
}

TEST(TarnholtG1SensorProgramTest, OffsetWindowSplitsIntoHighAndLowBytes) {
  const std::vector<RegisterWrite> program = G1SensorProgram(300, 260, 400, 200, 5);
  // right = 300 + 400 - 1 = 699 = 0x2BB; bottom = 260 + 200 + 3 = 463 = 0x1CF.
  EXPECT_EQ(program[39], (RegisterWrite{22, 0x01}));
  EXPECT_EQ(program[40], (RegisterWrite{23, 0x2C}));
  EXPECT_EQ(program[41], (RegisterWrite{24, 0x01}));
  EXPECT_EQ(program[42], (RegisterWrite{25, 0x04}));
  EXPECT_EQ(program[43], (RegisterWrite{26, 0x02}));
  EXPECT_EQ(program[44], (RegisterWrite{27, 0xBB}));
  EXPECT_EQ(program[45], (RegisterWrite{28, 0x01}));
  EXPECT_EQ(program[46], (RegisterWrite{29, 0xCF}));
}

TEST(TarnholtFGainTest, GainsLimitedAndPutOnTheirBandsBase) {
  const struct {
    int gain;
    uint16_t value;
  } cases[] = {
      {0, 0x1040},         {63, 0x1040 + 63},   {64, 0x1800 + 64},   {100, 0x1864},
      {128, 0x1BC0 + 128}, {192, 0x1C00 + 192}, {256, 0x1CC0 + 256}, {319, 0x1CC0 + 319},
      {400, 0x1CC0 + 319}, {-5, 0x1040},
  };
  // The whole gain is added to its band's base, not its distance from the band's start: 100 gives
  // 0x1800 + 0x64 = 0x1864. Limiting to 0 through 319 comes first, so 400 gives the value of 319
  // and -5 that of 0.
  for (const auto& c : cases) EXPECT_EQ(FGainValue(c.gain), c.value) << c.gain;
}

TEST(TarnholtValidateModelPacketTest, EachModelRefusesItsCommands) {
  const struct {
    PacketRules rules;
    std::vector<uint32_t> refused;
  } cases[] = {
      {PacketRules::k10, {1, 15, 19}},
      {PacketRules::kG10, {1, 15, 19}},
      {PacketRules::kD, {1, 12, 15, 19}},
      {PacketRules::kF, {1, 15, 20, 21, 22, 23, 99}},
      {PacketRules::kG1, {0, 1, 4, 7, 11, 12, 14, 15, 16, 17, 18, 19}},
  };
  for (const auto& c : cases) {
    // Walking through all of 0 to 127 also proves that nothing outside a model's list is refused.
    for (uint32_t command = 0; command < 128; ++command) {
      const bool refused =
          std::find(c.refused.begin(), c.refused.end(), command) != c.refused.end();
      EXPECT_EQ(ValidateModelPacket(c.rules, command), refused ? -148 : 0) << command;
    }
  }
  // The G1's register commands pass its filter.
  EXPECT_EQ(ValidateModelPacket(PacketRules::kG1, 2), 0);
  EXPECT_EQ(ValidateModelPacket(PacketRules::kG1, 3), 0);
}

}  // namespace
}  // namespace diag::tarnholt
