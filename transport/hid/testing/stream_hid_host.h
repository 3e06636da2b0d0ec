// A HID host for fuzz targets with one network scanner whose every input report comes from a
// stream of bytes, as ByteStreamDevice does for USB devices.
//
// One report per read. A mode byte: % 4 == 2 is a read that times out; 1 a short report of
// (next byte) bytes; 3 a report whose header (bytes 1-4) echoes the last request's class,
// object and parameter, as a device's reply does, so a fuzzer gets past the reply check and on
// to what follows it; 0 a whole report. The report's bytes follow (zeros once the stream runs
// out). When the stream is used up the device is gone, so no wait outlives the input. Reports
// written to the device are taken whole. A filter, when given, may change each report read,
// knowing the last request (a target that must keep some answer within bounds).
//
// Paced (a StreamHidPace with a clock given): the device also answers late as the stream says.
// A read whose mode byte has bit 2 set takes 95 % of its timeout on the clock before its report,
// and every write takes one stream byte: odd, the write takes 95 % of a transfer timeout. The
// pace's record keeps the head of every report written (class, object, parameter) in order, so
// a target can judge what went out.
//
// Thread-safety: all members may be called from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hid/hid_host.h"
#include "transport/hid/testing/late_reports.h"
#include "transport/hid/velmora_hid_parser.h"

namespace transport::hid::testing {

using platform::hid::HidDeviceInfo;
using platform::hid::HidResult;
using platform::hid::HidStatus;

// (last request written, report read)
using ReplyFilter =
    std::function<void(const std::array<uint8_t, kHidReportSize>&, std::span<uint8_t>)>;

inline constexpr uint16_t kStreamHidVendor = 0x2E8B;
inline constexpr uint16_t kStreamHidProduct = 0x0420;
// The transfer timeout a late write takes its share of.
inline constexpr uint32_t kStreamHidWriteTimeoutMs = 5000;

// What a paced device tells about the exchange.
class StreamHidRecord {
 public:
  struct Head {
    uint8_t request_class = 0;
    uint8_t object = 0;
    uint16_t parameter = 0;
  };
  void Wrote(std::span<const uint8_t> report) {
    Head head;
    if (report.size() > kRequestParameter + 1) {
      head = {
          report[kRequestClass], report[kRequestObject],
          static_cast<uint16_t>((report[kRequestParameter] << 8) | report[kRequestParameter + 1])};
    }
    std::lock_guard lock(mutex_);
    written_.push_back(head);
  }
  std::vector<Head> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Head> written_;  // guarded by mutex_
};

struct StreamHidPace {
  platform::Clock* clock = nullptr;  // null: nothing comes late
  std::shared_ptr<StreamHidRecord> record;
};

class StreamHidDevice : public platform::hid::HidDeviceHandle {
 public:
  StreamHidDevice(HidDeviceInfo info, std::span<const uint8_t> stream, ReplyFilter filter,
                  StreamHidPace pace = {})
      : info_(std::move(info)),
        stream_(stream.begin(), stream.end()),
        filter_(std::move(filter)),
        pace_(std::move(pace)) {}

  const HidDeviceInfo& Info() const override { return info_; }
  HidResult Write(std::span<const uint8_t> report) override {
    bool late = false;
    {
      std::lock_guard lock(mutex_);
      if (pace_.clock != nullptr) late = (Next() & 1) != 0;
    }
    if (late) Late(kStreamHidWriteTimeoutMs);
    std::lock_guard lock(mutex_);
    const size_t n = std::min(report.size(), last_request_.size());
    std::copy_n(report.begin(), n, last_request_.begin());
    if (pace_.record) pace_.record->Wrote(report);
    return HidResult::Ok(report.size());
  }
  HidResult Read(std::span<uint8_t> buffer, uint32_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    if (position_ >= stream_.size()) return HidResult::Fail(HidStatus::kNoDevice);
    const uint8_t mode = Next();
    if ((mode & 4) != 0 && pace_.clock != nullptr) {
      // The wait is the device's, not the link's: its writes go on meanwhile.
      lock.unlock();
      Late(timeout_ms);
      lock.lock();
    }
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
    if (filter_) filter_(last_request_, buffer.first(length));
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
  void Late(uint32_t timeout_ms) const {
    pace_.clock->SleepMs(static_cast<uint32_t>(uint64_t{timeout_ms} * kLateReportPerMille / 1000));
  }

  const HidDeviceInfo info_;
  std::mutex mutex_;
  std::vector<uint8_t> stream_;                                         // guarded by mutex_
  size_t position_ = 0;                                                 // guarded by mutex_
  std::array<uint8_t, transport::hid::kHidReportSize> last_request_{};  // guarded by mutex_
  const ReplyFilter filter_;
  const StreamHidPace pace_;
};

// One network scanner; it can be opened once (a link opens it once).
class StreamHidHost : public platform::hid::HidHost {
 public:
  explicit StreamHidHost(std::span<const uint8_t> stream, ReplyFilter filter = {},
                         StreamHidPace pace = {})
      : stream_(stream), filter_(std::move(filter)), pace_(std::move(pace)) {
    info_.path = "fuzz-hid-0";
    info_.vendor_id = kStreamHidVendor;
    info_.product_id = kStreamHidProduct;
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
    return std::make_unique<StreamHidDevice>(info_, stream_, filter_, pace_);
  }

 private:
  HidDeviceInfo info_;
  std::span<const uint8_t> stream_;
  const ReplyFilter filter_;
  const StreamHidPace pace_;
  bool opened_ = false;
};

}  // namespace transport::hid::testing
