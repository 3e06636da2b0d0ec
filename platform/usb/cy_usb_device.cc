/*
 * Opens a class member through the manager and builds endpoints that refer to the open file's
 * device. Open starts with Close, so one file is open at a time, and endpoint pointers handed out
 * last only until the next Close or Open.
 */
#include "platform/usb/cy_usb_device.h"

#include <algorithm>

namespace platform::usb {

CCyUSBDevice::CCyUSBDevice(std::shared_ptr<DeviceManager> manager, WindowHandle window,
                           const Guid& interface_class, bool open_on_create)
    : manager_(std::move(manager)), window_(window), interface_class_(interface_class) {
  class_notices_ = manager_->RegisterInterfaceNotification(window_, interface_class_);
  if (open_on_create) Open(0);
}

CCyUSBDevice::~CCyUSBDevice() { Close(); }

uint8_t CCyUSBDevice::DeviceCount() const {
  const size_t n = manager_->ListInterfaces(interface_class_).size();
  // Capped before the cast, as 256 would wrap to 0.
  return static_cast<uint8_t>(std::min<size_t>(n, 255));
}

bool CCyUSBDevice::Open(uint8_t index) {
  Close();
  std::vector<DeviceInfo> members = manager_->ListInterfaces(interface_class_);
  // A bad index still leaves the previous device closed.
  if (index >= members.size()) return false;
  const DeviceInfo& member = members[index];
  file_ = manager_->OpenDeviceFile(DeviceManager::DevicePathOf(member));
  if (!file_) return false;
  info_ = member;
  path_ = file_->path();
  friendly_name_ = member.descriptor.product;
  auto control = std::make_unique<CCyControlEndPoint>(file_->device());
  control_ = control.get();
  endpoints_.push_back(std::move(control));
  for (const EndpointDescriptor& ep : member.descriptor.endpoints) {
    endpoints_.push_back(std::make_unique<CCyUSBEndPoint>(file_->device(), ep, file_->clock()));
  }
  handle_notices_ = manager_->RegisterHandleNotification(window_, *file_);
  return true;
}

// Endpoints hold references into the file, so they go before it. path_ and friendly_name_ keep
// their last values.
void CCyUSBDevice::Close() {
  handle_notices_.Reset();
  control_ = nullptr;
  endpoints_.clear();
  file_.reset();
}

CCyUSBEndPoint* CCyUSBDevice::EndPoints(int i) const {
  if (i < 0 || i >= EndPointCount()) return nullptr;
  return endpoints_[static_cast<size_t>(i)].get();
}

}  // namespace platform::usb
