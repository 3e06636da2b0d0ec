// CVelmoraHidParser: the report layouts of the network scanner's HID link.
//
// Requests go out as output report 2, replies come back as input report 1,
// and blocks longer than one report travel as data packets (output report 4
// to the device, input report 3 from it), 506 payload bytes each. Every
// report is 512 bytes on the wire: the id byte and 511 data bytes.
//
// A request is built into a 517-byte record: the 512-byte report followed by
// five bytes that tell the link how to run the transaction; those are never
// sent.
//
// Pure functions over caller buffers: no state, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace transport::hid {

inline constexpr size_t kHidReportSize = 512;
inline constexpr size_t kHidRequestSize = 517;
inline constexpr size_t kHidArgumentBytes = 58;
inline constexpr int kHidPacketPayload = 506;

// Report ids.
inline constexpr uint8_t kReportReply = 1;
inline constexpr uint8_t kReportRequest = 2;
inline constexpr uint8_t kReportDataIn = 3;
inline constexpr uint8_t kReportDataOut = 4;

// Packet types in byte 1 of a data report.
inline constexpr uint8_t kPacketTypeIn = 5;
inline constexpr uint8_t kPacketTypeOut = 6;
// Bit of the sequence number's high byte that marks the last packet.
inline constexpr uint8_t kLastPacketMark = 0x40;

// Request byte offsets.
inline constexpr size_t kRequestClass = 1;
inline constexpr size_t kRequestObject = 2;
inline constexpr size_t kRequestParameter = 3;
inline constexpr size_t kRequestArguments = 6;
// Flag bytes behind the report.
inline constexpr size_t kFlagReceive = 512;
inline constexpr size_t kFlagSend = 513;
inline constexpr size_t kFlagCopyReply = 514;
inline constexpr size_t kFlagRaw = 515;
inline constexpr size_t kFlagDeferred = 516;

// Reply byte offsets.
inline constexpr size_t kReplyStatus = 5;
inline constexpr size_t kReplyPayload = 6;

// Results of StoreDataPacket.
inline constexpr int kPacketBad = -1;
inline constexpr int kPacketMore = 0;
inline constexpr int kPacketLast = 1;

using HidRequest = std::array<uint8_t, kHidRequestSize>;
using HidReport = std::array<uint8_t, kHidReportSize>;

class CVelmoraHidParser {
 public:
  // Fills `out`: class, object, the parameter big-endian, as many argument
  // bytes as given (at most 58, the rest zero) and the transaction flags.
  // Always 0.
  static int BuildRequest(uint8_t request_class, uint8_t object, uint16_t parameter,
                          std::span<const uint8_t> arguments, const uint8_t* send_data,
                          int send_length, const uint8_t* receive, int receive_length,
                          HidRequest* out);
  // The same with the parameter as two bytes that go unchanged to bytes 3, 4.
  static int BuildRequestEx(uint8_t request_class, uint8_t object, uint8_t parameter_high,
                            uint8_t parameter_low, std::span<const uint8_t> arguments,
                            const uint8_t* send_data, int send_length, const uint8_t* receive,
                            int receive_length, HidRequest* out);

  // Writes packet `n` of `payload` (`total` bytes) into `packet`, which is
  // a data report from its byte 1 on (511 bytes). Result: the payload bytes
  // still to send after it (0 for the last packet, marked 0x40), -1 without
  // a packet buffer, -2 when packet n lies beyond the payload.
  [[nodiscard]] static int BuildDataPacket(const uint8_t* payload, int total, int n,
                                           std::span<uint8_t> packet);

  // 1 when the packet (a data report from its byte 1) says more follow.
  [[nodiscard]] static int IsDataPacketContinuing(const uint8_t* packet);

  // True when `reply` (a whole reply report, its id in byte 0) answers
  // `request` (a request record): the answer bit set, class, object and
  // parameter echoed.
  [[nodiscard]] static bool ReplyMatches(const uint8_t* reply, const uint8_t* request);
  // The data length a reply announces (payload bytes 0-3, big-endian).
  [[nodiscard]] static uint32_t AnnouncedLength(const uint8_t* reply);
  // Block reassembly: judges packet `n` of a block coming from the device
  // (a data report from its byte 1 on) and copies its payload into `block`
  // at n x 506, as far as the block has room. `stored` becomes the end of
  // the bytes copied. kPacketBad for a report that is no block packet of
  // the device (type, reserved bytes), kPacketMore while more follow,
  // kPacketLast for the packet marked last.
  [[nodiscard]] static int StoreDataPacket(std::span<const uint8_t> packet, size_t n,
                                           std::span<uint8_t> block, size_t* stored);
};

}  // namespace transport::hid
