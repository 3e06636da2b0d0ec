/*
 * Lists, opens and watches USB devices through one libusb context, with attachments_ as the shared
 * record of how each device was described. Enumerate, OpenAs and the hot-plug thread fill that
 * table, so a later look can reuse the info. OpenAs hands out handles that hold a shared
 * OpenDevice; the last one to go releases the interface and closes the device. Events pass from
 * OnHotplug through a queue to HandleHotplugEvents, which updates the table before it tells the
 * listeners. mutex_ guards the queue and the registration, open_mutex_ the opens.
 */
#include "platform/usb/libusb_host.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/usb/sysfs_drivers.h"

namespace platform::usb {
namespace {

// The longest the event thread waits in libusb before it looks at its stop request and the queue
// again, so it also bounds how long the destructor waits for an idle thread.
constexpr int kEventPollMs = 100;

// Maps the return codes of control transfers; bulk transfers report through StatusOfTransfer
// instead. A code without a case of its own becomes kIoError.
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

// Index 0 is USB's mark for a descriptor without that string. A failed read also gives an empty
// string, so callers cannot tell the two apart.
std::string ReadString(libusb_device_handle* handle, uint8_t index) {
  if (index == 0) return {};
  std::array<unsigned char, 256> text{};
  const int n = libusb_get_string_descriptor_ascii(handle, index, text.data(), text.size());
  return n > 0 ? std::string(reinterpret_cast<char*>(text.data()), static_cast<size_t>(n)) : "";
}

// Reads interface 0's endpoints; returns its class (0 when unreadable).
uint8_t ReadInterface(libusb_device* device, DeviceDescriptor* out) {
  libusb_config_descriptor* config = nullptr;
  uint8_t interface_class = 0;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) return 0;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    interface_class = alt.bInterfaceClass;
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[i];
      // The low two bits of bmAttributes hold the transfer type, so 0x02 is a bulk endpoint. The
      // address keeps its direction bit: 0x81 is endpoint 1 towards the host.
      out->endpoints.push_back({ep.bEndpointAddress,
                                static_cast<EndpointType>(ep.bmAttributes & 0x03),
                                ep.wMaxPacketSize});
    }
  }
  libusb_free_config_descriptor(config);
  return interface_class;
}

}  // namespace

// One opened libusb handle with its claim of interface 0, shared by the
// handles of a shared open. Bulk transfers run asynchronously underneath, so
// an abort of a pipe can cancel the transfers waiting on it, whichever
// handle started them.
struct LibusbHost::OpenDevice {
  OpenDevice(libusb_context* c, libusb_device_handle* h, bool ex)
      : context(c), handle(h), exclusive(ex) {}
  // Runs when the last Handle sharing this open goes. The release must come before the close, and
  // it gives the interface back to a kernel driver that was detached for the claim.
  ~OpenDevice() {
    libusb_release_interface(handle, 0);
    libusb_close(handle);
  }

  TransferResult Bulk(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms) {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) return TransferResult::Fail(TransferStatus::kIoError);
    int completed = 0;
    libusb_fill_bulk_transfer(transfer, handle, endpoint, data.data(),
                              static_cast<int>(data.size()), &OpenDevice::OnDone, &completed,
                              timeout_ms);
    {
      // Submitting and listing under one lock means Abort finds the transfer as soon as it can be
      // cancelled.
      std::lock_guard lock(mutex);
      if (libusb_submit_transfer(transfer) != 0) {
        libusb_free_transfer(transfer);
        return TransferResult::Fail(TransferStatus::kIoError);
      }
      in_flight.push_back(transfer);
    }
    while (completed == 0) {
      // The transfer, the buffer and completed stay in libusb's use until OnDone has run. A failed
      // event call therefore only asks for a cancel, and the loop goes on waiting.
      if (libusb_handle_events_completed(context, &completed) < 0 && completed == 0) {
        libusb_cancel_transfer(transfer);
      }
    }
    {
      // Unlisted before it is freed, so Abort, which holds the same lock, cannot touch a freed
      // transfer.
      std::lock_guard lock(mutex);
      std::erase(in_flight, transfer);
    }
    // A timeout or cancel may still have moved part of the data.
    const TransferResult result{StatusOfTransfer(transfer->status),
                                static_cast<size_t>(transfer->actual_length)};
    libusb_free_transfer(transfer);
    return result;
  }

  // Only asks for the cancel: each waiting Bulk call collects its own result and frees its
  // transfer. The whole address must match, so 0x81 leaves transfers on 0x01 alone. True even when
  // nothing was waiting.
  bool Abort(uint8_t endpoint) {
    std::lock_guard lock(mutex);
    for (libusb_transfer* t : in_flight) {
      if (t->endpoint == endpoint) libusb_cancel_transfer(t);
    }
    return true;
  }

  // Runs on whichever thread is handling libusb's events, perhaps not the one waiting in Bulk.
  // That wait passes the same flag to libusb, which checks it so that a completion seen by another
  // thread still ends the wait.
  static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
  }

  static TransferStatus StatusOfTransfer(libusb_transfer_status status) {
    switch (status) {
      case LIBUSB_TRANSFER_COMPLETED:
        return TransferStatus::kOk;
      case LIBUSB_TRANSFER_TIMED_OUT:
        return TransferStatus::kTimeout;
      case LIBUSB_TRANSFER_CANCELLED:
        return TransferStatus::kCancelled;
      case LIBUSB_TRANSFER_STALL:
        return TransferStatus::kStall;
      case LIBUSB_TRANSFER_NO_DEVICE:
        return TransferStatus::kNoDevice;
      default:
        return TransferStatus::kIoError;
    }
  }

  libusb_context* const context;
  libusb_device_handle* const handle;
  const bool exclusive;
  std::mutex mutex;
  std::vector<libusb_transfer*> in_flight;  // guarded by mutex
};

class LibusbHost::Handle final : public UsbDeviceHandle {
 public:
  // handle_ is read from open_, not from the moved-from parameter, so open_ must stay declared
  // before handle_.
  Handle(std::shared_ptr<OpenDevice> open, DeviceInfo info)
      : open_(std::move(open)), handle_(open_->handle), info_(std::move(info)) {}
  const DeviceInfo& Info() const override { return info_; }

  TransferResult Control(const SetupPacket& setup, std::span<uint8_t> data,
                         uint32_t timeout_ms) override {
    // libusb goes by setup.length, not by the size of the span: a length of 64 with a 10-byte
    // buffer would run past its end. A larger buffer is fine.
    if (data.size() < setup.length) return TransferResult::Fail(TransferStatus::kInvalid);
    const int rc = libusb_control_transfer(handle_, setup.request_type, setup.request, setup.value,
                                           setup.index, data.data(), setup.length, timeout_ms);
    if (rc < 0) return TransferResult::Fail(StatusOf(rc));
    return TransferResult::Ok(static_cast<size_t>(rc));
  }

  TransferResult Bulk(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms) override {
    return open_->Bulk(endpoint, data, timeout_ms);
  }

  bool AbortPipe(uint8_t endpoint) override { return open_->Abort(endpoint); }
  bool ResetPipe(uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint) == 0; }

 private:
  std::shared_ptr<OpenDevice> open_;
  libusb_device_handle* handle_;
  DeviceInfo info_;
};

LibusbHost::LibusbHost(BindingTable bindings)
    : bindings_(std::move(bindings)), listeners_(std::make_shared<ListenerList>()) {
  // A null context_ is the mark the other members test before they call libusb.
  if (libusb_init(&context_) != 0) context_ = nullptr;
}

LibusbHost::~LibusbHost() {
  if (context_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    // Deregistering comes first, so that no new events are queued while the thread winds down.
    if (hotplug_registered_) libusb_hotplug_deregister_callback(context_, hotplug_handle_);
  }
  // The thread uses context_ and the queue, so it is joined before the leftover device references
  // are dropped and the context is closed.
  event_thread_.RequestStop();
  event_thread_.Join();
  for (const HotplugEvent& e : hotplug_events_) libusb_unref_device(e.device);
  libusb_exit(context_);
}

// The bus number sits above the 8-bit device address: bus 3, address 12 gives 0x030C, or 780.
DeviceId LibusbHost::IdOf(libusb_device* device) {
  return (static_cast<DeviceId>(libusb_get_bus_number(device)) << 8) |
         libusb_get_device_address(device);
}

DeviceInfo LibusbHost::Describe(libusb_device* device, bool read_strings) const {
  DeviceInfo info;
  info.id = IdOf(device);
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(device, &desc) != 0) return info;
  info.descriptor.vendor_id = desc.idVendor;
  info.descriptor.product_id = desc.idProduct;
  // Must come before the lookup, which needs the interface class as well as the ids.
  const uint8_t interface_class = ReadInterface(device, &info.descriptor);
  info.descriptor.binding = bindings_.Lookup(desc.idVendor, desc.idProduct, interface_class);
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
  std::vector<DeviceId> listed;
  for (ssize_t i = 0; i < n; ++i) {
    const DeviceId id = IdOf(list[i]);
    listed.push_back(id);
    // A device seen before keeps the instance part it was given then.
    if (!attachments_.Find(id)) attachments_.Attach(Describe(list[i], true));
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  // Entries no longer listed are dropped, since the Find above would otherwise lend their old info
  // to the next device with the same bus and address.
  for (DeviceInfo& info : attachments_.Present()) {
    if (std::find(listed.begin(), listed.end(), info.id) != listed.end()) {
      out.push_back(std::move(info));
    } else {
      attachments_.Detach(info.id);  // left while nobody listened
    }
  }
  return out;
}

std::optional<std::vector<CompatibleDriver>> LibusbHost::CompatibleDrivers(DeviceId id) {
  if (context_ == nullptr) return std::nullopt;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context_, &list);
  std::string name;
  for (ssize_t i = 0; i < n; ++i) {
    if (IdOf(list[i]) != id) continue;
    // USB 3 allows hubs seven deep: at most seven port numbers.
    uint8_t ports[7] = {};
    // A root hub has no port numbers and gives depth 0, which still counts as found; a negative
    // depth is an error and leaves the name empty.
    const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    if (depth >= 0) {
      name = SysfsDeviceName(libusb_get_bus_number(list[i]),
                             std::span<const uint8_t>(ports, static_cast<size_t>(depth)));
    }
    break;
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  if (name.empty()) return std::nullopt;
  return KernelDriversOf(kSysfsUsbDevices, name);
}

std::unique_ptr<UsbDeviceHandle> LibusbHost::Open(DeviceId id) { return OpenAs(id, true); }

std::unique_ptr<UsbDeviceHandle> LibusbHost::OpenShared(DeviceId id) { return OpenAs(id, false); }

std::unique_ptr<UsbDeviceHandle> LibusbHost::OpenAs(DeviceId id, bool exclusive) {
  if (context_ == nullptr) return nullptr;
  // Held to the end, so two callers cannot both find the device closed and each try to claim it.
  std::lock_guard open_lock(open_mutex_);
  std::shared_ptr<OpenDevice> open;
  if (auto it = open_.find(id); it != open_.end()) open = it->second.lock();
  // Only a shared request on a shared open gets past here with a live open. An expired entry locks
  // to null and counts as closed.
  if (open && (exclusive || open->exclusive)) return nullptr;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context_, &list);
  std::unique_ptr<UsbDeviceHandle> result;
  for (ssize_t i = 0; i < n && !result; ++i) {
    if (IdOf(list[i]) != id) continue;
    std::optional<DeviceInfo> info = attachments_.Find(id);
    if (!info) info = attachments_.Attach(Describe(list[i], true));
    if (!open) {
      libusb_device_handle* handle = nullptr;
      if (libusb_open(list[i], &handle) != 0) break;
      // Must be set before the claim, which then detaches a kernel driver that holds the
      // interface.
      libusb_set_auto_detach_kernel_driver(handle, 1);
      // Claiming interface 0 makes the open exclusive, as the kit expects.
      if (libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        break;
      }
      open = std::make_shared<OpenDevice>(context_, handle, exclusive);
      // Kept as a weak pointer, so the map does not hold the device open; a stale entry is
      // overwritten by the next open.
      open_[id] = open;
    }
    result = std::make_unique<Handle>(open, std::move(*info));
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  return result;
}

int LIBUSB_CALL LibusbHost::OnHotplug(libusb_context*, libusb_device* device,
                                      libusb_hotplug_event event, void* self) {
  // Strings cannot be read from inside the callback: queue the event for
  // the event thread.
  auto* host = static_cast<LibusbHost*>(self);
  std::lock_guard lock(host->mutex_);
  // The extra reference keeps the device valid until HandleHotplugEvents, or the destructor, drops
  // it.
  host->hotplug_events_.push_back(
      {event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_ref_device(device)});
  // Zero keeps the callback registered; libusb takes 1 as a request to remove it.
  return 0;
}

void LibusbHost::HandleHotplugEvents() {
  std::vector<HotplugEvent> events;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue at once lets the device reads and the listeners run without mutex_,
    // which OnHotplug and Subscribe need.
    events.swap(hotplug_events_);
  }
  for (const HotplugEvent& e : events) {
    const DeviceId id = IdOf(e.device);
    if (e.arrived) {
      listeners_->Notify({BusEventKind::kArrival, attachments_.Attach(Describe(e.device, true))});
    } else {
      // The entry made at arrival or enumeration carries the path the
      // device was known by.
      std::optional<DeviceInfo> info = attachments_.Detach(id);
      // A device that was never recorded gets its info from a throwaway table, so nothing is left
      // in attachments_. Its strings are not tried, as it is already gone.
      if (!info) info = AttachmentTable().Attach(Describe(e.device, false));
      listeners_->Notify({BusEventKind::kRemoval, *info});
    }
    libusb_unref_device(e.device);
  }
}

// Called once at most, after the first successful registration; the thread then runs until the
// destructor stops it.
void LibusbHost::StartEventThread() {
  event_thread_.Start(
      [this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          timeval tv{0, kEventPollMs * 1000};
          libusb_handle_events_timeout_completed(context_, &tv, nullptr);
          HandleHotplugEvents();
        }
      },
      "usb-hotplug");
}

Subscription LibusbHost::Subscribe(BusListener listener) {
  // Added before the registration, so the first event already finds this listener.
  Subscription sub = listeners_->Add(std::move(listener));
  std::lock_guard lock(mutex_);
  if (context_ != nullptr && !hotplug_registered_ &&
      libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    // Without the enumerate flag, devices already present cause no callbacks. With it, OnHotplug
    // would run inside this call and block on mutex_, which is held here.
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
