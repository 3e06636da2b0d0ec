/*
 * Carries the HID host interface over to hidapi. Enumeration copies hidapi's linked list into
 * plain values, and opening a path yields a handle whose transfers turn hidapi's return codes into
 * HidResult. Hosts and handles share a Library reference, which counts the users of hidapi's
 * process-wide state under one mutex. A handle can therefore outlive its host: hid_exit waits for
 * the last reference.
 */
#include "platform/hid/hidapi_host.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace platform::hid {
namespace {

// hidapi's strings are wide; the kit's are UTF-8.
std::string Utf8(const wchar_t* text) {
  std::string out;
  // hidapi leaves a string null when it has none for the device; that becomes an empty string.
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) {
    // Takes each wchar_t as a whole code point, as on Linux. Values from 0x110000 up match no
    // branch and are dropped.
    const auto c = static_cast<uint32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Copies the strings, so the result stays valid after hidapi frees its own structure.
HidDeviceInfo InfoOf(const hid_device_info& d) {
  HidDeviceInfo info;
  info.path = d.path != nullptr ? d.path : "";
  info.vendor_id = d.vendor_id;
  info.product_id = d.product_id;
  info.serial = Utf8(d.serial_number);
  info.product = Utf8(d.product_string);
  info.usage_page = d.usage_page;
  info.usage = d.usage;
  return info;
}

// hidapi takes a signed int and waits forever on -1. Finite timeouts stop at INT_MAX, because
// 3000000000 cast to a 32-bit int would come out negative and no longer be a finite wait.
int HidapiTimeout(uint32_t timeout_ms) {
  if (timeout_ms == kInfinite) return -1;
  return static_cast<int>(std::min<uint32_t>(timeout_ms, INT_MAX));
}

// Zero is a success of length 0 unless the caller gives it another meaning: Read passes kTimeout,
// since hid_read_timeout returns 0 when no report came.
HidResult ResultOf(int rc, HidStatus on_zero = HidStatus::kOk) {
  if (rc < 0) return HidResult::Fail(HidStatus::kIoError);
  if (rc == 0 && on_zero != HidStatus::kOk) return HidResult::Fail(on_zero);
  return HidResult::Ok(static_cast<size_t>(rc));
}

struct EnumerationFree {
  void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};

}  // namespace

// One reference to hidapi's process-wide state.
class HidapiHost::Library {
 public:
  Library() {
    std::lock_guard lock(Mutex());
    // Only the step from 0 to 1 user calls hid_init. If that fails, later users see the same
    // failure until the count is back at 0 and a new one tries again.
    if (Users()++ == 0) Initialised() = hid_init() == 0;
    available_ = Initialised();
  }
  ~Library() {
    std::lock_guard lock(Mutex());
    // The decrement comes first so that it also runs when initialisation had failed; hid_exit is
    // called only to match a successful hid_init.
    if (--Users() == 0 && Initialised()) {
      hid_exit();
      Initialised() = false;
    }
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool available() const { return available_; }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static int& Users() {
    static int users = 0;
    return users;
  }
  static bool& Initialised() {
    static bool initialised = false;
    return initialised;
  }
  bool available_ = false;
};

class HidapiHost::Handle final : public HidDeviceHandle {
 public:
  Handle(std::shared_ptr<Library> library, hid_device* device, HidDeviceInfo info)
      : library_(std::move(library)), device_(device), info_(std::move(info)) {}
  const HidDeviceInfo& Info() const override { return info_; }

  HidResult Write(std::span<const uint8_t> report) override {
    if (report.empty()) return HidResult::Fail(HidStatus::kInvalid);
    return ResultOf(hid_write(device_.get(), report.data(), report.size()));
  }
  HidResult Read(std::span<uint8_t> buffer, uint32_t timeout_ms) override {
    // An empty buffer must not reach hidapi: a count of 0 would pass for a timeout.
    if (buffer.empty()) return HidResult::Fail(HidStatus::kInvalid);
    return ResultOf(
        hid_read_timeout(device_.get(), buffer.data(), buffer.size(), HidapiTimeout(timeout_ms)),
        HidStatus::kTimeout);
  }
  HidResult SendFeatureReport(std::span<const uint8_t> report) override {
    if (report.empty()) return HidResult::Fail(HidStatus::kInvalid);
    return ResultOf(hid_send_feature_report(device_.get(), report.data(), report.size()));
  }
  HidResult GetFeatureReport(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return HidResult::Fail(HidStatus::kInvalid);
    return ResultOf(hid_get_feature_report(device_.get(), buffer.data(), buffer.size()));
  }

 private:
  struct Closer {
    void operator()(hid_device* device) const { hid_close(device); }
  };

  const std::shared_ptr<Library> library_;  // released after the device closes
  const std::unique_ptr<hid_device, Closer> device_;
  const HidDeviceInfo info_;
};

HidapiHost::HidapiHost() : library_(std::make_shared<Library>()) {}

HidapiHost::~HidapiHost() = default;

bool HidapiHost::Available() const { return library_->available(); }

std::vector<HidDeviceInfo> HidapiHost::Enumerate(const HidMatch& match) {
  std::vector<HidDeviceInfo> out;
  if (!Available()) return out;
  // Zero ids mean any value to hid_enumerate too, so they pass through unchanged; Matches then
  // applies the usage page and usage. The unique_ptr frees the whole list on every way out.
  const std::unique_ptr<hid_device_info, EnumerationFree> list(
      hid_enumerate(match.vendor_id, match.product_id));
  for (const hid_device_info* d = list.get(); d != nullptr; d = d->next) {
    HidDeviceInfo info = InfoOf(*d);
    if (match.Matches(info)) out.push_back(std::move(info));
  }
  return out;
}

std::unique_ptr<HidDeviceHandle> HidapiHost::Open(const std::string& path) {
  if (!Available() || path.empty()) return nullptr;
  hid_device* device = hid_open_path(path.c_str());
  if (device == nullptr) return nullptr;
  // This structure belongs to the open device, so it is copied and not freed here.
  const hid_device_info* d = hid_get_device_info(device);
  HidDeviceInfo info = d != nullptr ? InfoOf(*d) : HidDeviceInfo{};
  // Set last, so that Info() carries the path that was opened even when hidapi gave no device
  // info.
  info.path = path;
  return std::make_unique<Handle>(library_, device, std::move(info));
}

}  // namespace platform::hid
