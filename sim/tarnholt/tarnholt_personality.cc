/*
 * Turns a product id into device options that look like that model. A builder per model family
 * fills in a personality, PersonalityFor picks the builder, and PersonalityOptions spreads the
 * result over the identity, the default image size, the settings page and the power-on registers.
 * The page is laid over the calibrated memory the options start with, so bytes not written here
 * keep their calibrated values.
 */
#include "sim/tarnholt/tarnholt_personality.h"

namespace sim::tarnholt {
namespace {

// Settings page offsets the host reads (see the header).
constexpr size_t kVersionMajor = 0x102;
constexpr size_t kVersionMinor = 0x103;
constexpr size_t kSerial = 0x104;
constexpr size_t kArea = 0x120;
constexpr size_t kExposures = 0x140;
// Follows directly on the three exposure words: 0x140 + 3 x 2 = 0x146.
constexpr size_t kGains = 0x146;
constexpr size_t kIntensity = 0x160;

// Low byte first, as the host reads these words. WithByte's result is dropped, so an offset
// outside the memory would be skipped silently.
void Put16(TarnholtNvm& nvm, size_t offset, uint16_t value) {
  nvm.WithByte(offset, static_cast<uint8_t>(value & 0xFF));
  nvm.WithByte(offset + 1, static_cast<uint8_t>(value >> 8));
}

TarnholtPersonality Ten(uint16_t product_id) {
  TarnholtPersonality p;
  p.product_id = product_id;
  p.device_name = "Tarnholt-10";
  p.sensor_width = 2560;
  p.sensor_height = 1920;
  // x, y, width, height; it must fit the sensor: 44 + 2500 = 2544 of 2560 across, 250 + 1500 =
  // 1750 of 1920 down.
  p.area = {44, 250, 2500, 1500};
  p.roll_exposure = 110;
  p.preview_exposure = 105;
  p.still_exposure = 70;
  p.firmware_major = 1;
  p.firmware_minor = 2;
  p.light_intensity = 700;
  return p;
}

TarnholtPersonality D(uint16_t product_id) {
  TarnholtPersonality p;
  p.product_id = product_id;
  p.device_name = "Tarnholt-D";
  p.sensor_width = 2560;
  p.sensor_height = 1920;
  p.area = {580, 500, 1500, 900};
  p.roll_exposure = 61;
  p.preview_exposure = 87;
  p.still_exposure = 60;
  p.firmware_major = 1;
  p.firmware_minor = 2;
  p.light_intensity = 650;
  return p;
}

// The choice varies only the name, the capture area and the firmware version (1.2 or 0.8); gains
// and registers are the same for every variant.
TarnholtPersonality F(const PersonalityChoice& choice) {
  TarnholtPersonality p;
  p.product_id = 0x1024;
  p.device_name = choice.f_cn ? "Tarnholt-F CN" : "Tarnholt-F";
  p.sensor_width = 3776;
  p.sensor_height = 2656;
  p.area =
      choice.f_cn ? PersonalityArea{264, 172, 3258, 2304} : PersonalityArea{88, 64, 3604, 2550};
  p.roll_exposure = 174;
  p.preview_exposure = 180;
  p.still_exposure = 180;
  p.firmware_major = choice.f_new_firmware ? 1 : 0;
  p.firmware_minor = choice.f_new_firmware ? 2 : 8;
  p.gains = {400, 100, 100, 319};
  // Paired with the gains by index: 0x305A gets 400 and 0x3058 gets 319.
  p.gain_registers = {0x305A, 0x3056, 0x305C, 0x3058};
  p.light_intensity = 900;
  return p;
}

TarnholtPersonality G10(uint16_t product_id) {
  TarnholtPersonality p;
  p.product_id = product_id;
  p.device_name = "Tarnholt-G10";
  p.sensor_width = 2560;
  p.sensor_height = 1920;
  p.area = {30, 210, 2500, 1500};
  p.roll_exposure = 133;
  p.preview_exposure = 142;
  p.still_exposure = 90;
  // The G10 ships on firmware 0.9, the first that takes gains.
  p.firmware_major = 0;
  p.firmware_minor = 9;
  p.gains = {16, 20, 16, 16};
  p.gain_registers = {45, 43, 46, 44};
  p.light_intensity = 800;
  return p;
}

}  // namespace

// Ids that share a builder differ only in the product id they carry. The choice matters for 0x1024
// alone.
std::optional<TarnholtPersonality> PersonalityFor(uint16_t product_id,
                                                  const PersonalityChoice& choice) {
  switch (product_id) {
    case 0x1010:
    case 0x1013:
      return Ten(product_id);
    case 0x1014:
    case 0x1017:
      return D(product_id);
    case 0x1024:
      return F(choice);
    case 0x1026:
    case 0x1029:
      return G10(product_id);
    default:
      return std::nullopt;
  }
}

TarnholtOptions PersonalityOptions(uint16_t product_id, const PersonalityChoice& choice,
                                   uint32_t serial) {
  TarnholtOptions options;
  options.product_id = product_id;
  const std::optional<TarnholtPersonality> p = PersonalityFor(product_id, choice);
  // A product without a personality, such as the G1, keeps the default options with just its
  // product id set; the serial argument is then unused.
  if (!p) return options;
  options.identity.device_name = p->device_name;
  options.serial = std::to_string(serial);
  options.identity.serial = options.serial;
  // Before the host sets a capture window, images take the full sensor size rather than the
  // capture area.
  options.default_width = p->sensor_width;
  options.default_height = p->sensor_height;
  // A reference, so the edits land in the returned options. WithByte leaves the write count at 0,
  // and a test then sees only the host's writes.
  TarnholtNvm& nvm = options.nvm;
  nvm.WithByte(kVersionMajor, p->firmware_major);
  nvm.WithByte(kVersionMinor, p->firmware_minor);
  for (size_t k = 0; k < 4; ++k) {
    // Lowest byte first: 12345 (0x3039) becomes 39 30 00 00, while the identity carries it as
    // decimal text.
    nvm.WithByte(kSerial + k, static_cast<uint8_t>(serial >> (8 * k)));
  }
  const uint16_t area[] = {p->area.x, p->area.y, p->area.width, p->area.height};
  for (size_t k = 0; k < 4; ++k) Put16(nvm, kArea + 2 * k, area[k]);
  const uint16_t exposures[] = {p->roll_exposure, p->preview_exposure, p->still_exposure};
  for (size_t k = 0; k < 3; ++k) Put16(nvm, kExposures + 2 * k, exposures[k]);
  for (size_t k = 0; k < 4; ++k) Put16(nvm, kGains + 2 * k, p->gains[k]);
  Put16(nvm, kIntensity, p->light_intensity);
  for (size_t k = 0; k < 4; ++k) {
    // Register 0 marks a gain with no register. The others start with the same value as the page,
    // so for the G10 register 43 powers on at 20.
    if (p->gain_registers[k] != 0) options.registers[p->gain_registers[k]] = p->gains[k];
  }
  return options;
}

}  // namespace sim::tarnholt
