// The packets the Tarnholt base class and its dispatcher send, built in one
// place so their argument layouts are written down once:
//
//   cmd  arguments (others 0)                  answer
//    0   -                                     image header + data (roll)
//    2   (address << 16) | value16, ~0         none
//    3   address, ~0                           reply, word 0 = register
//    4   -                                     none (device reset)
//    5   -                                     image header + data (preview)
//    7   block offset                          host writes 4096 bytes, reply
//    8   block offset                          reply, then 4096 bytes
//   10   -                                     image header + data (still)
//   13   intensity (0 when off), on            none
//   17   x, y, width, height, 1, exposure      none
//   20   data, byte address                    none
//   21   byte address                          reply, word 0 = value
//   35   test arguments 1..6                   none
//   36   -                                     reply, words 0..3 = fuses
//
// Commands 1 and 15 are never sent: the packet check refuses them.
#pragma once

#include <array>
#include <cstdint>

#include "diag/tarnholt/tarnholt_packet.h"

namespace diag::tarnholt {

inline constexpr uint32_t kCmdImageRoll = 0;
inline constexpr uint32_t kCmdWriteRegister = 2;
inline constexpr uint32_t kCmdReadRegister = 3;
inline constexpr uint32_t kCmdReset = 4;
inline constexpr uint32_t kCmdImagePreview = 5;
inline constexpr uint32_t kCmdWriteNvmBlock = 7;
inline constexpr uint32_t kCmdReadNvmBlock = 8;
inline constexpr uint32_t kCmdImageStill = 10;
inline constexpr uint32_t kCmdBacklight = 13;
inline constexpr uint32_t kCmdModeSetting = 17;
inline constexpr uint32_t kCmdWriteNvmByte = 20;
inline constexpr uint32_t kCmdReadNvmByte = 21;
inline constexpr uint32_t kCmdSecureTest = 35;
inline constexpr uint32_t kCmdReadFuses = 36;

inline constexpr uint32_t kNvmBlockSize = 4096;
// Capture mode before any mode is applied.
inline constexpr int kNoCaptureMode = 255;

TarnholtPacket WriteRegisterPacket(uint32_t address, uint32_t value);
TarnholtPacket ReadRegisterPacket(uint32_t address);
TarnholtPacket BlockPacket(uint32_t command, uint32_t offset);
TarnholtPacket BacklightPacket(bool on, uint32_t intensity);
TarnholtPacket ModeSettingPacket(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                 uint32_t exposure);
TarnholtPacket WriteNvmBytePacket(uint32_t address, uint32_t data);
TarnholtPacket ReadNvmBytePacket(uint32_t address);
TarnholtPacket SecureTestPacket(const std::array<uint32_t, 6>& arguments);

// The image command of a capture mode: 5 for the preview modes (0, 3, 5,
// 6), 0 for the roll modes (2, 7), 10 for still, automatic, none (255) and
// anything else.
uint32_t ImageCommandFor(int capture_mode);

// The packet check: -148 for commands 1 and 15, else 0.
int CheckPacketCommand(const TarnholtPacket& packet);

}  // namespace diag::tarnholt
