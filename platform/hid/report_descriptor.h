// The little of a HID report descriptor that enumeration needs: the usage
// page and usage of the first top-level collection (what a system's HID
// driver reports for a device), and the smallest descriptor that declares
// them, for virtual devices.
//
// Report descriptors come from devices, so the reader treats them as
// untrusted: it walks the items with bounds checks and gives up on a
// truncated item.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::hid {

struct HidUsage {
  uint16_t page = 0;
  uint16_t usage = 0;
  bool operator==(const HidUsage&) const = default;
};

// The usage in force when the first collection at the top level opens;
// nothing when the descriptor opens none before it ends or breaks off.
std::optional<HidUsage> ReadTopLevelUsage(std::span<const uint8_t> descriptor);

// Usage page, usage, one application collection with one 8-bit vendor
// input and output field (report id `report_id` when it is not 0), end.
std::vector<uint8_t> MinimalReportDescriptor(HidUsage usage, uint8_t report_id);

}  // namespace platform::hid
