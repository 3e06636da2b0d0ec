// The numbered command set of the network scanner's HID link, as data: each
// code names the request it sends (class, object, parameter), where its
// argument block comes from, and how the transaction runs.
//
// Two tables: the link's own, and the network device's additions that are
// looked up only when the first does not know a code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "transport/hid/velmora_hid_parser.h"

namespace transport::hid {

// Where a command's argument block (or parameter) comes from.
enum class CommandArgs : uint8_t {
  kNone,
  kDataBytes,      // the first `count` bytes of the data, when given
  kValue16,        // bytes 0-1: the 16-bit value in the data, big-endian
  kParameter16,    // the parameter is the data's 16-bit value (0 without data)
  kLength32,       // bytes 0-3: the data length, big-endian
  kText,           // the data as text, at most `count` - 1 characters and a 0
  kFreeForm,       // data bytes 0-62 are request bytes 1-63
  kRequiredBytes,  // the first `count` bytes; shorter data is refused
};

struct HidCommand {
  int code;
  uint8_t request_class;
  uint8_t object;
  uint16_t parameter;
  CommandArgs args = CommandArgs::kNone;
  uint8_t count = 0;
  bool copy = false;     // the reply report is copied into the caller's data
  bool receive = false;  // a reply data block is received into the caller's data
  bool send = false;     // the caller's data goes out as data packets
  bool raw = false;
  bool deferred = false;
};

std::span<const HidCommand> LinkCommands();
std::span<const HidCommand> DeviceCommands();
const HidCommand* FindCommand(std::span<const HidCommand> table, int code);

// Builds the request of `command` from the caller's data. None when the
// data cannot serve the command (a required length not met).
//
// The 16-bit data values are read as host-order uint16_t from the data.
std::optional<HidRequest> BuildCommandRequest(const HidCommand& command, const uint8_t* data,
                                              int length);

}  // namespace transport::hid
