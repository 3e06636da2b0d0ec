/*
 * Opens device files by path and turns bus events into window notices. The host's callback builds
 * the notices under registrations_mutex_ and appends them to queue_ under queue_mutex_; the notice
 * thread takes them off one by one and calls the window with neither mutex held. The two mutexes
 * are never held together here, so there is no lock order between them to keep. Unregister and the
 * delivery loop meet through delivering_window_, delivering_thread_ and in_callout_, which say
 * whether a handler is running and whether it may be waited for.
 */
#include "platform/usb/device_manager.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace platform::usb {

DeviceManager::DeviceManager(std::shared_ptr<UsbHost> host) : host_(std::move(host)) {}

std::shared_ptr<DeviceManager> DeviceManager::Create(std::shared_ptr<UsbHost> host) {
  std::shared_ptr<DeviceManager> manager(new DeviceManager(std::move(host)));
  // The callback holds a weak pointer: a strong one would keep the manager alive for as long as
  // the callback is stored. An event that comes after the last owner has gone does nothing.
  std::weak_ptr<DeviceManager> weak = manager;
  manager->subscription_ = manager->host_->Subscribe([weak](const BusEvent& event) {
    if (auto self = weak.lock()) self->OnBusEvent(event);
  });
  // A raw pointer is enough, as the destructor joins this thread. A shared one would keep the
  // destructor from ever running, since only the destructor stops the loop.
  manager->notice_thread_.Start(
      [raw = manager.get()](std::stop_token stop) { raw->DeliverLoop(stop); }, "usb-notices");
  return manager;
}

DeviceManager::~DeviceManager() {
  subscription_.Reset();
  notice_thread_.RequestStop();
  // The join comes before any member is destroyed, so the loop can still use the queue and the
  // mutexes. Notices already queued are worked off first.
  notice_thread_.Join();
}

std::vector<DeviceInfo> DeviceManager::ListInterfaces(const Guid& interface_class) const {
  std::vector<DeviceInfo> members;
  for (DeviceInfo& device : host_->Enumerate()) {
    if (device.descriptor.binding != DriverBinding::kNone &&
        InterfaceClassOf(device.descriptor.binding) == interface_class) {
      members.push_back(std::move(device));
    }
  }
  return members;
}

std::string DeviceManager::DevicePathOf(const DeviceInfo& device) {
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "\\\\?\\usb#vid_%04x&pid_%04x#", device.descriptor.vendor_id,
                device.descriptor.product_id);
  std::string instance = device.instance;
  if (instance.empty()) instance = device.descriptor.serial;
  if (instance.empty()) instance = "port" + std::to_string(device.id);
  return prefix + instance + "#" + InterfaceClassOf(device.descriptor.binding).ToString();
}

namespace {

constexpr std::string_view kEzusbPrefix = "\\\\.\\Ezusb-";
constexpr std::string_view kPipeMarker = "\\PIPE_0x";

// A path split into the device it names and, for a pipe file, the pipe's
// position in the interface.
struct FilePath {
  // A view into the string given to SplitPath, valid only while that string lives; left empty for
  // an "Ezusb-" name.
  std::string_view device;
  std::optional<size_t> pipe;
  std::optional<size_t> ezusb_index;
};

std::optional<size_t> ParseNumber(std::string_view text, int base) {
  size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be one number: "12a" in base 10 stops at the "a" and is refused, as are
  // empty text and a value too large for size_t.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<FilePath> SplitPath(std::string_view path) {
  FilePath out;
  if (path.starts_with(kEzusbPrefix)) {
    out.ezusb_index = ParseNumber(path.substr(kEzusbPrefix.size()), 10);
    if (!out.ezusb_index) return std::nullopt;
    return out;
  }
  out.device = path;
  const size_t at = path.rfind(kPipeMarker);
  if (at != std::string_view::npos) {
    const std::string_view digits = path.substr(at + kPipeMarker.size());
    // Exactly two digits, so "\PIPE_0x1" and "\PIPE_0x081" fail the whole path instead of being
    // looked up as device paths.
    if (digits.size() != 2) return std::nullopt;
    out.pipe = ParseNumber(digits, 16);
    if (!out.pipe) return std::nullopt;
    out.device = path.substr(0, at);
  }
  return out;
}

// The endpoint a pipe number names: its position in descriptor order, or,
// past the last position, the address of one of the endpoints (drivers that
// name pipes after endpoint addresses, such as "PIPE_0x81").
std::optional<uint8_t> PipeEndpoint(const std::vector<EndpointDescriptor>& endpoints,
                                    size_t number) {
  // Positions win over addresses. With endpoints 0x02 and 0x86, number 1 gives 0x86 and so does
  // number 0x86, but number 0 gives 0x02; with three endpoints, number 2 is the third one even if
  // another has address 0x02.
  if (number < endpoints.size()) return endpoints[number].address;
  for (const EndpointDescriptor& endpoint : endpoints) {
    if (endpoint.address == number) return endpoint.address;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<DeviceFile> DeviceManager::OpenDeviceFile(const std::string& path) {
  const std::optional<FilePath> parts = SplitPath(path);
  if (!parts) return nullptr;
  std::optional<DeviceInfo> target;
  if (parts->ezusb_index) {
    // The index counts in the list as it is now, so the same name can mean another device once an
    // earlier one has left.
    std::vector<DeviceInfo> members = ListInterfaces(kGuidEzUsb);
    if (*parts->ezusb_index < members.size()) target = members[*parts->ezusb_index];
  } else {
    for (DeviceInfo& device : host_->Enumerate()) {
      if (device.descriptor.binding != DriverBinding::kNone &&
          DevicePathOf(device) == parts->device) {
        target = std::move(device);
        break;
      }
    }
  }
  if (!target) return nullptr;
  std::optional<uint8_t> pipe;
  if (parts->pipe) {
    // Resolved before the host is asked to open anything, so a bad pipe number never claims the
    // device.
    pipe = PipeEndpoint(target->descriptor.endpoints, *parts->pipe);
    if (!pipe) return nullptr;
  }
  // The generic and vendor drivers give one process the device; the EZ-USB
  // driver and pipe files are opened shared by design.
  const bool shared = pipe.has_value() || target->descriptor.binding == DriverBinding::kEzUsb;
  auto handle = shared ? host_->OpenShared(target->id) : host_->Open(target->id);
  if (!handle) return nullptr;
  return std::make_unique<DeviceFile>(std::move(handle), next_handle_++, path, pipe,
                                      host_->clock());
}

bool DeviceManager::Reenumerate() {
  // Both hosts see new devices on every enumeration; nothing to trigger.
  return true;
}

uint64_t DeviceManager::AddRegistration(Registration registration) {
  std::lock_guard lock(registrations_mutex_);
  // Set under the lock, replacing the caller's 0, so each registration has its own id for
  // Unregister to find.
  registration.id = next_registration_++;
  registrations_.push_back(registration);
  return registration.id;
}

NotificationRegistration DeviceManager::RegisterInterfaceNotification(WindowHandle window,
                                                                      const Guid& interface_class) {
  if (window == nullptr || !host_->AcceptNotificationRegistration(kAnyDeviceClass)) return {};
  Registration r{0, window, interface_class};
  return NotificationRegistration(weak_from_this(), AddRegistration(r));
}

NotificationRegistration DeviceManager::RegisterHandleNotification(WindowHandle window,
                                                                   const DeviceFile& file) {
  if (window == nullptr || file.handle() == kInvalidDeviceHandle ||
      !host_->AcceptNotificationRegistration(file.device().Info().id)) {
    return {};
  }
  // The empty interface class is what marks a handle registration in OnBusEvent.
  Registration r{0, window, std::nullopt, file.device().Info().id, file.handle()};
  return NotificationRegistration(weak_from_this(), AddRegistration(r));
}

void DeviceManager::Unregister(uint64_t id) {
  std::unique_lock lock(registrations_mutex_);
  const auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                  [id](const Registration& r) { return r.id == id; });
  if (found == registrations_.end()) return;
  const WindowHandle window = found->window;
  registrations_.erase(found);
  const std::thread::id self = std::this_thread::get_id();
  // Waiting releases the lock, which DeliverLoop needs to clear delivering_window_. The wait goes
  // by window, not by id: dropping one of a window's two registrations also waits for a notice
  // meant for the other.
  delivery_cv_.wait(lock, [&] {
    return delivering_window_ != window || delivering_thread_ == self || in_callout_;
  });
}

void DeviceManager::OnBusEvent(const BusEvent& event) {
  const bool arrived = event.kind == BusEventKind::kArrival;
  const uint32_t code = arrived ? kDbtDeviceArrival : kDbtDeviceRemoveComplete;
  const Guid interface_class = InterfaceClassOf(event.device.descriptor.binding);
  std::vector<Notice> notices;
  std::vector<WindowHandle> windows;
  {
    std::lock_guard lock(registrations_mutex_);
    for (const Registration& r : registrations_) {
      // Collects each window once, however many registrations it has. On removal, a window
      // registered for the class and for one handle of the device gets two
      // kDbtDeviceRemoveComplete notices, then a single kDbtDevNodesChanged.
      if (std::find(windows.begin(), windows.end(), r.window) == windows.end()) {
        windows.push_back(r.window);
      }
      if (r.interface_class && *r.interface_class == interface_class &&
          event.device.descriptor.binding != DriverBinding::kNone) {
        notices.push_back(
            {r.window,
             code,
             {kDbtDevTypDeviceInterface, interface_class, DevicePathOf(event.device)}});
      } else if (!r.interface_class && !arrived && r.device == event.device.id) {
        notices.push_back({r.window, code, {kDbtDevTypHandle, Guid{}, {}, r.handle}});
      }
    }
  }
  for (WindowHandle w : windows) notices.push_back({w, kDbtDevNodesChanged, {}});
  {
    std::lock_guard lock(queue_mutex_);
    // One insert under one lock keeps the notices of an event together in the queue.
    queue_.insert(queue_.end(), notices.begin(), notices.end());
  }
  queue_cv_.notify_all();
}

void DeviceManager::DeliverLoop(std::stop_token stop) {
  while (true) {
    Notice notice;
    {
      std::unique_lock lock(queue_mutex_);
      // After a stop request the wait still returns true while notices are left, so the loop ends
      // only with an empty queue.
      if (!queue_cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      notice = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop; otherwise WaitForNotices could see an empty queue
      // while this notice is still undelivered.
      delivering_ = true;
    }
    bool registered = false;
    {
      // Deliver only while the window is still registered; the handler runs
      // outside the lock, and unregistering waits for it (see the header).
      std::lock_guard lock(registrations_mutex_);
      registered = std::any_of(registrations_.begin(), registrations_.end(),
                               [&](const Registration& r) { return r.window == notice.window; });
      if (registered) {
        // Marked in the same locked section as the check above. With a gap between them,
        // Unregister could return just before the handler starts.
        delivering_window_ = notice.window;
        delivering_thread_ = std::this_thread::get_id();
        in_callout_ = false;
      }
    }
    if (registered) {
      notice.window->OnDeviceChange(notice.event, notice.data);
      {
        std::lock_guard lock(registrations_mutex_);
        delivering_window_ = nullptr;
        delivering_thread_ = {};
        in_callout_ = false;
      }
      delivery_cv_.notify_all();
    }
    {
      std::lock_guard lock(queue_mutex_);
      delivering_ = false;
    }
    queue_cv_.notify_all();
  }
}

DeviceManager::Callout::Callout(DeviceManager& manager) : manager_(manager) {
  {
    std::lock_guard lock(manager_.registrations_mutex_);
    // Only the thread that is running a handler may set the mark; on other threads marked_ stays
    // false and the destructor leaves the flag alone.
    if (manager_.delivering_window_ == nullptr ||
        manager_.delivering_thread_ != std::this_thread::get_id()) {
      return;
    }
    manager_.in_callout_ = true;
    marked_ = true;
  }
  // Wakes Unregister calls already waiting for this window, whose condition now holds.
  manager_.delivery_cv_.notify_all();
}

DeviceManager::Callout::~Callout() {
  if (!marked_) return;
  std::lock_guard lock(manager_.registrations_mutex_);
  manager_.in_callout_ = false;
}

void DeviceManager::WaitForNotices() {
  std::unique_lock lock(queue_mutex_);
  // Not to be called from a window's handler: delivering_ stays true until the handler returns, so
  // the wait would never end.
  queue_cv_.wait(lock, [this] { return queue_.empty() && !delivering_; });
}

}  // namespace platform::usb
