/*
 * Turns one device-change notice into changes of the scanner table and callbacks to the owner.
 * Handle dispatches by event: an interface arrival probes the class's members and tries to append
 * one scanner, a handle removal drops the record holding that handle, and a node change compares
 * the network records with the HID devices now present. Successful additions end in
 * ReportLastAdded and removals in RemoveAndReport, so the callback runs only after the table has
 * changed.
 */
#include "scanner_api/hotplug/device_change_handler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/message_box.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/hotplug/hot_plug_rules.h"
#include "sensor/registry/built_in_models.h"
#include "transport/device_enumeration.h"

namespace scanner_api::hotplug {
namespace {

namespace usb = platform::usb;

using sensor::registry::ModelDescriptor;

// Returns -1 for ids no built-in model claims. The range check must precede the casts: 0x10000
// would otherwise narrow to 0 and be looked up as a different id.
int KindFromIds(int vendor_id, int product_id) {
  if (vendor_id < 0 || vendor_id > 0xFFFF || product_id < 0 || product_id > 0xFFFF) return -1;
  const ModelDescriptor* model = sensor::registry::BuiltInModels().FindByUsbId(
      static_cast<uint16_t>(vendor_id), static_cast<uint16_t>(product_id));
  return model != nullptr ? model->kind : -1;
}

// The network scanner: the model found among HID devices, whose arrivals and
// removals come as changes of the device nodes rather than interface notices.
const ModelDescriptor& NetworkModel() {
  // Returned by reference when no model is probed through HID, so it needs static storage.
  static const ModelDescriptor none{};
  for (const ModelDescriptor& model : sensor::registry::BuiltInModels().Entries()) {
    if (model.probe == sensor::registry::ProbeMethod::kHidProducts) return model;
  }
  return none;
}

}  // namespace

// Keeps references to the process and manager, so both must outlive the handler.
DeviceChangeHandler::DeviceChangeHandler(ScannerApiProcess& process,
                                         const usb::DeviceManager& manager,
                                         ScannerChangeNotify notify)
    : process_(process), manager_(manager), notify_(std::move(notify)) {}

int DeviceChangeHandler::Handle(uint32_t event, const usb::DeviceBroadcast& data) {
  // Before initialisation the notice is declined at once, without the delay.
  if (!process_.initialised()) return 0;
  process_.clock().SleepMs(kNoticeDelayMs);
  switch (event) {
    case usb::kDbtDeviceArrival:
      return OnArrival(data);
    case usb::kDbtDeviceRemoveComplete:
      return OnRemoval(data);
    case kDbtCustomEvent:
      return 1;
    case usb::kDbtDevNodesChanged:
      return OnNodesChanged();
    default:
      return 0;
  }
}

int DeviceChangeHandler::OnArrival(const usb::DeviceBroadcast& data) {
  if (data.device_type != usb::kDbtDevTypDeviceInterface) return 0;
  for (const usb::Guid& watched : kWatchedClasses) {
    if (watched == data.class_guid) AddArrivedScanner(watched);
  }
  return 1;
}

// Members are tried in index order until one is added. A failed attempt does not end the loop, so
// the result tested afterwards is that of the last attempt; with no attempt it stays QVS_ERROR and
// nothing is shown or reported.
void DeviceChangeHandler::AddArrivedScanner(const usb::Guid& interface_class) {
  const int members = transport::CountDeviceInterfaces(interface_class, manager_);
  int result = QVS_ERROR;
  for (int i = 0; i < members; ++i) {
    // Fresh buffers and zeroed ids on each pass keep one member's values from carrying over to the
    // next, since the query's result is ignored.
    char name[transport::kFriendlyNameChars] = {};
    char path[transport::kDevicePathChars] = {};
    int vendor_id = 0;
    int product_id = 0;
    (void)transport::GetDeviceInterfaceInfo(interface_class, i, name, path, &vendor_id, &product_id,
                                            manager_);
    const int kind = KindFromIds(vendor_id, product_id);
    // A scanner already in the table keeps its record; the arrival is
    // another device's.
    if (kind != -1 && PathInTable(path)) continue;
    if (!HasScannerKeyword(name)) continue;
    // The wait comes before CreateSensor, and only for members that passed both filters, so
    // skipped devices cost no delay.
    process_.clock().SleepMs(SettleDelayMs(kind));
    result =
        kind == -1 ? QVS_ERROR : process_.AddScannerEntry(kind, process_.CreateSensor(i, kind));
    if (result == QVS_OK) break;
  }
  if (result == QVS_OK) {
    ReportLastAdded();
  } else if (result == QVS_ERR_DEVICE_NUMBER_EXCEED) {
    platform::ShowMessageBox("", kDeviceNumberExceeded);
  }
}

int DeviceChangeHandler::OnRemoval(const usb::DeviceBroadcast& data) {
  if (data.device_type != usb::kDbtDevTypHandle || data.handle == usb::kInvalidDeviceHandle) {
    return 1;
  }
  ScannerTable& table = process_.table();
  for (int index = 0; index < table.count(); ++index) {
    const RecordRef record = table.RecordAt(index);
    if (record && record->sensor && record->sensor->GetDeviceHandle() == data.handle) {
      // Removal closes the gap and shifts later records, so the loop must not go on with this
      // index.
      RemoveAndReport(index);
      break;
    }
  }
  return 1;
}

int DeviceChangeHandler::OnNodesChanged() {
  // Additions run before removals, each against the table as it stands at that moment.
  AddNewNetworkScanner(PresentNetworkPaths());
  RemoveMissingNetworkScanners();
  return 0;
}

// Adds at most one scanner per call. The position in `present` doubles as the device index given
// to CreateSensor, so the list must keep the order of PresentNetworkPaths. A full table ends the
// search; other failures move on to the next path.
void DeviceChangeHandler::AddNewNetworkScanner(const std::vector<std::string>& present) {
  for (int i = 0; i < static_cast<int>(present.size()); ++i) {
    if (PathInTable(present[static_cast<size_t>(i)])) continue;
    const int kind = NetworkModel().kind;
    const int result = process_.AddScannerEntry(kind, process_.CreateSensor(i, kind));
    if (result == QVS_OK) {
      ReportLastAdded();
      return;
    }
    if (result == QVS_ERR_DEVICE_NUMBER_EXCEED) {
      platform::ShowMessageBox("", kDeviceNumberExceeded);
      return;
    }
  }
}

void DeviceChangeHandler::RemoveMissingNetworkScanners() {
  ScannerTable& table = process_.table();
  // Walks backwards because a removal shifts later records down: with three records, removing
  // index 1 moves index 2 to 1, which has already been checked.
  for (int index = table.count() - 1; index >= 0; --index) {
    const RecordRef record = table.RecordAt(index);
    if (!record || !record->sensor || record->sensor->IsNetworkDevice() == 0) continue;
    const char* path = record->sensor->GetDevicePath();
    if (!NetworkPathPresent(path != nullptr ? path : "")) RemoveAndReport(index);
  }
}

std::vector<std::string> DeviceChangeHandler::PresentNetworkPaths() const {
  const std::vector<usb::DeviceInfo> hid = manager_.ListInterfaces(usb::kGuidHid);
  std::vector<std::string> paths;
  // Ids form the outer loop, so paths are grouped by id: for ids A, B and HID devices B1, A1, B2
  // the result is A1, B1, B2, and B1 has index 1.
  for (const sensor::registry::ModelUsbId& id : NetworkModel().usb_ids) {
    for (const usb::DeviceInfo& device : hid) {
      if (device.descriptor.vendor_id == id.vendor_id &&
          device.descriptor.product_id == id.product_id) {
        paths.push_back(usb::DeviceManager::DevicePathOf(device));
      }
    }
  }
  return paths;
}

bool DeviceChangeHandler::NetworkPathPresent(const std::string& path) const {
  const std::vector<sensor::registry::ModelUsbId>& ids = NetworkModel().usb_ids;
  return std::any_of(ids.begin(), ids.end(), [&](const sensor::registry::ModelUsbId& id) {
    return transport::FindHidDeviceByPath(id.vendor_id, id.product_id, path, manager_) != 0;
  });
}

bool DeviceChangeHandler::PathInTable(const std::string& path) const {
  const ScannerTable& table = process_.table();
  for (int index = 0; index < table.count(); ++index) {
    const RecordRef record = table.RecordAt(index);
    if (!record || !record->sensor) continue;
    const char* own = record->sensor->GetDevicePath();
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    if (own != nullptr && path == own) return true;
  }
  return false;
}

void DeviceChangeHandler::RemoveAndReport(int index) {
  const RecordRef record = process_.table().RecordAt(index);
  if (!record) return;
  // The record may be freed by the removal; the caller is told its ID.
  const std::string id(record->id.data(), strnlen(record->id.data(), record->id.size()));
  process_.RemoveScannerEntry(index);
  // Compacting before the callback lets the callee see a table without the gap.
  process_.CompactScannerTable();
  if (notify_) notify_(id.c_str(), 0);
}

void DeviceChangeHandler::ReportLastAdded() {
  if (!notify_) return;
  std::string id;
  {
    // The record is let go before the caller's callback: a callback that
    // waits for QVS_Update or QVS_Uninit must not keep its device open.
    const ScannerTable& table = process_.table();
    // Relies on AddScannerEntry having just appended, so the newest record is the last one.
    const RecordRef last = table.RecordAt(table.count() - 1);
    if (!last) return;
    id.assign(last->id.data(), strnlen(last->id.data(), last->id.size()));
  }
  notify_(id.c_str(), 1);
}

}  // namespace scanner_api::hotplug
