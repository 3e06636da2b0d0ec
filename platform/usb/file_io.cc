/*
 * Turns file-style reads, writes, cancels and control codes into transfers on the file's device.
 * Reads and writes need a pipe file of the matching direction; ReadFile and WriteFile return the
 * finished result, while BeginRead and BeginWrite return an AsyncTransfer. DeviceIoControl picks
 * the work by code: the pipe reset needs a pipe file, the EZ-USB codes need the device file, and
 * their input records are unpacked byte by byte.
 */
#include "platform/usb/file_io.h"

#include <vector>

namespace platform::usb {
namespace {

// Low byte first: 0x34, 0x12 gives 0x1234. The caller checks that at + 1 is inside the span.
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

bool Report(const TransferResult& result, uint32_t* returned) {
  // The count is stored for failed transfers too, so it alone does not tell success.
  if (returned != nullptr) *returned = static_cast<uint32_t>(result.transferred);
  return result.ok();
}

bool IsPipeOf(const DeviceFile& file, bool in) {
  // Bit 7 of an endpoint address is its direction: 0x81 is IN, 0x02 is OUT. The device file has no
  // pipe and fails both ways.
  return file.pipe().has_value() && ((*file.pipe() & 0x80) != 0) == in;
}

bool IsEzusbFile(const DeviceFile& file) {
  return !file.pipe() && file.device().Info().descriptor.binding == DriverBinding::kEzUsb;
}

bool EzusbVendorRequest(DeviceFile& file, std::span<const uint8_t> in, std::span<uint8_t> out,
                        uint32_t* returned) {
  if (in.size() < kEzusbRecordSize) return false;
  SetupPacket setup;
  const bool device_to_host = in[8] != 0;
  setup.request_type = device_to_host ? 0xC0 : 0x40;
  setup.request = in[0];
  setup.value = Le16(in, 2);
  setup.index = Le16(in, 4);
  setup.length = Le16(in, 6);
  std::vector<uint8_t> stage(setup.length, 0);
  if (device_to_host) {
    // Refused before any bus traffic, so the copy after the transfer has room for the full stage.
    if (out.size() < setup.length) return false;
  } else {
    // The record carries one data byte; a longer OUT stage has nowhere to
    // come from.
    if (setup.length > 1) return false;
    if (setup.length == 1) stage[0] = in[9];
  }
  const TransferResult result = file.device().Control(setup, stage, kEzusbTransferTimeoutMs);
  if (device_to_host) std::copy_n(stage.begin(), result.transferred, out.begin());
  return Report(result, returned);
}

bool EzusbBulkRead(DeviceFile& file, std::span<const uint8_t> in, std::span<uint8_t> out,
                   uint32_t* returned) {
  if (in.size() < 4) return false;
  // The top byte is widened before the shift; as an int, 0x80 or more would reach the sign bit.
  const uint32_t pipe = in[0] | (in[1] << 8) | (in[2] << 16) | (uint32_t{in[3]} << 24);
  const auto& endpoints = file.device().Info().descriptor.endpoints;
  // The number is a position in descriptor order; endpoint addresses are not accepted here, unlike
  // in pipe file names.
  if (pipe >= endpoints.size() || !endpoints[pipe].IsIn()) return false;
  return Report(file.device().Bulk(endpoints[pipe].address, out, kEzusbTransferTimeoutMs),
                returned);
}

bool EzusbVendorOrClassRequest(DeviceFile& file, std::span<const uint8_t> in,
                               std::span<uint8_t> out, uint32_t* returned) {
  // The limits are the field widths of the setup packet: 16 bits of length, 2 of request type, 5
  // of recipient.
  if (in.size() < kEzusbRecordSize || out.size() > 0xFFFF || in[1] > 3 || in[2] > 31) return false;
  SetupPacket setup;
  const bool device_to_host = in[0] != 0;
  // With in[0] = 1, in[1] = 1 and in[2] = 1 this is 0x80 | 0x20 | 0x01 = 0xA1.
  setup.request_type = static_cast<uint8_t>((device_to_host ? 0x80 : 0x00) | (in[1] << 5) | in[2]);
  setup.request = in[4];
  setup.value = Le16(in, 6);
  setup.index = Le16(in, 8);
  // The output buffer is the data stage in both directions, so its size sets the length.
  setup.length = static_cast<uint16_t>(out.size());
  return Report(file.device().Control(setup, out, kEzusbTransferTimeoutMs), returned);
}

}  // namespace

bool ReadFile(DeviceFile& file, std::span<uint8_t> buffer, uint32_t* transferred) {
  if (!IsPipeOf(file, true))
    return Report(TransferResult::Fail(TransferStatus::kInvalid), transferred);
  return Report(file.device().Bulk(*file.pipe(), buffer, 0), transferred);
}

bool WriteFile(DeviceFile& file, std::span<const uint8_t> data, uint32_t* transferred) {
  if (!IsPipeOf(file, false))
    return Report(TransferResult::Fail(TransferStatus::kInvalid), transferred);
  // The host interface takes a mutable buffer; never hand it the caller's.
  std::vector<uint8_t> copy(data.begin(), data.end());
  return Report(file.device().Bulk(*file.pipe(), copy, 0), transferred);
}

std::unique_ptr<AsyncTransfer> BeginRead(DeviceFile& file, std::span<uint8_t> buffer,
                                         uint32_t device_timeout_ms) {
  if (!IsPipeOf(file, true)) return nullptr;
  return std::make_unique<AsyncTransfer>(file.device(), file.clock(), *file.pipe(), buffer,
                                         device_timeout_ms);
}

std::unique_ptr<AsyncTransfer> BeginWrite(DeviceFile& file, std::span<uint8_t> data,
                                          uint32_t device_timeout_ms) {
  if (!IsPipeOf(file, false)) return nullptr;
  return std::make_unique<AsyncTransfer>(file.device(), file.clock(), *file.pipe(), data,
                                         device_timeout_ms);
}

bool CancelIo(DeviceFile& file) {
  if (!file.pipe()) return false;
  return file.device().AbortPipe(*file.pipe());
}

bool DeviceIoControl(DeviceFile& file, uint32_t code, std::span<const uint8_t> input,
                     std::span<uint8_t> output, uint32_t* returned) {
  // Cleared first, so a request refused before its transfer reports 0 bytes.
  if (returned != nullptr) *returned = 0;
  switch (code) {
    case kIoctlResetPipe:
      return file.pipe().has_value() && file.device().ResetPipe(*file.pipe());
    case kIoctlEzusbVendorRequest:
      return IsEzusbFile(file) && EzusbVendorRequest(file, input, output, returned);
    case kIoctlEzusbBulkRead:
      return IsEzusbFile(file) && EzusbBulkRead(file, input, output, returned);
    case kIoctlEzusbVendorOrClassRequest:
      return IsEzusbFile(file) && EzusbVendorOrClassRequest(file, input, output, returned);
    default:
      return false;
  }
}

}  // namespace platform::usb
