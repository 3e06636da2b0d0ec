// Replies and data packets come from the device: any bytes must be judged
// against the request, and a block must be reassembled inside its buffer,
// never past it, whatever the packets' sequence fields and end marks say.
// The request side (command tables, argument blocks, outgoing packets) is
// built from the same bytes, as a caller's data would be.
//
// Input: byte 0 picks a command code, byte 1 the block's room (in packets,
// plus a ragged tail from byte 2), then a 511-byte reply, then packets of
// 511 bytes each.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/hid/velmora_hid_commands.h"
#include "transport/hid/velmora_hid_parser.h"

namespace {

using transport::hid::CVelmoraHidParser;
using transport::hid::kHidPacketPayload;
using transport::hid::kHidReportSize;

constexpr size_t kHeader = 3;
constexpr size_t kWire = kHidReportSize - 1;
// Enough packets to cross any room the header can ask for.
constexpr size_t kMaxPackets = 64;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Outgoing packets of `payload` must cover it once, in order.
void SendSide(const uint8_t* payload, int total) {
  std::array<uint8_t, kWire> packet{};
  int covered = 0;
  for (int n = 0; n < 1000; ++n) {
    const int remaining = CVelmoraHidParser::BuildDataPacket(payload, total, n, packet);
    if (remaining < 0) {
      Check(total <= 0 || covered >= total);
      return;
    }
    covered = std::min(total, (n + 1) * kHidPacketPayload);
    Check(remaining == total - covered);
    if (remaining == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint8_t* rest = data + kHeader;
  const size_t rest_size = size - kHeader;

  // The request a command of the tables makes from the caller's data.
  const int code = data[0];
  const transport::hid::HidCommand* command =
      transport::hid::FindCommand(transport::hid::LinkCommands(), code);
  if (command == nullptr)
    command = transport::hid::FindCommand(transport::hid::DeviceCommands(), code);
  transport::hid::HidRequest request{};
  if (command != nullptr) {
    std::vector<uint8_t> caller(rest, rest + std::min<size_t>(rest_size, 64));
    const auto built = transport::hid::BuildCommandRequest(
        *command, caller.empty() ? nullptr : caller.data(), static_cast<int>(caller.size()));
    if (built) request = *built;
  }
  SendSide(rest, static_cast<int>(std::min<size_t>(rest_size, 4 * kHidPacketPayload)));

  // The reply, judged against that request, announces a length.
  std::array<uint8_t, kHidReportSize> reply{};
  reply[0] = transport::hid::kReportReply;
  std::memcpy(reply.data() + 1, rest, std::min(rest_size, kWire));
  (void)CVelmoraHidParser::ReplyMatches(reply.data(), request.data());
  const uint32_t announced = CVelmoraHidParser::AnnouncedLength(reply.data());

  // The block: packets into a room that may end inside a packet.
  const size_t room = (data[1] % 8) * static_cast<size_t>(kHidPacketPayload) + data[2];
  std::vector<uint8_t> block(room + 1, 0xEE);  // one guard byte behind the room
  const std::span<uint8_t> target(block.data(), room);
  size_t stored = 0;
  const uint8_t* packets = rest + std::min(rest_size, kWire);
  const size_t packet_bytes = rest_size - std::min(rest_size, kWire);
  for (size_t n = 0; n < kMaxPackets && (n + 1) * kWire <= packet_bytes; ++n) {
    const std::span<const uint8_t> packet(packets + n * kWire, kWire);
    const int judged = CVelmoraHidParser::StoreDataPacket(packet, n, target, &stored);
    Check(stored <= room);
    if (judged != transport::hid::kPacketMore) break;
  }
  Check(block[room] == 0xEE);
  // The link keeps the smaller of what was announced and what came.
  (void)std::min<size_t>(announced, stored);
  return 0;
}
