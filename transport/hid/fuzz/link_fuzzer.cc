// Fuzzes the network scanner's HID link end to end: its worker's receive loop (drain, reply
// wait, deferred replies, data blocks reassembled packet by packet into the receive buffer and
// the image buffer) and what the device commands make of the replies (device texts, address,
// capture timeout, image size and format, template lengths), on a HID device whose every input
// report comes from the input. Nothing may read or write past a buffer, and every call ends.
//
// Input: one report per read. A mode byte: % 4 == 2 is a read that times out; 1 a short report
// of (next byte) bytes; 3 a report whose header (bytes 1-4) echoes the last request's class,
// object and parameter, as a device's reply does, so the fuzzer gets past the reply check and
// on to what follows it; 0 a whole report. The report's bytes follow (zeros once the input runs
// out). When the input is used up the device is gone, so no wait outlives the input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/hid/hid_host.h"
#include "platform/testing/fake_clock.h"
#include "transport/hid/velmora_hid_parser.h"
#include "transport/hid/velmora_hid_sensor_dev.h"

namespace {

using platform::hid::HidDeviceInfo;
using platform::hid::HidResult;
using platform::hid::HidStatus;

constexpr uint16_t kVendor = 0x2E8B;
constexpr uint16_t kNetScanner = 0x0420;

class StreamDevice : public platform::hid::HidDeviceHandle {
 public:
  StreamDevice(HidDeviceInfo info, std::span<const uint8_t> stream)
      : info_(std::move(info)), stream_(stream.begin(), stream.end()) {}

  const HidDeviceInfo& Info() const override { return info_; }
  HidResult Write(std::span<const uint8_t> report) override {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(report.size(), last_request_.size());
    std::copy_n(report.begin(), n, last_request_.begin());
    return HidResult::Ok(report.size());
  }
  HidResult Read(std::span<uint8_t> buffer, uint32_t) override {
    std::lock_guard lock(mutex_);
    if (position_ >= stream_.size()) return HidResult::Fail(HidStatus::kNoDevice);
    const uint8_t mode = Next();
    size_t length = buffer.size();
    if (mode % 4 == 2) return HidResult::Fail(HidStatus::kTimeout);
    if (mode % 4 == 1) length = buffer.empty() ? 0 : Next() % buffer.size();
    for (size_t i = 0; i < length; ++i) buffer[i] = Next();
    if (mode % 4 == 3 && length > transport::hid::kRequestParameter + 1) {
      buffer[1] = static_cast<uint8_t>(last_request_[transport::hid::kRequestClass] | 0x80);
      buffer[2] = last_request_[transport::hid::kRequestObject];
      buffer[3] = last_request_[transport::hid::kRequestParameter];
      buffer[4] = last_request_[transport::hid::kRequestParameter + 1];
    }
    return HidResult::Ok(length);
  }
  HidResult SendFeatureReport(std::span<const uint8_t> report) override {
    return HidResult::Ok(report.size());
  }
  HidResult GetFeatureReport(std::span<uint8_t>) override {
    return HidResult::Fail(HidStatus::kIoError);
  }

 private:
  uint8_t Next() { return position_ < stream_.size() ? stream_[position_++] : 0; }

  const HidDeviceInfo info_;
  std::mutex mutex_;
  std::vector<uint8_t> stream_;                                         // guarded by mutex_
  size_t position_ = 0;                                                 // guarded by mutex_
  std::array<uint8_t, transport::hid::kHidReportSize> last_request_{};  // guarded by mutex_
};

// One device; it can be opened once (the link opens it once).
class StreamHost : public platform::hid::HidHost {
 public:
  explicit StreamHost(std::span<const uint8_t> stream) : stream_(stream) {
    info_.path = "fuzz-hid-0";
    info_.vendor_id = kVendor;
    info_.product_id = kNetScanner;
    info_.serial = "FUZZ";
    info_.product = "fuzz";
    info_.usage_page = 0xFF00;
    info_.usage = 0x01;
  }
  std::vector<HidDeviceInfo> Enumerate(const platform::hid::HidMatch& match) override {
    if (!match.Matches(info_)) return {};
    return {info_};
  }
  std::unique_ptr<platform::hid::HidDeviceHandle> Open(const std::string& path) override {
    if (path != info_.path || opened_) return nullptr;
    opened_ = true;
    return std::make_unique<StreamDevice>(info_, stream_);
  }

 private:
  HidDeviceInfo info_;
  std::span<const uint8_t> stream_;
  bool opened_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few hundred reports are more than the calls below ask for.
  if (size > 262144) return 0;
  platform::FakeClock clock;
  auto host = std::make_shared<StreamHost>(std::span<const uint8_t>(data, size));
  transport::hid::CVelmoraHidSensorDev link(host, clock);
  if (link.OpenSensor(0) == 1) {
    std::string a, b, c, d, version, address;
    int flag = 0;
    (void)link.ReadDeviceInfo(&a, &b, &c, &d, &version, &flag);
    (void)link.ReadIpAddress(&address);
    (void)link.TriggerCapture(2000);
    uint8_t* image = nullptr;
    int width = 0, height = 0, bytes = 0, format = 0;
    if (link.GetCapturedImage(&image, &width, &height, &bytes, &format, 0, 0) == 0 &&
        image != nullptr && bytes > 0) {
      // What the link hands out must lie inside its buffer.
      volatile uint8_t last = image[bytes - 1];
      (void)last;
    }
    (void)link.GetPreviewImage(&image, &width, &height, &bytes, 0, 0);
    std::vector<uint8_t> tmpl(1024);
    int received = 0, quality = 0, type = 0;
    (void)link.ExtractTemplate(static_cast<int>(tmpl.size()), tmpl.data(), &received, &quality,
                               &type, 0);
    int32_t verdict = 0;
    (void)link.VerifyTemplate(&verdict);
  }
  link.Close();
  return 0;
}
