/*
 * Builds the G1's settings page and short identity as raw bytes, and works out how long a padded
 * data answer is. The page starts zeroed and its 16-bit fields go through one little-endian
 * setter, which the getter mirrors. Neither checks bounds, so a word's offset may be at most 142.
 * No state is kept between calls.
 */
#include "sim/tarnholt/tarnholt_g1.h"

#include <algorithm>
#include <cstring>

namespace sim::tarnholt {
namespace {

// Writes no NUL itself, so the caller must pass zeroed bytes; "Tarnholt Scanner" in a 6-byte field
// becomes "Tarnh".
void PutField(std::vector<uint8_t>& bytes, size_t offset, size_t field, const std::string& text) {
  // The last byte of each field stays 0, so no text runs into the next.
  const size_t n = std::min(text.size(), field - 1);
  std::memcpy(bytes.data() + offset, text.data(), n);
}

}  // namespace

void SetG1PageWord(G1SettingsPage& page, size_t offset, uint16_t value) {
  page[offset] = static_cast<uint8_t>(value & 0xFF);
  page[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t G1PageWord(const G1SettingsPage& page, size_t offset) {
  return static_cast<uint16_t>(page[offset] | page[offset + 1] << 8);
}

G1SettingsPage MakeG1SettingsPage(const G1Calibration& c) {
  G1SettingsPage page{};
  for (size_t k = 0; k < 4; ++k) page[0x14 + k] = static_cast<uint8_t>(c.serial >> (8 * k));
  SetG1PageWord(page, 0x30, c.capture_x);
  SetG1PageWord(page, 0x32, c.capture_y);
  SetG1PageWord(page, 0x34, c.capture_width);
  SetG1PageWord(page, 0x36, c.capture_height);
  SetG1PageWord(page, 0x3C, c.width_word);
  SetG1PageWord(page, 0x42, c.exposure);
  return page;
}

std::vector<uint8_t> G1ShortIdentity(const std::string& date_1, const std::string& date_2,
                                     const std::string& device_name,
                                     const std::string& firmware_version) {
  std::vector<uint8_t> bytes(32, 0);
  PutField(bytes, 0, 12, date_1);
  PutField(bytes, 12, 9, date_2);
  PutField(bytes, 21, 6, device_name);
  PutField(bytes, 27, 5, firmware_version);
  return bytes;
}

size_t G1PaddedLength(size_t length) {
  if (length <= kG1ReadGranule) return length;
  // An exact multiple still gains a granule: 1025 gives 2048, but 2048 gives 3072.
  return length - length % kG1ReadGranule + kG1ReadGranule;
}

}  // namespace sim::tarnholt
