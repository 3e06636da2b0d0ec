/*
 * Answers vendor requests by turning the current print into one cyclic frame of stream bytes and
 * handing out pieces of it. Switching capture on builds the frame and picks a phase; each read
 * then queues bytes from the current position and wraps at the frame's end, and an offset request
 * moves that position relative to where the last read began. Prints, scripts and register values
 * take effect when the next frame is built, not in the one being read.
 */
#include "sim/type1/type1_device.h"

#include <algorithm>

#include "sim/type1/first_gen_line.h"
#include "sim/type1/first_gen_scene.h"

namespace sim::type1 {
namespace {

using vendor_device::kVendorIn;
using vendor_device::kVendorOut;
using vendor_device::Length;
using vendor_device::Reply;
using vendor_device::Request;
using vendor_device::RequestTable;

constexpr int kBrokenAfterLine = 150;
constexpr uint8_t kNoMarker = 0x77;

platform::usb::DeviceDescriptor Describe(const Type1Options& o) {
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = kProductId;
  d.serial = o.serial;
  d.product = "Velmora Sensor";
  d.endpoints = {{kPipe0Endpoint, platform::usb::EndpointType::kBulk, 64}};
  d.binding = platform::usb::DriverBinding::kEzUsb;
  return d;
}

// Every request of the scanner carries wLength 0; data comes on pipe 0.
RequestTable::Entry Entry(uint8_t type, uint8_t request, vendor_device::RequestHandler handler) {
  RequestTable::Entry e;
  e.request_type = type;
  e.request = request;
  e.length = Length::Exactly(0);
  e.handler = std::move(handler);
  return e;
}

}  // namespace

// The print is stored as it is, without the centring of SetPrint, so it has to be 280 x 320
// already. noise_slot_ is built from seed_, which therefore must stay declared before it.
Type1Device::Type1Device(std::optional<sim::fingerprint::GrayImage> print, Type1Options options)
    : VendorDevice(Describe(options), vendor_device::SetupConvention::Any()),
      print_(std::move(print)),
      script_(options.script),
      identity_(vendor_device::DeviceIdentity::MakeIdBlock({{0, options.serial}, {16, "VLM1"}}),
                options.info, /*guarded=*/true),
      seed_(options.seed),
      noise_sigma_(options.noise_sigma),
      noise_slot_("type1", seed_) {
  registers_.Preset(
      {{kBrightnessHighRegister, 0}, {kBrightnessLowRegister, kDefaultRegisterValue}});
  AddStream(kPipe0Endpoint, /*max_frames=*/2);
  requests()
      .Add(Entry(kVendorOut, 0xF1,
                 [this](Request& r) {
                   // Logging comes before the checks, so a request that stalls here still shows in
                   // the log.
                   Log(r);
                   if (r.setup.value > 1 || r.setup.index != 0) return Reply::Stall();
                   return StartCapture(r.setup.value == 1);
                 }))
      .Add(Entry(kVendorOut, 0xF2,
                 [this](Request& r) {
                   Log(r);
                   if (r.setup.value > 0xFF) return Reply::Stall();
                   return registers_.Set(r.setup.index, static_cast<uint8_t>(r.setup.value))
                              ? Reply::Done()
                              : Reply::Stall();
                 }))
      .Add(Entry(kVendorOut, 0xF5,
                 [this](Request& r) {
                   Log(r);
                   if (frame_.empty()) return Reply::Stall();
                   // The index holds the high 16 bits: value 0x0010 with index 1 is an offset of
                   // 65552. It counts from the start of the last read, not from its end, and the
                   // modulo lets it run past the end of the cycle.
                   const size_t offset = r.setup.value | (size_t{r.setup.index} << 16);
                   position_ = (last_read_start_ + offset) % frame_.size();
                   return Reply::Done();
                 }))
      .Add(Entry(kVendorIn, 0xF6,
                 [this](Request& r) {
                   Log(r);
                   if (!capturing_ || r.setup.value == 0 || r.setup.index != 0) {
                     return Reply::Stall();
                   }
                   QueueStream(r.setup.value);
                   return Reply::Done();
                 }))
      .Add(Entry(kVendorIn, 0xFC,
                 [this](Request& r) {
                   Log(r);
                   stream(kPipe0Endpoint)->Push({identity_.info().begin(), identity_.info().end()});
                   return Reply::Done();
                 }))
      .Add(Entry(kVendorIn, 0xFD, [this](Request& r) {
        Log(r);
        stream(kPipe0Endpoint)->Push({identity_.id_block().begin(), identity_.id_block().end()});
        return Reply::Done();
      }));
}

void Type1Device::Log(const Request& r) {
  // A capture loop runs for as long as its owner likes: only the latest are kept.
  if (log_.size() == kRequestLogCapacity) log_.pop_front();
  log_.push_back({r.setup.request, r.setup.value, r.setup.index});
}

Reply Type1Device::StartCapture(bool on) {
  // Switching off only makes reads stall; the frame and its position stay, so an offset request is
  // still taken.
  capturing_ = on;
  if (!on) return Reply::Done();
  stream(kPipe0Endpoint)->Clear();
  // A frozen sensor sends the image of the capture before again.
  if (!frozen() || frame_.empty()) frame_ = BuildFrame();
  // Counted after BuildFrame, which needs the number of captures before this one. A frozen capture
  // counts too, though it paints nothing.
  ++captures_;
  // The sensor runs freely: a capture meets its stream at any phase.
  const uint64_t phase = (seed_ + static_cast<uint64_t>(captures_) * 0x9E3779B97F4A7C15ull) >> 17;
  position_ = static_cast<size_t>(phase % frame_.size());
  last_read_start_ = position_;
  return Reply::Done();
}

void Type1Device::QueueStream(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Kept before position_ advances, since a later offset request is measured from this point.
  last_read_start_ = position_;
  for (size_t k = 0; k < n; ++k) {
    bytes[k] = frame_[position_];
    position_ = (position_ + 1) % frame_.size();
  }
  stream(kPipe0Endpoint)->Push(std::move(bytes));
}

std::vector<uint8_t> Type1Device::BuildFrame() {
  const int frame = captures_;  // this capture's number, counted from 0
  // The print shows from capture number finger_after_frames on; a negative number keeps the sensor
  // empty even with a print set.
  const bool finger = print_.has_value() && script_.finger_after_frames >= 0 &&
                      frame >= script_.finger_after_frames;
  // The two registers form one 16-bit value: high 1 and low 4 give 260, which is 140 steps above
  // the default.
  const int register_value =
      (registers_.Get(kBrightnessHighRegister) << 8) | registers_.Get(kBrightnessLowRegister);
  const std::vector<uint8_t> scene =
      SceneLineBuffer(finger ? &*print_ : nullptr, register_value,
                      {noise_sigma_, seed_, frames_painted_++, noise_slot_.slot()});
  const bool no_start = frame < script_.frames_without_line_start;
  const bool broken = frame < script_.frames_with_broken_numbering;

  std::vector<uint8_t> stream;
  stream.reserve(kLinesPerCycle * kLineStreamBytes);
  uint32_t noise = static_cast<uint32_t>(seed_ * 2654435761u + static_cast<uint64_t>(frame));
  std::vector<uint8_t> stored(kPixelsPerLine, 0);
  for (int k = 0; k < kLinesPerCycle; ++k) {
    const int row = 301 - k;
    if (row >= 0 && row < kSceneRows) {
      for (size_t x = 0; x < kPixelsPerLine; ++x) {
        // Stored inverted, and never 0xFF, so pixel runs cannot imitate a marker.
        const uint8_t gray = scene[static_cast<size_t>(row) * kSceneColumns + x];
        stored[x] = static_cast<uint8_t>(255 - std::max<uint8_t>(gray, 1));
      }
    } else {
      std::fill(stored.begin(), stored.end(), uint8_t{255 - kEmptyGray});
    }
    const int number = broken && k == kBrokenAfterLine + 1 ? k + 50 : k;
    auto data = LineData(number, HeaderCodeFor(number), stored);
    if (no_start) {
      // Only these six bytes change; the header code in byte 3 and the pixels stay as they were.
      std::fill_n(data.begin(), 3, kNoMarker);
      std::fill_n(data.begin() + 362, 3, kNoMarker);
    }
    AppendNibbles(data, noise, stream);
  }
  return stream;
}

void Type1Device::SetPrint(std::optional<sim::fingerprint::GrayImage> print) {
  // The scene reads the print as the finished image: another size is centred on it.
  if (print && (print->width() != kPrintWidth || print->height() != kPrintHeight)) {
    print = sim::fingerprint::Centred<uint8_t>(*print, kPrintWidth, kPrintHeight, 255);
  }
  Update([&] {
    print_ = std::move(print);
    // The next capture's number equals captures_, so after three captures the threshold becomes 3
    // and the fourth already shows the finger. This also overrides a script that said -1 or a
    // later capture.
    script_.finger_after_frames = captures_;
  });
}

void Type1Device::SetScript(Type1Script script) {
  Update([&] {
    script_ = script;
    // The script counts its first n captures from here, so the count has to start over with it.
    captures_ = 0;
  });
}

std::vector<LoggedRequest> Type1Device::RequestLog() const {
  return Inspect([&] { return std::vector<LoggedRequest>(log_.begin(), log_.end()); });
}

void Type1Device::ClearRequestLog() {
  Update([&] { log_.clear(); });
}

int Type1Device::captures() const {
  return Inspect([&] { return captures_; });
}

uint8_t Type1Device::Register(uint16_t address) const {
  return Inspect([&] { return registers_.Get(address); });
}

}  // namespace sim::type1
