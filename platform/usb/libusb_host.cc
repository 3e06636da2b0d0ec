#include "platform/usb/libusb_host.h"

#include <libusb-1.0/libusb.h>

#include <array>

namespace platform::usb {
namespace {

constexpr uint8_t kVendorSpecificClass = 0xFF;
constexpr uint8_t kHidClass = 0x03;
constexpr int kEventPollMs = 100;

TransferStatus StatusOf(int rc) {
  switch (rc) {
    case LIBUSB_SUCCESS:
      return TransferStatus::kOk;
    case LIBUSB_ERROR_PIPE:
      return TransferStatus::kStall;
    case LIBUSB_ERROR_TIMEOUT:
      return TransferStatus::kTimeout;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return TransferStatus::kNoDevice;
    case LIBUSB_ERROR_INTERRUPTED:
      return TransferStatus::kCancelled;
    case LIBUSB_ERROR_INVALID_PARAM:
      return TransferStatus::kInvalid;
    default:
      return TransferStatus::kIoError;
  }
}

std::string ReadString(libusb_device_handle* handle, uint8_t index) {
  if (index == 0) return {};
  std::array<unsigned char, 256> text{};
  const int n = libusb_get_string_descriptor_ascii(handle, index, text.data(), text.size());
  return n > 0 ? std::string(reinterpret_cast<char*>(text.data()), static_cast<size_t>(n)) : "";
}

void ReadInterface(libusb_device* device, DeviceDescriptor* out) {
  libusb_config_descriptor* config = nullptr;
  out->binding = DriverBinding::kNone;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) return;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    if (alt.bInterfaceClass == kVendorSpecificClass) out->binding = DriverBinding::kWinUsb;
    if (alt.bInterfaceClass == kHidClass) out->binding = DriverBinding::kHid;
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[i];
      out->endpoints.push_back({ep.bEndpointAddress,
                                static_cast<EndpointType>(ep.bmAttributes & 0x03),
                                ep.wMaxPacketSize});
    }
  }
  libusb_free_config_descriptor(config);
}

}  // namespace

class LibusbHost::Handle final : public UsbDeviceHandle {
 public:
  Handle(libusb_device_handle* handle, DeviceInfo info) : handle_(handle), info_(std::move(info)) {}
  ~Handle() override {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }
  const DeviceInfo& Info() const override { return info_; }

  TransferResult Control(const SetupPacket& setup, std::span<uint8_t> data,
                         uint32_t timeout_ms) override {
    if (data.size() < setup.length) return TransferResult::Fail(TransferStatus::kInvalid);
    const int rc = libusb_control_transfer(handle_, setup.request_type, setup.request, setup.value,
                                           setup.index, data.data(), setup.length, timeout_ms);
    if (rc < 0) return TransferResult::Fail(StatusOf(rc));
    return TransferResult::Ok(static_cast<size_t>(rc));
  }

  TransferResult Bulk(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms) override {
    int done = 0;
    const int rc = libusb_bulk_transfer(handle_, endpoint, data.data(),
                                        static_cast<int>(data.size()), &done, timeout_ms);
    // A timeout may still have moved part of the data; report what arrived.
    return {StatusOf(rc), static_cast<size_t>(done)};
  }

  // Synchronous transfers cannot be cancelled from outside; each one ends at
  // its own timeout. Clearing the halt is the closest libusb offers.
  bool AbortPipe(uint8_t endpoint) override { return ResetPipe(endpoint); }
  bool ResetPipe(uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint) == 0; }

 private:
  libusb_device_handle* handle_;
  DeviceInfo info_;
};

LibusbHost::LibusbHost() : listeners_(std::make_shared<ListenerList>()) {
  if (libusb_init(&context_) != 0) context_ = nullptr;
}

LibusbHost::~LibusbHost() {
  if (context_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (hotplug_registered_) libusb_hotplug_deregister_callback(context_, hotplug_handle_);
  }
  event_thread_.RequestStop();
  event_thread_.Join();
  libusb_exit(context_);
}

DeviceId LibusbHost::IdOf(libusb_device* device) {
  return (static_cast<DeviceId>(libusb_get_bus_number(device)) << 8) |
         libusb_get_device_address(device);
}

DeviceInfo LibusbHost::Describe(libusb_device* device, bool read_strings) {
  DeviceInfo info;
  info.id = IdOf(device);
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(device, &desc) != 0) return info;
  info.descriptor.vendor_id = desc.idVendor;
  info.descriptor.product_id = desc.idProduct;
  ReadInterface(device, &info.descriptor);
  libusb_device_handle* handle = nullptr;
  // Opening a device to read its strings costs a round trip; only devices
  // the kit could drive are worth it.
  const bool wanted = read_strings && info.descriptor.binding != DriverBinding::kNone;
  if (wanted && libusb_open(device, &handle) == 0) {
    info.descriptor.serial = ReadString(handle, desc.iSerialNumber);
    info.descriptor.product = ReadString(handle, desc.iProduct);
    libusb_close(handle);
  }
  return info;
}

std::vector<DeviceInfo> LibusbHost::Enumerate() {
  std::vector<DeviceInfo> out;
  if (context_ == nullptr) return out;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context_, &list);
  for (ssize_t i = 0; i < n; ++i) out.push_back(Describe(list[i], true));
  if (list != nullptr) libusb_free_device_list(list, 1);
  return out;
}

std::unique_ptr<UsbDeviceHandle> LibusbHost::Open(DeviceId id) {
  if (context_ == nullptr) return nullptr;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context_, &list);
  std::unique_ptr<UsbDeviceHandle> result;
  for (ssize_t i = 0; i < n && !result; ++i) {
    if (IdOf(list[i]) != id) continue;
    DeviceInfo info = Describe(list[i], true);
    libusb_device_handle* handle = nullptr;
    if (libusb_open(list[i], &handle) != 0) break;
    libusb_set_auto_detach_kernel_driver(handle, 1);
    // Claiming interface 0 makes the open exclusive, as the kit expects.
    if (libusb_claim_interface(handle, 0) != 0) {
      libusb_close(handle);
      break;
    }
    result = std::make_unique<Handle>(handle, std::move(info));
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  return result;
}

int LIBUSB_CALL LibusbHost::OnHotplug(libusb_context*, libusb_device* device,
                                      libusb_hotplug_event event, void* self) {
  auto* host = static_cast<LibusbHost*>(self);
  const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
  // Strings cannot be read from inside the callback; the ids and endpoints
  // are enough to route the event.
  host->listeners_->Notify(
      {arrived ? BusEventKind::kArrival : BusEventKind::kRemoval, Describe(device, false)});
  return 0;
}

void LibusbHost::StartEventThread() {
  event_thread_.Start(
      [this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          timeval tv{0, kEventPollMs * 1000};
          libusb_handle_events_timeout_completed(context_, &tv, nullptr);
        }
      },
      "usb-hotplug");
}

Subscription LibusbHost::Subscribe(BusListener listener) {
  Subscription sub = listeners_->Add(std::move(listener));
  std::lock_guard lock(mutex_);
  if (context_ != nullptr && !hotplug_registered_ &&
      libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    const int rc = libusb_hotplug_register_callback(
        context_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &LibusbHost::OnHotplug, this, &hotplug_handle_);
    hotplug_registered_ = rc == LIBUSB_SUCCESS;
    if (hotplug_registered_) StartEventThread();
  }
  return sub;
}

}  // namespace platform::usb
