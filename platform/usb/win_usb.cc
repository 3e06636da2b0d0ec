/*
 * Forwards transfers, aborts and resets to the device behind an open file and reports each as a
 * bool. Reads and control transfers pass through one helper that also keeps their status per
 * thread; queries, aborts and resets leave that status alone. Reads take their timeout from a
 * per-pipe table.
 */
#include "platform/usb/win_usb.h"

namespace platform::usb {
namespace {

// Shared by all interfaces used on a thread, and overwritten by successes too, so read it before
// that thread's next transfer.
thread_local TransferStatus last_status = TransferStatus::kOk;

bool ReportAndKeepStatus(const TransferResult& result, uint32_t* transferred) {
  last_status = result.status;
  if (transferred != nullptr) *transferred = static_cast<uint32_t>(result.transferred);
  return result.ok();
}

}  // namespace

std::unique_ptr<WinUsbInterface> WinUsbInterface::Initialize(DeviceFile& file) {
  return std::make_unique<WinUsbInterface>(file);
}

TransferStatus WinUsbInterface::LastStatus() { return last_status; }

bool WinUsbInterface::QueryDeviceSpeed(uint8_t* speed) const {
  constexpr uint8_t kHighSpeed = 3;
  *speed = kHighSpeed;
  return true;
}

bool WinUsbInterface::QueryInterfaceSettings(uint8_t alternate, UsbInterfaceDescriptor* out) const {
  if (alternate != 0) return false;
  out->alternate_setting = 0;
  out->endpoint_count = static_cast<uint8_t>(file_.device().Info().descriptor.endpoints.size());
  return true;
}

bool WinUsbInterface::QueryPipe(uint8_t alternate, uint8_t index, PipeInformation* out) const {
  const auto& endpoints = file_.device().Info().descriptor.endpoints;
  // `index` is a position in the endpoint list, not an address; on false `out` is left untouched.
  if (alternate != 0 || index >= endpoints.size()) return false;
  const EndpointDescriptor& ep = endpoints[index];
  *out = {ep.type, ep.address, ep.max_packet_size};
  return true;
}

std::atomic<uint32_t>& WinUsbInterface::TimeoutOf(uint8_t pipe) {
  // Bit 7 is the direction, so both directions of an endpoint number keep separate slots: 0x02
  // uses 2, 0x82 uses 18, and the highest is 31.
  return pipe_timeouts_[(pipe & 0x0F) + ((pipe & 0x80) ? 16 : 0)];
}

bool WinUsbInterface::SetPipeTransferTimeout(uint8_t pipe, uint32_t timeout_ms) {
  TimeoutOf(pipe) = timeout_ms;
  return true;
}

bool WinUsbInterface::ReadPipe(uint8_t pipe, std::span<uint8_t> buffer, uint32_t* transferred) {
  // An OUT address never reaches the device, but LastStatus() still gives kInvalid for it.
  if ((pipe & 0x80) == 0)
    return ReportAndKeepStatus(TransferResult::Fail(TransferStatus::kInvalid), transferred);
  return ReportAndKeepStatus(file_.device().Bulk(pipe, buffer, TimeoutOf(pipe)), transferred);
}

bool WinUsbInterface::ControlTransfer(const SetupPacket& setup, std::span<uint8_t> buffer,
                                      uint32_t* transferred) {
  return ReportAndKeepStatus(file_.device().Control(setup, buffer, kDefaultControlTimeoutMs),
                             transferred);
}

bool WinUsbInterface::AbortPipe(uint8_t pipe) { return file_.device().AbortPipe(pipe); }

bool WinUsbInterface::ResetPipe(uint8_t pipe) { return file_.device().ResetPipe(pipe); }

}  // namespace platform::usb
