#include "diag/quillon/exposure_table.h"

namespace diag::quillon {
namespace {

// The entries in record order.
template <typename Table>
auto Entries(Table& t) {
  return std::array{&t.normal, &t.advanced, &t.upper, &t.lower, &t.special, &t.normal_high};
}

}  // namespace

std::array<uint8_t, ExposureTable::kBytes> ExposureTable::ToBytes() const {
  std::array<uint8_t, kBytes> out{};
  size_t k = 0;
  for (const ExposureEntry* e : Entries(*this)) {
    out[k] = static_cast<uint8_t>(e->exposure);
    out[k + 1] = static_cast<uint8_t>(e->exposure >> 8);
    out[k + 2] = e->gain;
    out[k + 3] = e->reserved;
    k += 4;
  }
  return out;
}

ExposureTable ExposureTable::FromBytes(std::span<const uint8_t, kBytes> bytes) {
  ExposureTable t;
  size_t k = 0;
  for (ExposureEntry* e : Entries(t)) {
    e->exposure = static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8));
    e->gain = bytes[k + 2];
    e->reserved = bytes[k + 3];
    k += 4;
  }
  return t;
}

void PackSensorSettings(const ExposureTable& table, std::span<uint8_t, kSensorSettingsBytes> out) {
  const ExposureEntry* sent[] = {&table.normal_high, &table.advanced, &table.upper, &table.lower,
                                 &table.special};
  size_t k = 0;
  for (const ExposureEntry* e : sent) {
    out[k] = static_cast<uint8_t>(e->exposure >> 8);
    out[k + 1] = static_cast<uint8_t>(e->exposure);
    out[k + 2] = e->gain;
    k += 3;
  }
}

}  // namespace diag::quillon
