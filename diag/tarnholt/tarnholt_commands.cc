/*
 * Builds the family's command packets and maps capture modes to image commands. The builders only
 * fill in a packet; sending it is left to the caller, and none of them checks its arguments.
 */
#include "diag/tarnholt/tarnholt_commands.h"

#include "diag/common/result_codes.h"

namespace diag::tarnholt {
namespace {

// The register commands carry this in argument 2.
constexpr uint32_t kRegisterMarker = 0xFFFFFFFF;

}  // namespace

// Address 0x305A with value 0x1864 gives 0x305A1864. The shift drops address bits above the low
// 16.
TarnholtPacket WriteRegisterPacket(uint32_t address, uint32_t value) {
  // Only the low 16 bits of the value travel.
  return {kCmdWriteRegister, {(address << 16) | (value & 0xFFFF), kRegisterMarker}};
}

TarnholtPacket ReadRegisterPacket(uint32_t address) {
  return {kCmdReadRegister, {address, kRegisterMarker}};
}

TarnholtPacket BlockPacket(uint32_t command, uint32_t offset) { return {command, {offset}}; }

TarnholtPacket BacklightPacket(bool on, uint32_t intensity) {
  // Switching off ignores the intensity passed in.
  return on ? TarnholtPacket{kCmdBacklight, {intensity, 1}} : TarnholtPacket{kCmdBacklight, {}};
}

TarnholtPacket ModeSettingPacket(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 uint32_t exposure) {
  return {kCmdModeSetting, {x, y, width, height, 1, exposure}};
}

TarnholtPacket WriteNvmBytePacket(uint32_t address, uint32_t data) {
  // The data goes before the address, the reverse of the parameter order.
  return {kCmdWriteNvmByte, {data, address}};
}

TarnholtPacket ReadNvmBytePacket(uint32_t address) { return {kCmdReadNvmByte, {address}}; }

TarnholtPacket SecureTestPacket(const std::array<uint32_t, 6>& a) {
  return {kCmdSecureTest, {a[0], a[1], a[2], a[3], a[4], a[5]}};
}

uint32_t ImageCommandFor(int capture_mode) {
  switch (capture_mode) {
    case 0:
    case 3:
    case 5:
    case 6:
      return kCmdImagePreview;
    case 2:
    case 7:
      return kCmdImageRoll;
    default:
      return kCmdImageStill;
  }
}

int CheckPacketCommand(const TarnholtPacket& packet) {
  // Each model's list in ValidateModelPacket also holds 1 and 15, and adds further commands.
  return packet.command == 1 || packet.command == 15 ? kISErrPacketType : kISOk;
}

}  // namespace diag::tarnholt
