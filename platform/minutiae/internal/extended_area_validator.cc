// Rules of the extended-data areas whose layout the standards define; areas
// of vendor types are opaque and pass as long as their lengths hold.
#include "platform/minutiae/byte_reader.h"
#include "platform/minutiae/internal/record_validator.h"

namespace platform::minutiae::internal {

namespace {

constexpr uint16_t kReservedAreaType = 0x0000;
constexpr int kMaxRidgeCountMethod = 2;
constexpr int kMaxExtendedAnsiAngle = 179;
constexpr uint16_t kCoordinateMask = 0x3FFF;

// Method byte, then (centre index, neighbour index, count) triples. Indexes
// may run from 0 or 1, so both 0 and the minutia count are accepted.
RecordResult ValidateRidgeCounts(const ExtendedArea& area, size_t minutia_count) {
  if (area.data.empty() || (area.data.size() - 1) % 3 != 0) return RecordResult::kBadRidgeCounts;
  if (area.data[0] > kMaxRidgeCountMethod) return RecordResult::kBadRidgeCounts;
  for (size_t i = 1; i < area.data.size(); i += 3) {
    if (area.data[i] > minutia_count || area.data[i + 1] > minutia_count) {
      return RecordResult::kBadRidgeCounts;
    }
  }
  return RecordResult::kOk;
}

struct PointRules {
  bool iso;  // ISO keeps the point type in the x word and uses 360/256 angles
  int width;
  int height;
};

// One group of singular points (cores with 1 angle, deltas with 3).
bool ValidatePointGroup(ByteReader& r, const PointRules& rules, int angles) {
  uint8_t head = r.U8();
  int group_type = head >> 6;
  int count = rules.iso ? head & 0x3F : head & 0x0F;
  if (!rules.iso && ((head & 0x30) != 0 || group_type > 1)) return false;
  for (int i = 0; i < count; ++i) {
    uint16_t xw = r.U16();
    uint16_t yw = r.U16();
    int type = rules.iso ? xw >> 14 : group_type;
    if (type > 1 || (!rules.iso && (xw & ~kCoordinateMask) != 0)) return false;
    if ((yw & ~kCoordinateMask) != 0) return false;
    if ((xw & kCoordinateMask) >= rules.width || yw >= rules.height) return false;
    for (int a = 0; type == 1 && a < angles; ++a) {
      if (r.U8() > kMaxExtendedAnsiAngle && !rules.iso) return false;
    }
  }
  return r.ok();
}

RecordResult ValidateCoresDeltas(const ExtendedArea& area, const PointRules& rules) {
  ByteReader r(area.data);
  bool ok = ValidatePointGroup(r, rules, 1) && ValidatePointGroup(r, rules, 3) && r.at_end();
  return ok ? RecordResult::kOk : RecordResult::kBadCoreDelta;
}

// Zone width and height in pixels, bits per zone 1..8, then one value per
// zone packed from the top bit, the last byte padded.
RecordResult ValidateZonalQuality(const ExtendedArea& area, int width, int height) {
  ByteReader r(area.data);
  int zone_width = r.U8();
  int zone_height = r.U8();
  int bits = r.U8();
  if (!r.ok() || zone_width == 0 || zone_height == 0 || bits < 1 || bits > 8) {
    return RecordResult::kBadZonalQuality;
  }
  size_t zones = size_t((width + zone_width - 1) / zone_width) *
                 size_t((height + zone_height - 1) / zone_height);
  size_t bytes = (zones * bits + 7) / 8;
  return r.remaining() == bytes ? RecordResult::kOk : RecordResult::kBadZonalQuality;
}

}  // namespace

RecordResult ValidateExtendedAreas(RecordFormat format, const FingerView& view, int width,
                                   int height) {
  PointRules rules{format == RecordFormat::kIso19794, width, height};
  for (const ExtendedArea& area : view.areas) {
    RecordResult r = RecordResult::kOk;
    if (area.type == kReservedAreaType) {
      r = RecordResult::kBadExtendedData;
    } else if (area.type == kAreaRidgeCounts) {
      r = ValidateRidgeCounts(area, view.minutiae.size());
    } else if (area.type == kAreaCoresDeltas) {
      r = ValidateCoresDeltas(area, rules);
    } else if (area.type == kAreaZonalQuality && rules.iso) {
      r = ValidateZonalQuality(area, width, height);
    }
    if (r != RecordResult::kOk) return r;
  }
  return RecordResult::kOk;
}

}  // namespace platform::minutiae::internal
