/*
 * Lays out requests and data packets byte by byte and takes replies and incoming packets apart,
 * holding no state. The link's worker copies the first 512 bytes of a built request into its own
 * report and writes the report id there. It then judges the reply with ReplyMatches, reads the
 * block size with AnnouncedLength and feeds packets to StoreDataPacket until one is not
 * kPacketMore. Outgoing blocks run the other way, with BuildDataPacket called for n = 0, 1, 2
 * until it returns 0 or less.
 */
#include "transport/hid/velmora_hid_parser.h"

#include <algorithm>
#include <cstring>

namespace transport::hid {

int CVelmoraHidParser::BuildRequest(uint8_t request_class, uint8_t object, uint16_t parameter,
                                    std::span<const uint8_t> arguments, const uint8_t* send_data,
                                    int send_length, const uint8_t* receive, int receive_length,
                                    HidRequest* out) {
  // The high byte goes first: parameter 16 becomes the bytes 0 and 16.
  return BuildRequestEx(request_class, object, static_cast<uint8_t>(parameter >> 8),
                        static_cast<uint8_t>(parameter & 0xFF), arguments, send_data, send_length,
                        receive, receive_length, out);
}

int CVelmoraHidParser::BuildRequestEx(uint8_t request_class, uint8_t object, uint8_t parameter_high,
                                      uint8_t parameter_low, std::span<const uint8_t> arguments,
                                      const uint8_t* send_data, int send_length,
                                      const uint8_t* receive, int receive_length, HidRequest* out) {
  if (out == nullptr) return 0;
  // Clears the raw and deferred flags too, so a caller that wants them must set them after the
  // build.
  out->fill(0);
  HidRequest& r = *out;
  r[kRequestClass] = request_class;
  r[kRequestObject] = object;
  r[kRequestParameter] = parameter_high;
  r[kRequestParameter + 1] = parameter_low;
  // Only what the caller actually has is copied; the block stays zero behind
  // it, so a short argument never drags in bytes from beyond the caller's data.
  const size_t n = std::min(arguments.size(), kHidArgumentBytes);
  if (n > 0) std::memcpy(r.data() + kRequestArguments, arguments.data(), n);
  // The pointers only decide the flags and are not kept; the sender carries the buffers
  // separately.
  r[kFlagReceive] = (receive != nullptr && receive_length > 0) ? 1 : 0;
  r[kFlagSend] = (send_data != nullptr && send_length > 0) ? 1 : 0;
  r[kFlagCopyReply] = 1;
  return 0;
}

int CVelmoraHidParser::BuildDataPacket(const uint8_t* payload, int total, int n,
                                       std::span<uint8_t> packet) {
  if (packet.size() < kHidReportSize - 1) return -1;
  if (payload == nullptr || total <= 0 || n < 0) return -2;
  // Worked out in 64 bits, since (n + 1) * 506 can exceed an int. With total 1000, packet 0 leaves
  // 494, packet 1 gives -12 and so a piece of 494 bytes, and packet 2 gives -518 and is refused.
  int64_t remaining =
      static_cast<int64_t>(total) - (static_cast<int64_t>(n) + 1) * kHidPacketPayload;
  if (remaining <= -kHidPacketPayload) return -2;
  int piece = kHidPacketPayload;
  if (remaining <= 0) {
    piece = static_cast<int>(kHidPacketPayload + remaining);
    remaining = 0;
  }
  std::fill(packet.begin(), packet.end(), 0);
  packet[0] = kPacketTypeOut;
  packet[1] = 0;
  packet[2] = static_cast<uint8_t>((n >> 8) & 0xFF);
  packet[3] = static_cast<uint8_t>(n & 0xFF);
  packet[4] = 0;
  std::memcpy(packet.data() + 5, payload + static_cast<size_t>(n) * kHidPacketPayload,
              static_cast<size_t>(piece));
  if (remaining == 0) packet[2] |= kLastPacketMark;
  return static_cast<int>(remaining);
}

int CVelmoraHidParser::IsDataPacketContinuing(const uint8_t* packet) {
  return (packet != nullptr && packet[1] == 0) ? 1 : 0;
}

bool CVelmoraHidParser::ReplyMatches(const uint8_t* reply, const uint8_t* request) {
  if (reply == nullptr || request == nullptr) return false;
  // A request of class 1 is answered with 0x81. The status byte plays no part, so a refusal still
  // matches.
  return (reply[1] & 0x80) != 0 && reply[1] == (request[kRequestClass] | 0x80) &&
         reply[2] == request[kRequestObject] && reply[3] == request[kRequestParameter] &&
         reply[4] == request[kRequestParameter + 1];
}

uint32_t CVelmoraHidParser::AnnouncedLength(const uint8_t* reply) {
  const uint8_t* p = reply + kReplyPayload;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int CVelmoraHidParser::StoreDataPacket(std::span<const uint8_t> packet, size_t n,
                                       std::span<uint8_t> block, size_t* stored) {
  // Type, the sequence's reserved high byte and the byte before the payload.
  constexpr size_t kPayloadAt = kReplyPayload - 1;
  if (packet.size() < kPayloadAt + kHidPacketPayload) return kPacketBad;
  if (packet[0] != kPacketTypeIn || packet[1] != 0 || packet[4] != 0) return kPacketBad;
  // Bounded before the product is taken: n comes from the caller's count.
  const size_t offset =
      n <= block.size() / kHidPacketPayload ? n * kHidPacketPayload : block.size();
  if (offset < block.size()) {
    // The whole payload is copied, padding of a last packet included, so stored can exceed the
    // announced length. In a block of 1200 bytes, packet 2 starts at 1012 and only 188 bytes fit.
    const size_t count = std::min<size_t>(kHidPacketPayload, block.size() - offset);
    std::memcpy(block.data() + offset, packet.data() + kPayloadAt, count);
    if (stored != nullptr) *stored = offset + count;
  }
  return (packet[2] & kLastPacketMark) ? kPacketLast : kPacketMore;
}

}  // namespace transport::hid
