/*
 * Holds the command tables and turns a table row plus the caller's data into a finished request. A
 * caller looks a code up with FindCommand in one of the two spans and passes the row to
 * BuildCommandRequest. There the row's args value picks how the argument block or parameter is
 * filled, and CVelmoraHidParser::BuildRequest lays out the request. The row's flags are then
 * written into the request. The tables are constant and the functions keep no state between calls.
 */
#include "transport/hid/velmora_hid_commands.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace transport::hid {
namespace {

using A = CommandArgs;

// Flags: C copy, R receive, S send.
constexpr HidCommand C(int code, uint8_t c, uint8_t o, uint16_t p, A a = A::kNone, uint8_t n = 0) {
  // The last value sets copy; receive, send, raw and deferred keep their false defaults, so a row
  // needing one of those is written out in braces.
  return {code, c, o, p, a, n, true};
}
constexpr HidCommand N(int code, uint8_t c, uint8_t o, uint16_t p, A a = A::kNone, uint8_t n = 0) {
  return {code, c, o, p, a, n};
}

// In the braced rows the booleans after count are copy, receive, send, raw and deferred, in that
// order. Code 85, for example, sets only send: its four argument bytes give the data length and
// the data itself follows as packets.
constexpr auto kLinkCommands = std::to_array<HidCommand>({
    {1, 0, 0, 0, A::kFreeForm, 63, true},
    {2, 0, 0, 0, A::kFreeForm, 63, true, false, false, true},
    N(16, 1, 16, 1, A::kDataBytes, 48),
    N(17, 1, 16, 0),
    N(18, 1, 16, 2, A::kDataBytes, 33),
    C(19, 1, 16, 3),
    N(20, 1, 16, 0x0805, A::kDataBytes, 16),
    C(21, 3, 22, 1),
    N(39, 1, 2, 21),
    N(40, 1, 2, 22),
    N(41, 1, 2, 2),
    N(42, 1, 2, 28),
    N(43, 1, 2, 29),
    {48, 1, 1, 1, A::kNone, 0, false, false, false, false, true},
    N(49, 1, 1, 3),
    {50, 1, 1, 16, A::kNone, 0, false, false, false, true},
    N(51, 1, 1, 2),
    C(64, 3, 4, 0),
    C(65, 3, 5, 0),
    C(66, 3, 21, 2),
    C(67, 3, 14, 0),
    N(68, 1, 3, 1),
    N(69, 1, 3, 2),
    {84, 1, 6, 19, A::kNone, 0, false, true},
    {85, 1, 5, 0x0001, A::kLength32, 4, false, false, true},
    {86, 1, 5, 0x0101, A::kLength32, 4, false, false, true},
    {87, 1, 5, 0x0201, A::kLength32, 4, false, false, true},
    N(97, 1, 32, 1),
    N(98, 1, 32, 0),
    N(99, 1, 32, 2),
    {100, 1, 34, 0, A::kNone, 0, true, false, false, false, true},
    {101, 1, 34, 1, A::kNone, 0, true, false, false, false, true},
    N(103, 1, 33, 0),
    N(104, 1, 33, 1),
    N(105, 1, 33, 2),
    C(208, 3, 7, 1),
    N(209, 2, 7, 1, A::kValue16),
    C(210, 3, 7, 2),
    N(211, 2, 7, 2, A::kDataBytes, 1),
    C(212, 3, 7, 3),
    N(213, 2, 7, 3, A::kDataBytes, 1),
    C(214, 3, 8, 1),
    N(215, 2, 8, 1, A::kValue16),
    C(216, 3, 8, 2),
    N(217, 2, 8, 2, A::kValue16),
    C(218, 3, 9, 1),
    N(219, 2, 9, 1, A::kDataBytes, 1),
    C(220, 3, 10, 1),
    N(221, 2, 10, 1, A::kDataBytes, 1),
    C(223, 3, 10, 2),
    N(224, 2, 10, 2, A::kText, 8),
    C(225, 3, 2, 0),
    N(228, 2, 2, 0x0101, A::kDataBytes, 32),
    N(229, 2, 2, 0),
    C(230, 3, 6, 0),
    C(231, 3, 6, 1),
    C(232, 3, 6, 1),
    C(233, 3, 6, 2),
    C(234, 3, 6, 3),
    C(235, 3, 19, 0),
    N(240, 2, 1, 0, A::kParameter16),
    N(241, 2, 12, 0),
    N(244, 2, 23, 0, A::kParameter16),
    C(245, 3, 23, 0),
    N(246, 2, 24, 0, A::kDataBytes, 32),
});

// Codes 236 and 237 name the same class, object and parameter as code 230 in the link's table, but
// receive a data block instead of copying the reply report.
constexpr auto kDeviceCommands = std::to_array<HidCommand>({
    N(32, 1, 2, 5),
    N(33, 1, 2, 6),
    N(34, 1, 2, 7),
    N(35, 1, 2, 8),
    N(36, 1, 2, 16),
    N(37, 1, 2, 17),
    N(38, 1, 2, 24, A::kDataBytes, 1),
    C(222, 3, 10, 3),
    N(226, 2, 11, 1, A::kDataBytes, 1),
    C(227, 3, 11, 1),
    {236, 3, 6, 0, A::kNone, 0, false, true},
    {237, 3, 6, 0, A::kNone, 0, false, true},
    C(238, 3, 16, 0),
    N(239, 2, 16, 0, A::kRequiredBytes, 58),
    N(242, 2, 11, 2, A::kDataBytes, 8),
    C(243, 3, 11, 2),
});

// Gives 0 when fewer than two bytes are there, so a missing value and a real zero look the same to
// the command. The memcpy allows data at any alignment.
uint16_t Value16(const uint8_t* data, int length) {
  if (data == nullptr || length < 2) return 0;
  uint16_t v = 0;
  std::memcpy(&v, data, sizeof(v));
  return v;
}

}  // namespace

// The span points at a table with static storage, so it and the rows found through it stay valid
// for the whole run.
std::span<const HidCommand> LinkCommands() { return kLinkCommands; }
std::span<const HidCommand> DeviceCommands() { return kDeviceCommands; }

// Returns the first row with this code, or null when the table has none, which is the caller's cue
// to try another table.
const HidCommand* FindCommand(std::span<const HidCommand> table, int code) {
  for (const HidCommand& c : table) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

std::optional<HidRequest> BuildCommandRequest(const HidCommand& command, const uint8_t* data,
                                              int length) {
  // Null data and a zero or negative length all count as nothing given, so the cases below need no
  // sign or null checks of their own.
  const size_t given = (data != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
  std::array<uint8_t, kHidArgumentBytes> args{};
  size_t arg_count = 0;
  uint16_t parameter = command.parameter;
  HidRequest request{};
  switch (command.args) {
    case A::kNone:
      break;
    case A::kDataBytes:
      // Short data is accepted and shortens the block: code 18 takes up to 33 bytes, but with 10
      // given it sends 10. The count in a row must fit in kHidArgumentBytes.
      arg_count = std::min<size_t>(command.count, given);
      if (arg_count > 0) std::memcpy(args.data(), data, arg_count);
      break;
    case A::kRequiredBytes:
      // Code 239 needs 58 bytes, so 57 end here without a request.
      if (given < command.count) return std::nullopt;
      arg_count = command.count;
      std::memcpy(args.data(), data, arg_count);
      break;
    case A::kValue16: {
      const uint16_t v = Value16(data, length);
      // On a little-endian host, data bytes 34 12 (hex) read as 0x1234 and go out as 12 34.
      args[0] = static_cast<uint8_t>(v >> 8);
      args[1] = static_cast<uint8_t>(v & 0xFF);
      arg_count = 2;
      break;
    }
    case A::kParameter16:
      // Replaces the parameter from the table, even when there is no data and the value is 0.
      parameter = Value16(data, length);
      break;
    case A::kLength32: {
      const uint32_t n = static_cast<uint32_t>(given);
      // A length of 300 is 0x012C and becomes the bytes 00 00 01 2C.
      args = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      arg_count = 4;
      break;
    }
    case A::kText: {
      // Text stops at its first zero and at the field's length.
      const size_t limit = std::min<size_t>(given, command.count - 1u);
      // With code 224 the limit is 7, so nine characters without a zero are cut to seven, while A,
      // B, 0 gives two. The check on limit keeps a null data pointer away from memchr.
      const void* zero = limit > 0 ? std::memchr(data, 0, limit) : nullptr;
      arg_count = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : limit;
      if (arg_count > 0) std::memcpy(args.data(), data, arg_count);
      break;
    }
    case A::kFreeForm: {
      // The caller's bytes are the request itself, from the class on.
      CVelmoraHidParser::BuildRequest(0, 0, 0, {}, nullptr, 0, nullptr, 0, &request);
      const size_t n = std::min<size_t>(given, 63);
      // Has to come after BuildRequest, which fills the whole request; byte 0 keeps what that call
      // put there.
      if (n > 0) std::memcpy(request.data() + 1, data, n);
      request[kFlagReceive] = 0;
      request[kFlagCopyReply] = command.copy ? 1 : 0;
      request[kFlagRaw] = command.raw ? 1 : 0;
      return request;
    }
  }
  CVelmoraHidParser::BuildRequest(command.request_class, command.object, parameter,
                                  std::span<const uint8_t>(args.data(), arg_count),
                                  command.send ? data : nullptr, command.send ? length : 0,
                                  command.receive ? data : nullptr, command.receive ? length : 0,
                                  &request);
  // The flags go in last because BuildRequest takes the request as its output and is not told
  // about them.
  request[kFlagCopyReply] = command.copy ? 1 : 0;
  request[kFlagRaw] = command.raw ? 1 : 0;
  request[kFlagDeferred] = command.deferred ? 1 : 0;
  return request;
}

}  // namespace transport::hid
