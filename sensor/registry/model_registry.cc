/*
 * Holds the model descriptors in registration order and answers lookups by scanning them in turn.
 * Add admits a descriptor only after Conflicts has run the Find methods against what is already
 * stored, so a kind, name or USB id leads to at most one model. The pointers the lookups return
 * point into entries_, so a later Add that reallocates the vector leaves them dangling.
 */
#include "sensor/registry/model_registry.h"

#include <algorithm>
#include <utility>

#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/process_usb_host.h"

namespace sensor::registry {

std::shared_ptr<platform::usb::DeviceManager> ModelOpenOptions::ManagerOrProcess() const {
  return manager ? manager : platform::usb::ProcessDeviceManager();
}

platform::Clock& ModelOpenOptions::ClockOrSystem() const {
  return clock != nullptr ? *clock : platform::SystemClock();
}

std::vector<ModelUsbId> KitUsbIdsOf(int kind) {
  std::vector<ModelUsbId> ids;
  for (const platform::usb::KitUsbDevice& d : platform::usb::kKitUsbDevices) {
    if (d.kind == kind) ids.push_back({d.vendor_id, d.product_id, d.binding});
  }
  return ids;
}

bool ModelRegistry::Conflicts(const ModelDescriptor& descriptor) const {
  if (FindByKind(descriptor.kind) != nullptr || FindByName(descriptor.name) != nullptr) {
    return true;
  }
  // Code 0, the descriptor's default, counts as unset: several models may share it, and
  // FindByTypeCode(0) then returns the first one added.
  if (descriptor.type_code != 0 && FindByTypeCode(descriptor.type_code) != nullptr) return true;
  return std::any_of(
      descriptor.usb_ids.begin(), descriptor.usb_ids.end(),
      [this](const ModelUsbId& id) { return FindByUsbId(id.vendor_id, id.product_id) != nullptr; });
}

bool ModelRegistry::Add(ModelDescriptor descriptor) {
  if (descriptor.name.empty() || !descriptor.factory || Conflicts(descriptor)) return false;
  entries_.push_back(std::move(descriptor));
  return true;
}

const ModelDescriptor* ModelRegistry::FindByKind(int kind) const {
  for (const ModelDescriptor& d : entries_) {
    if (d.kind == kind) return &d;
  }
  return nullptr;
}

const ModelDescriptor* ModelRegistry::FindByTypeCode(int type_code) const {
  for (const ModelDescriptor& d : entries_) {
    if (d.type_code == type_code) return &d;
  }
  return nullptr;
}

const ModelDescriptor* ModelRegistry::FindByName(std::string_view name) const {
  for (const ModelDescriptor& d : entries_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

const ModelDescriptor* ModelRegistry::FindByUsbId(uint16_t vendor_id, uint16_t product_id) const {
  for (const ModelDescriptor& d : entries_) {
    for (const ModelUsbId& id : d.usb_ids) {
      if (id.vendor_id == vendor_id && id.product_id == product_id) return &d;
    }
  }
  return nullptr;
}

std::vector<int> ModelRegistry::ProbeOrder() const {
  std::vector<const ModelDescriptor*> probed;
  for (const ModelDescriptor& d : entries_) {
    // Adapter library models get no place in the result at all, whatever their rank.
    if (d.probe != ProbeMethod::kAdapterLibrary) probed.push_back(&d);
  }
  // Equal ranks keep their registration order because the sort is stable; kinds 41 (rank 9) and 42
  // (rank 1) come out as 42, 41.
  std::stable_sort(probed.begin(), probed.end(),
                   [](const auto* a, const auto* b) { return a->probe_rank < b->probe_rank; });
  std::vector<int> kinds;
  kinds.reserve(probed.size());
  for (const ModelDescriptor* d : probed) kinds.push_back(d->kind);
  return kinds;
}

}  // namespace sensor::registry
