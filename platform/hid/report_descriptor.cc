#include "platform/hid/report_descriptor.h"

namespace platform::hid {
namespace {

// Item prefixes: bits 0-1 size code, 2-3 type, 4-7 tag.
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTypeLocal = 2;
constexpr uint8_t kTagUsagePage = 0x0;  // global
constexpr uint8_t kTagUsage = 0x0;      // local
constexpr uint8_t kTagCollection = 0xA;

struct Item {
  uint8_t type = 0;
  uint8_t tag = 0;
  size_t size = 0;
  uint32_t value = 0;  // little-endian data of a short item
};

// Reads the item at `*pos` and moves past it; false when it breaks off.
bool NextItem(std::span<const uint8_t> d, size_t* pos, Item* item) {
  const uint8_t prefix = d[*pos];
  if (prefix == kLongItemPrefix) {
    // Long items carry no usage; skip them by their stated size.
    if (d.size() - *pos < 3) return false;
    const size_t size = d[*pos + 1];
    if (d.size() - *pos - 3 < size) return false;
    *pos += 3 + size;
    *item = Item{0xFF, 0xFF, size, 0};
    return true;
  }
  static constexpr size_t kSizes[] = {0, 1, 2, 4};
  item->size = kSizes[prefix & 0x03];
  item->type = (prefix >> 2) & 0x03;
  item->tag = prefix >> 4;
  if (d.size() - *pos - 1 < item->size) return false;
  item->value = 0;
  for (size_t i = 0; i < item->size; ++i) item->value |= uint32_t{d[*pos + 1 + i]} << (8 * i);
  *pos += 1 + item->size;
  return true;
}

}  // namespace

std::optional<HidUsage> ReadTopLevelUsage(std::span<const uint8_t> descriptor) {
  uint16_t page = 0;
  // The first local usage since the last main item.
  uint32_t usage = 0;
  bool have_usage = false;
  size_t pos = 0;
  Item item;
  while (pos < descriptor.size() && NextItem(descriptor, &pos, &item)) {
    if (item.type == kTypeGlobal && item.tag == kTagUsagePage) {
      page = static_cast<uint16_t>(item.value);
    } else if (item.type == kTypeLocal && item.tag == kTagUsage) {
      if (!have_usage) usage = item.size == 4 ? item.value : item.value & 0xFFFF;
      have_usage = true;
    } else if (item.type == kTypeMain) {
      if (item.tag == kTagCollection) {
        // A four-byte usage names its own page in the high half.
        const uint16_t in_page = static_cast<uint16_t>(usage >> 16);
        return HidUsage{in_page != 0 ? in_page : page, static_cast<uint16_t>(usage & 0xFFFF)};
      }
      usage = 0;  // local items end with every main item
      have_usage = false;
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> MinimalReportDescriptor(HidUsage usage, uint8_t report_id) {
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  std::vector<uint8_t> d;
  d.insert(d.end(), {0x06, lo(usage.page), hi(usage.page)});    // usage page
  d.insert(d.end(), {0x0A, lo(usage.usage), hi(usage.usage)});  // usage
  d.insert(d.end(), {0xA1, 0x01});                              // collection (application)
  if (report_id != 0) d.insert(d.end(), {0x85, report_id});     // report id
  d.insert(d.end(), {0x15, 0x00});                              // logical minimum 0
  d.insert(d.end(), {0x26, 0xFF, 0x00});                        // logical maximum 255
  d.insert(d.end(), {0x75, 0x08, 0x95, 0x40});                  // 64 fields of 8 bits
  d.insert(d.end(), {0x09, 0x01, 0x81, 0x02});                  // usage 1, input
  d.insert(d.end(), {0x09, 0x01, 0x91, 0x02});                  // usage 1, output
  d.push_back(0xC0);                                            // end collection
  return d;
}

}  // namespace platform::hid
