#include "transport/frame_pair/frame_pair_transport.h"

#include <array>
#include <new>

namespace transport {
namespace {

constexpr int kCountThresholds[8] = {5, 4, 4, 3, 3, 3, 2, 2};
constexpr int kDetectionThresholds[8] = {200, 180, 160, 140, 120, 100, 80, 60};
constexpr int kEepromAddressLimit = 256;  // the read request carries one address byte
constexpr uint8_t kEepromDeviceCode = 0xAE;

}  // namespace

FramePairTransport::FramePairTransport(WindowHandle owner,
                                       std::shared_ptr<platform::usb::DeviceManager> manager,
                                       platform::Clock& clock, FramePairRingLayout layout)
    : CDkUSmartUSB(owner, 1, std::move(manager)),
      clock_(clock),
      layout_(layout),
      ring_(static_cast<uint8_t*>(std::calloc(kRingSlots, layout.slot_bytes))) {
  // Without its ring the transport cannot work at all; like a failed new.
  if (!ring_) throw std::bad_alloc();
}

FramePairTransport::~FramePairTransport() { StopCaptureThread(10); }

int FramePairTransport::CountThreshold() const { return kCountThresholds[sensitivity_]; }
int FramePairTransport::DetectionThreshold() const { return kDetectionThresholds[sensitivity_]; }

int FramePairTransport::WriteByte(uint8_t request, uint8_t value) {
  return ControlWrite(request, &value, 1);
}

int FramePairTransport::SetSensorFlags(int f0, int f1, int f2, int f3, int f4) {
  const int flags[5] = {f0, f1, f2, f3, f4};
  uint8_t bits = 0;
  for (int n = 0; n < 5; ++n)
    if (flags[n] != 0) bits |= static_cast<uint8_t>(1u << n);
  return WriteByte(0xC2, bits);
}

int FramePairTransport::SetWindowOrigin(int x, int y) {
  const uint8_t data[4] = {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x),
                           static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y)};
  return ControlWrite(0xC1, data, 4);
}

int FramePairTransport::ReadDeviceInfo(uint8_t info[2]) { return ControlRead(0xD9, info, 2); }

int FramePairTransport::WriteDeviceInfo(const uint8_t info[2]) {
  WriteByte(0xC9, 1);
  const int result = ControlWrite(0xD8, info, 2);
  WriteByte(0xC9, 0);
  return result;
}

int FramePairTransport::ReadUsbSpeed() {
  uint8_t speed = 0;
  const int result = ControlRead(0xD0, &speed, 1);
  high_speed_ = result != 0 && speed != 0 ? 1 : 0;
  return result;
}

int FramePairTransport::ReadEeprom(int address, uint8_t* buffer, int length) {
  if (buffer == nullptr || address < 0 || length <= 0 || length > kEepromPageBytes ||
      address + length > kEepromAddressLimit)
    return 0;
  const uint8_t record[4] = {kEepromDeviceCode, 0, static_cast<uint8_t>(address),
                             static_cast<uint8_t>(length)};
  if (!ControlWrite(0xD6, record, 4)) return 0;
  return ControlRead(0xD7, buffer, length);
}

int FramePairTransport::ReadIdBlock(uint8_t block[kIdBlockBytes]) {
  return ControlRead(0xDB, block, kIdBlockBytes);
}

int FramePairTransport::WriteIdBlock(const uint8_t block[kIdBlockBytes]) {
  WriteByte(0xC9, 1);
  const int result = ControlWrite(0xDA, block, kIdBlockBytes);
  WriteByte(0xC9, 0);
  return result;
}

int FramePairTransport::StartCaptureThread(std::function<void()> body, const char* name) {
  if (run_.load(std::memory_order_acquire) != 0) return 0;
  // A thread that ended by itself (failure, finger in stop mode) still
  // holds its handle until joined here.
  thread_.Join();
  latest_.store(-1, std::memory_order_release);
  handed_out_.store(-10);
  wrapped_.store(0, std::memory_order_release);
  run_.store(1, std::memory_order_release);
  thread_active_.store(true, std::memory_order_release);
  const bool started = thread_.Start(
      [this, body = std::move(body)](std::stop_token) {
        body();
        run_.store(0, std::memory_order_release);
        thread_active_.store(false, std::memory_order_release);
      },
      name);
  if (!started) {
    run_.store(0);
    thread_active_.store(false);
    return 0;
  }
  return 1;
}

void FramePairTransport::StopCaptureThread(uint32_t poll_ms) {
  run_.store(0, std::memory_order_release);
  if (!thread_.Joinable()) return;
  while (thread_active_.load(std::memory_order_acquire)) clock_.SleepMs(poll_ms);
  thread_.Join();
}

int FramePairTransport::NextIndex() const {
  return (latest_.load(std::memory_order_relaxed) + 1) % kRingSlots;
}

void FramePairTransport::Advance() {
  const int latest = latest_.load(std::memory_order_relaxed);
  if (latest == kRingSlots - 1) wrapped_.store(1, std::memory_order_release);
  latest_.store((latest + 1) % kRingSlots, std::memory_order_release);
}

int FramePairTransport::HandOutLatest(const std::function<void(const uint8_t* slot)>& copy) {
  const int latest = latest_.load(std::memory_order_acquire);
  if (latest < 0 || latest == handed_out_.load()) return 0;
  copy(Slot(latest));
  handed_out_.store(latest, std::memory_order_release);
  return 1;
}

}  // namespace transport
