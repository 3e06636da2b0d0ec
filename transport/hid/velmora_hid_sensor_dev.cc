/*
 * Builds the scanner's operations (preview, capture, image fetch, template transfer, address
 * query) on the base link. Each one passes a request to the base class, whose worker runs it, and
 * unpacks reply fields only when the status is 0. A capture goes through TriggerCapture, which
 * works out how long the device may take, then GetCapturedImage, which reads the image into the
 * link's shared buffer. Both take a CaptureBound, so a stop keeps further requests from going out.
 */
#include "transport/hid/velmora_hid_sensor_dev.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"

namespace transport::hid {
namespace {

// Each shifted byte is widened first, since a leading byte of 0x80 or more would overflow int at
// << 24. Bytes 00 02 58 00 give 153600.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Template parameter by type: 2001, 2002, 2003; anything else as 2001.
uint16_t TemplateParameter(int template_type, bool encrypted) {
  // Type 2002 encrypted gives 0x0101 + 0x1000 = 0x1101. An unknown type stays 0x0001 even with
  // encrypted set.
  uint16_t p = 0x0001;
  if (template_type == 2002) p = 0x0101;
  if (template_type == 2003) p = 0x0201;
  if (encrypted && template_type >= 2001 && template_type <= 2003) p += 0x1000;
  return p;
}

}  // namespace

// Only -116 from the base class leads on to the device table; any other result, success or error,
// is final.
int CVelmoraHidSensorDev::SendCommand(int code, uint8_t* data, int length, int* out) {
  const int result = CVelmoraHidSensor::SendCommand(code, data, length, out);
  if (result != kLinkBadCommand) return result;
  if (const int e = CheckRunnable()) return e;
  const HidCommand* command = FindCommand(DeviceCommands(), code);
  if (command == nullptr) return kLinkBadCommand;
  std::optional<HidRequest> request = BuildCommandRequest(*command, data, length);
  if (!request) return kLinkBadCommand;
  Exchange ex{*request, data, length, data, length, out, nullptr};
  return Transact(ex);
}

int CVelmoraHidSensorDev::StartPreview() { return SendCommand(49, nullptr, 0, nullptr); }

int CVelmoraHidSensorDev::StopPreview() { return SendCommand(50, nullptr, 0, nullptr); }

// Builds its own Exchange because SendCommand has no way to pass hand_over_only. A 0 here does not
// mean the device has answered.
int CVelmoraHidSensorDev::HandOverPreviewStop() {
  if (const int e = CheckRunnable()) return e;
  const HidCommand* stop = FindCommand(LinkCommands(), 50);
  std::optional<HidRequest> request = BuildCommandRequest(*stop, nullptr, 0);
  if (!request) return kLinkBadCommand;
  Exchange ex{*request, nullptr, 0, nullptr, 0, nullptr, nullptr};
  ex.hand_over_only = true;
  return Transact(ex);
}

int CVelmoraHidSensorDev::ReadIpAddress(std::string* text) {
  HidReport reply{};
  const int status = SendCommand(238, reply.data(), static_cast<int>(reply.size()), nullptr);
  if (status != 0) return status;
  // The payload starts one byte earlier in this copy than in the link's own reply, where
  // GetReplyPayload adds the full kReplyPayload.
  const uint8_t* p = reply.data() + kReplyPayload - 1;
  char buffer[20];
  std::snprintf(buffer, sizeof(buffer), "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
  if (text != nullptr) *text = buffer;
  return std::strcmp(buffer, "0.0.0.0") == 0 ? 1 : 0;
}

int CVelmoraHidSensorDev::TriggerCapture(uint32_t limit_ms, const CaptureBound& bound) {
  trigger_sent_ = false;
  HidReport reply{};
  // The query goes out whatever time is left (its caller looked), but not
  // after the capture's stop.
  const CaptureBound query(0, bound.stopped);
  const int status =
      SendLinkCommand(208, reply.data(), static_cast<int>(reply.size()), nullptr, &query);
  if (status != 0) return status;
  const uint16_t device_ms = Be16(reply.data() + kReplyPayload - 1);
  uint32_t wait_ms = reply_timeout_ms();
  // With the default 5000 ms reply timeout, an answer of 3000 keeps 5000 and 8000 raises the wait
  // to 8000, before the caps below.
  if (device_ms == 0) {
    wait_ms = kUnlimitedCaptureReplyMs;
  } else if (device_ms > wait_ms) {
    wait_ms = device_ms;
  }
  // A device may ask for up to 65.5 s; no caller waits that long.
  wait_ms = std::min<uint32_t>(wait_ms, kUnlimitedCaptureReplyMs);
  if (limit_ms > 0) wait_ms = std::min(wait_ms, limit_ms);
  if (bound.deadline != 0) {
    // The timeout query may have used up the caller's time: a trigger sent
    // now would have the device capture for a caller that has left.
    const platform::Millis now = clock().NowMs();
    if (now >= bound.deadline) return static_cast<int8_t>(kStatusNoReply);
    // The time left is at least 1 here, so it cannot become the 0 that Exchange reads as twice the
    // reply timeout. With 4000 ms left, a wait of 8000 shrinks to 4000.
    wait_ms = static_cast<uint32_t>(std::min<platform::Millis>(wait_ms, bound.deadline - now));
  }
  capture_wait_ms_ = wait_ms;
  const HidCommand* trigger = FindCommand(LinkCommands(), 48);
  std::optional<HidRequest> request = BuildCommandRequest(*trigger, nullptr, 0);
  if (!request) return kLinkBadCommand;
  Exchange ex{*request, nullptr, 0, nullptr, 0, nullptr, nullptr};
  ex.deferred_wait_ms = wait_ms;
  // The stop is judged again as the trigger is handed over: an abort that
  // came since the query finds no capture started after its stop.
  ex.bound = &bound;
  const int result = Transact(ex);
  // Taken from handed, not from result: a trigger whose reply was lost counts as failed, yet the
  // device may be capturing.
  trigger_sent_ = ex.handed;
  return result;
}

int CVelmoraHidSensorDev::SendTemplate(const uint8_t* data, int length, int template_type,
                                       bool encrypted) {
  const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
  // Big-endian byte count: 1000 goes out as 00 00 03 E8. A negative length is announced as 0.
  const std::array<uint8_t, 4> args{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  return SendRequest(1, 5, TemplateParameter(template_type, encrypted), args, data, length, nullptr,
                     0, nullptr, false, false);
}

int CVelmoraHidSensorDev::ExtractTemplate(int buffer_length, uint8_t* buffer, int* received,
                                          int* quality, int* template_type, uint8_t parameter) {
  const int status = SendRequestEx(1, 6, parameter, 1, {}, nullptr, 0, buffer, buffer_length,
                                   received, false, false);
  if (status != 0) return status;
  // Size is in bytes 0-3, quality in 4, encrypt mode in 5-6 and type in 7-8. Read them before
  // another transaction replaces the reply.
  const uint8_t* p = GetReplyPayload();
  if (quality != nullptr) *quality = p[4];
  if (template_type != nullptr) *template_type = Be16(p + 7);
  platform::DebugPrintf("", "Template - size(%d), encrypt mode(%d), quality(%d), type(%d)\n",
                        static_cast<int>(Be32(p)), Be16(p + 5), p[4], Be16(p + 7));
  return 0;
}

int CVelmoraHidSensorDev::StoreTemplate(int operation, int sub, const char* name, uint16_t value,
                                        uint8_t byte_value) {
  std::array<uint8_t, kHidArgumentBytes> args{};
  // At most 15 bytes go into the zeroed array, so byte 15 stays 0 and ends even the longest name.
  if (name != nullptr) std::memcpy(args.data(), name, strnlen(name, 15));
  // Low byte first, unlike the length in SendTemplate: 0x1234 goes out as 34 12.
  args[16] = static_cast<uint8_t>(value & 0xFF);
  args[17] = static_cast<uint8_t>(value >> 8);
  args[18] = byte_value;
  // sub 2 with operation 3 gives 0x23; the masks keep either value from spilling into the other's
  // nibble.
  const uint8_t high = static_cast<uint8_t>(((sub & 0x0F) << 4) + (operation & 0x0F));
  return SendRequestEx(1, 33, high, 1, args, nullptr, 0, nullptr, 0, nullptr, false, false);
}

int CVelmoraHidSensorDev::FetchImage(uint16_t parameter, uint8_t** image, int* width, int* height,
                                     int* byte_count, uint16_t b, uint16_t c,
                                     const CaptureBound& bound) {
  platform::LockedBuffer& buffer = image_buffer();
  // 320 x 480 + 2048 = 155648 bytes at the default size. The caller receives a pointer into this
  // buffer, which the link owns and the next fetch reuses.
  buffer.Reserve(image_width() * image_height() + 2048);
  const std::array<uint8_t, 4> args{static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                                    static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)};
  Exchange ex;
  BuildRequest(1, 6, parameter, args, nullptr, 0, buffer.data(), buffer.capacity(), &ex.request);
  ex.request[kFlagCopyReply] = 0;
  ex.receive = buffer.data();
  ex.receive_length = buffer.capacity();
  ex.block = &buffer;
  ex.block_deadline = bound.deadline;
  // bound is judged on the caller's side at the hand-over; the worker never looks at it, so the
  // deadline is also passed as block_deadline to end the packet reads.
  ex.bound = &bound;
  int received = 0;
  ex.received = &received;
  const int status = Transact(ex);
  if (status != 0) return status;
  if (image != nullptr) *image = buffer.data();
  if (width != nullptr) *width = image_width();
  if (height != nullptr) *height = image_height();
  if (byte_count != nullptr) *byte_count = received;
  return 0;
}

int CVelmoraHidSensorDev::GetCapturedImage(uint8_t** image, int* width, int* height,
                                           int* byte_count, int* format, uint16_t b, uint16_t c,
                                           const CaptureBound& bound) {
  const int status = FetchImage(17, image, width, height, byte_count, b, c, bound);
  if (status != 0) return status;
  // This layout has no quality byte, so encrypt mode and format sit at 4-5 and 6, unlike in
  // ExtractTemplate.
  const uint8_t* p = GetReplyPayload();
  if (format != nullptr) *format = p[6];
  platform::DebugPrintf("", "Image - size(%d), encrypt mode(%d), format(%d)\n",
                        static_cast<int>(Be32(p)), Be16(p + 4), p[6]);
  return 0;
}

int CVelmoraHidSensorDev::GetPreviewImage(uint8_t** image, int* width, int* height, int* byte_count,
                                          uint16_t b, uint16_t c) {
  // The empty bound sets no deadline and no stop, leaving the link's own block limit. The
  // temporary lives until FetchImage returns, as the pointer kept in Exchange requires.
  return FetchImage(19, image, width, height, byte_count, b, c, {});
}

}  // namespace transport::hid
