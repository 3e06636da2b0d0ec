#include "diag/quillon/exposure_table.h"

#include <algorithm>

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
  // The firmware's five settings pairs, in the order it takes them: the
  // normal-high entry lights the reference frame, the advanced entry the
  // other one.
  const auto pair = [](const ExposureEntry& e) {
    return transport::frame_pair::SensorSettingsPair{e.exposure, e.gain};
  };
  transport::frame_pair::SensorSettings settings;
  settings.reference = pair(table.normal_high);
  settings.working = pair(table.advanced);
  settings.third = pair(table.upper);
  settings.fourth = pair(table.lower);
  settings.fifth = pair(table.special);
  const auto payload = transport::frame_pair::EncodeSensorSettings(settings);
  std::copy(payload.begin(), payload.end(), out.begin());
}

}  // namespace diag::quillon
