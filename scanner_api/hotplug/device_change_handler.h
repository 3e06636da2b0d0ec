// DeviceChangeHandler: what the hot-plug window does with one device-change
// notice. An interface arrival of a watched class opens the first new
// scanner among the class's present members and appends it; the removal of
// an open device handle removes the scanner holding it; a "device nodes
// changed" notice brings the network scanners (HID devices, which have no
// handle the window could watch) in line with the present HID devices.
// Every change is reported through `notify`.
//
// Network scanners: a present network scanner is added only when no record
// holds its own path. (Looking for any record with any present network path
// instead would add no second network scanner once one is in the table.)
//
// Thread-safety: runs on the hot-plug thread, one notice at a time; the
// table changes follow the scanner API's rules for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/usb/device_manager.h"
#include "platform/usb/win_types.h"
#include "scanner_api/core/scanner_api_process.h"

namespace scanner_api::hotplug {

// The device-interface classes whose arrivals are watched, in the order an
// arrival is matched against them.
inline constexpr platform::usb::Guid kWatchedClasses[] = {
    platform::usb::kGuidCyUsb, platform::usb::kGuidWinUsbScanners, platform::usb::kGuidHid};

// Every notice that finds the kit initialised waits this long first, so a
// device that just changed has finished its own enumeration.
inline constexpr uint32_t kNoticeDelayMs = 100;
inline constexpr uint32_t kDbtCustomEvent = 0x8009;
inline constexpr const char* kDeviceNumberExceeded = "Device number is exceeded.";

using ScannerChangeNotify = std::function<void(const char* id, int attached)>;

class DeviceChangeHandler {
 public:
  DeviceChangeHandler(ScannerApiProcess& process, const platform::usb::DeviceManager& manager,
                      ScannerChangeNotify notify);

  // Non-zero when the notice was handled (the window answers TRUE).
  int Handle(uint32_t event, const platform::usb::DeviceBroadcast& data);

 private:
  int OnArrival(const platform::usb::DeviceBroadcast& data);
  void AddArrivedScanner(const platform::usb::Guid& interface_class);
  int OnRemoval(const platform::usb::DeviceBroadcast& data);
  int OnNodesChanged();
  void AddNewNetworkScanner(const std::vector<std::string>& present);
  void RemoveMissingNetworkScanners();

  // The paths of the present network scanners, in the order the network
  // model counts them (all of the first product id, then the second).
  std::vector<std::string> PresentNetworkPaths() const;
  bool NetworkPathPresent(const std::string& path) const;
  bool PathInTable(const std::string& path) const;
  // Removes the scanner at `index`, closes the gap and reports it.
  void RemoveAndReport(int index);
  void ReportLastAdded();

  ScannerApiProcess& process_;
  const platform::usb::DeviceManager& manager_;
  ScannerChangeNotify notify_;
};

}  // namespace scanner_api::hotplug
