// The virtual scanners' personalities: each model's page, identity name and
// gain registers, read as the host reads them.
#include "sim/tarnholt/tarnholt_personality.h"

#include <gtest/gtest.h>

namespace sim::tarnholt {
namespace {

uint16_t Page16(const TarnholtNvm& nvm, size_t offset) { return nvm.Get16(offset); }

// Builds the options for each model, then reads the settings page back at the host's offsets, so a
// wrong value and a wrong offset both show up.
TEST(TarnholtPersonalityTest, EachModelCarriesItsPageNameAndRegisters) {
  struct Case {
    uint16_t product_id;
    // An empty choice means newer firmware and the plain F. {false, false} selects firmware 0.8,
    // and {true, true} the CN model with its smaller capture area.
    PersonalityChoice choice;
    const char* name;
    uint16_t x, y, width, height;
    uint8_t major, minor;
    uint16_t first_gain_register;  // 0: none
  };
  const Case cases[] = {
      {0x1010, {}, "Tarnholt-10", 44, 250, 2500, 1500, 1, 2, 0},
      {0x1013, {}, "Tarnholt-10", 44, 250, 2500, 1500, 1, 2, 0},
      {0x1014, {}, "Tarnholt-D", 580, 500, 1500, 900, 1, 2, 0},
      {0x1024, {}, "Tarnholt-F", 88, 64, 3604, 2550, 1, 2, 0x305A},
      {0x1024, {false, false}, "Tarnholt-F", 88, 64, 3604, 2550, 0, 8, 0x305A},
      {0x1024, {true, true}, "Tarnholt-F CN", 264, 172, 3258, 2304, 1, 2, 0x305A},
      {0x1026, {}, "Tarnholt-G10", 30, 210, 2500, 1500, 0, 9, 45},
      {0x1029, {}, "Tarnholt-G10", 30, 210, 2500, 1500, 0, 9, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product_id);
    SCOPED_TRACE(c.name);
    const TarnholtOptions options = PersonalityOptions(c.product_id, c.choice, 4242);
    EXPECT_EQ(options.product_id, c.product_id);
    EXPECT_EQ(options.identity.device_name, c.name);
    const TarnholtNvm& nvm = options.nvm;
    EXPECT_EQ(Page16(nvm, 0x120), c.x);
    EXPECT_EQ(Page16(nvm, 0x122), c.y);
    EXPECT_EQ(Page16(nvm, 0x124), c.width);
    EXPECT_EQ(Page16(nvm, 0x126), c.height);
    EXPECT_EQ(nvm.bytes()[0x102], c.major);
    EXPECT_EQ(nvm.bytes()[0x103], c.minor);
    // Two bytes are enough here: 4242 is 0x1092, so 0x104 holds 0x92 and 0x105 holds 0x10. A test
    // serial above 65535 would need the upper bytes as well.
    EXPECT_EQ(nvm.bytes()[0x104] | nvm.bytes()[0x105] << 8, 4242);
    EXPECT_NE(Page16(nvm, 0x144), 0) << "a still exposure";
    EXPECT_NE(Page16(nvm, 0x160), 0) << "a light intensity";
    EXPECT_EQ(nvm.write_count(), 0u) << "factory bytes are no host writes";
    if (c.first_gain_register != 0) {
      // Checked before at(), which would throw on a missing register and hide which case failed.
      ASSERT_EQ(options.registers.count(c.first_gain_register), 1u);
      EXPECT_EQ(options.registers.at(c.first_gain_register), Page16(nvm, 0x146))
          << "the register holds the page's red gain at power-on";
    } else {
      EXPECT_TRUE(options.registers.empty());
    }
  }
}

TEST(TarnholtPersonalityTest, UnknownIdsAndTheG1HaveNone) {
  EXPECT_FALSE(PersonalityFor(0x1027));
  EXPECT_FALSE(PersonalityFor(0x1011));
  // Without a personality the options still carry the id asked for, which lets the registration
  // call this for any model.
  EXPECT_EQ(PersonalityOptions(0x1011).product_id, 0x1011);
}

TEST(TarnholtPersonalityTest, DeviceStartsWithThePersonalitysRegisters) {
  const TarnholtDevice device(PersonalityOptions(0x1026));
  // Register 45 is this model's first gain register, and it holds 16 before any host command.
  EXPECT_EQ(device.registers().at(45), 16);
  EXPECT_EQ(device.registers().at(43), 20);
}

}  // namespace
}  // namespace sim::tarnholt
