// Fuzzes how both type-2 transports put a frame together from what their device sends: the
// vendor-library transport's one-pipe read and its two-pipe read (both halves at once, in
// asynchronous transfers, interleaved back in 64-byte pieces), and the EZ-USB transport's two
// reader threads, each reading its share in pieces of at most 49152 bytes. The device answers
// every request from the input: the link speed that picks one pipe or two, refused or short
// requests, short and stalled pipe reads, and trailers. Nothing may read or write past a buffer,
// and every call ends.
//
// Input: byte 0 picks the transport (bit 0) and a half-window capture (bit 1); bytes 1-2 and
// 3-4 (little-endian) are the lengths of the control stream and of the first pipe's stream;
// what follows them is the second pipe's stream. Control answers follow ByteStreamDevice. A
// pipe read takes a mode byte (as ByteStreamDevice: full, short, stall), for a short read two
// length bytes, then a fill byte for its whole length and up to 64 bytes for its end, where a
// frame's trailer lies: a whole frame costs a few bytes of input, not 300 kB. The pipes have
// streams of their own, so the order in which the two concurrent reads reach the device does
// not change what either gets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "platform/usb/virtual_device.h"
#include "transport/camera_module/dk_u400_tq.h"
#include "transport/camera_module/dk_u400_tq98.h"

namespace {

using platform::usb::DeviceDescriptor;
using platform::usb::EndpointType;
using platform::usb::SetupPacket;
using platform::usb::TransferContext;
using platform::usb::TransferResult;
using platform::usb::TransferStatus;

constexpr uint8_t kFirstPipe = 0x86;
constexpr uint8_t kSecondPipe = 0x88;
constexpr size_t kTailBytes = 64;

// One pipe's answers: a fill byte for the whole read and the bytes of its end.
class PipeStream {
 public:
  explicit PipeStream(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  TransferResult Answer(std::span<uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (position_ >= bytes_.size()) return TransferResult::Fail(TransferStatus::kStall);
    const uint8_t mode = Next();
    size_t length = buffer.size();
    if (mode % 4 == 2) return TransferResult::Fail(TransferStatus::kStall);
    if (mode % 4 == 1) {
      const size_t pick = static_cast<size_t>(Next()) | static_cast<size_t>(Next()) << 8;
      length = buffer.empty() ? 0 : pick % buffer.size();
    }
    std::fill_n(buffer.begin(), length, Next());
    const size_t tail = std::min(length, kTailBytes);
    for (size_t i = length - tail; i < length; ++i) buffer[i] = Next();
    return TransferResult::Ok(length);
  }

 private:
  uint8_t Next() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }

  std::mutex mutex_;
  std::vector<uint8_t> bytes_;  // guarded by mutex_
  size_t position_ = 0;         // guarded by mutex_
};

class Type2FuzzDevice : public platform::usb::VirtualDevice {
 public:
  Type2FuzzDevice(DeviceDescriptor descriptor, std::span<const uint8_t> control,
                  std::span<const uint8_t> first, std::span<const uint8_t> second)
      : control_(descriptor, control), first_(first), second_(second), descriptor_(descriptor) {}

  DeviceDescriptor Descriptor() const override { return descriptor_; }
  TransferResult OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                           const TransferContext& context) override {
    return control_.OnControl(setup, data, context);
  }
  TransferResult OnBulkOut(uint8_t, std::span<const uint8_t> data,
                           const TransferContext&) override {
    return TransferResult::Ok(data.size());
  }
  TransferResult OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                          const TransferContext&) override {
    if (endpoint == kFirstPipe) return first_.Answer(buffer);
    if (endpoint == kSecondPipe) return second_.Answer(buffer);
    return TransferResult::Fail(TransferStatus::kStall);
  }

 private:
  platform::usb::ByteStreamDevice control_;
  PipeStream first_, second_;
  const DeviceDescriptor descriptor_;
};

DeviceDescriptor Describe(bool ezusb) {
  DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = platform::usb::kKitProductType2;
  d.serial = "FUZZ";
  d.product = "fuzz";
  d.endpoints = {{0x02, EndpointType::kBulk, 512},
                 {kFirstPipe, EndpointType::kBulk, 512},
                 {kSecondPipe, EndpointType::kBulk, 512}};
  d.binding = ezusb ? platform::usb::DriverBinding::kEzUsb : platform::usb::DriverBinding::kCyUsb;
  return d;
}

// Two frames in the mode the open left, then the other window and a frame in it.
template <typename Transport>
void ReadFrames(Transport& t, bool half) {
  std::vector<uint8_t> frame(Transport::kFullBytes + Transport::kTrailerBytes);
  uint32_t counter = 0;
  (void)t.ReadFrame(frame.data(), frame.size(), &counter);
  (void)t.ReadFrame(frame.data(), frame.size(), nullptr);
  (void)t.SetCaptureMode(half ? 0 : 1);
  (void)t.ReadFrame(frame.data(), frame.size(), &counter);
  // A buffer without room for the trailer is refused, never overrun.
  std::vector<uint8_t> pixels_only(Transport::kHalfBytes);
  (void)t.ReadFrame(pixels_only.data(), pixels_only.size(), nullptr);
}

size_t LengthAt(const uint8_t* p) { return static_cast<size_t>(p[0]) | size_t{p[1]} << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 5;
  if (size < kHeader) return 0;
  const bool ezusb = (data[0] & 1) != 0;
  const bool half = (data[0] & 2) != 0;
  std::span<const uint8_t> rest(data + kHeader, size - kHeader);
  const size_t control_length = std::min(LengthAt(data + 1), rest.size());
  const auto control = rest.first(control_length);
  rest = rest.subspan(control_length);
  const size_t first_length = std::min(LengthAt(data + 3), rest.size());
  const auto first = rest.first(first_length);
  const auto second = rest.subspan(first_length);

  // The device never waits, so the transfers' own timeouts never run out; the real clock keeps
  // the reader threads and the calling thread in step as they are in use.
  platform::Clock& clock = platform::SystemClock();
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  bus->Plug(std::make_shared<Type2FuzzDevice>(Describe(ezusb), control, first, second));
  const auto manager = platform::usb::DeviceManager::Create(bus);
  if (ezusb) {
    transport::CDkU400Tq98 t(manager, clock);
    if (t.Open(0) == 1) ReadFrames(t, half);
  } else {
    transport::CDkU400Tq t(nullptr, manager);
    if (t.Open(0) == 1) ReadFrames(t, half);
  }
  return 0;
}
