/*
 * Checks the values of a record against the rules of its format and returns the first rule broken.
 * Card records take a short path that looks only at the minutiae of their single view. For the
 * other formats the header comes first, then each view in record order, with its minutiae before
 * its extended areas. One ViewNumbering lives through the whole pass, so the order of the views
 * matters. When a record breaks several rules, the order of the checks decides which code the
 * caller sees.
 */
#include "platform/minutiae/internal/record_validator.h"

#include <array>

namespace platform::minutiae::internal {

namespace {

constexpr int kMaxFingerPosition = 10;
constexpr int kMaxQuality = 100;
constexpr int kQualityNotComputed = 254;  // "030" only
constexpr int kQualityFailed = 255;       // "030" only
constexpr int kMaxAnsiAngle = 179;        // 2-degree steps
constexpr int kMaxCompactAngle = 63;
// Coordinates have 14 bits; a larger y means that the two bits above them are set, hence the
// reserved-field result in the checks below.
constexpr uint16_t kMaxCoordinate = 0x3FFF;

bool IsImpression20(int t) { return t <= 3 || t == 8 || t == 9; }

bool IsImpression030(int t) {
  return t <= 3 || t == 8 || t == 10 || t == 11 || (t >= 20 && t <= 29);
}

// Serves both finger and minutia quality. 254 passes only in "030" records, and 101 to 253 fail in
// each format.
bool IsQuality(RecordFormat f, int q) {
  return q <= kMaxQuality ||
         (f == RecordFormat::kAnsi030 && (q == kQualityNotComputed || q == kQualityFailed));
}

// Views of one finger are numbered upward from 0 in record order.
class ViewNumbering {
 public:
  // The finger position indexes the array, so it must already be known to be 0..10. Gaps are
  // allowed: views 0, 2, 5 pass, while a first view of 1 or a repeated 0 fails.
  bool Accept(int finger_position, int view_number) {
    int& last = last_[finger_position];
    bool ok = last < 0 ? view_number == 0 : view_number > last;
    last = view_number;
    return ok;
  }

 private:
  // -1 marks a finger with no view so far.
  std::array<int, kMaxFingerPosition + 1> last_ = [] {
    std::array<int, kMaxFingerPosition + 1> a{};
    a.fill(-1);
    return a;
  }();
};

RecordResult ValidateMinutia(RecordFormat f, const MinutiaEntry& m, int width, int height) {
  if (m.type > kMinutiaBifurcation) return RecordResult::kBadMinutiaType;
  // Must come before the image check, which would otherwise report such a y as lying outside the
  // image.
  if (m.y > kMaxCoordinate) return RecordResult::kBadReservedField;
  if (m.x >= width || m.y >= height) return RecordResult::kMinutiaOutsideImage;
  // ISO records have no angle check here because their 256 steps use every value of the byte.
  if ((f == RecordFormat::kAnsi378 || f == RecordFormat::kAnsi030) && m.angle > kMaxAnsiAngle) {
    return RecordResult::kBadMinutiaAngle;
  }
  if (!IsQuality(f, m.quality)) return RecordResult::kBadMinutiaQuality;
  return RecordResult::kOk;
}

RecordResult ValidateView(RecordFormat f, const FingerView& v, int width, int height,
                          ViewNumbering& numbering) {
  bool is030 = f == RecordFormat::kAnsi030;
  // "030" views carry their own image size and resolution, which replace the header's values for
  // the checks that follow.
  if (is030) {
    if (v.width == 0 || v.height == 0) return RecordResult::kZeroImageSize;
    if (v.x_resolution == 0 || v.y_resolution == 0) return RecordResult::kZeroResolution;
    width = v.width;
    height = v.height;
  }
  // Has to stay ahead of Accept, which uses the position as an array index.
  if (v.finger_position > kMaxFingerPosition) return RecordResult::kBadFingerPosition;
  if (!numbering.Accept(v.finger_position, v.view_number)) return RecordResult::kBadViewNumber;
  bool impression_ok =
      is030 ? IsImpression030(v.impression_type) : IsImpression20(v.impression_type);
  if (!impression_ok) return RecordResult::kBadImpressionType;
  if (!IsQuality(f, v.finger_quality)) return RecordResult::kBadFingerQuality;
  for (const MinutiaEntry& m : v.minutiae) {
    if (RecordResult r = ValidateMinutia(f, m, width, height); r != RecordResult::kOk) return r;
  }
  return ValidateExtendedAreas(f, v, width, height);
}

RecordResult ValidateCard(RecordFormat f, const std::vector<FingerView>& views) {
  if (views.size() != 1) return RecordResult::kBadViewCount;
  bool compact = f == RecordFormat::kIsoCompactCard;
  // Cards store no image size, so the field range is the limit: 255 for compact, 16383 for normal.
  int limit = compact ? 0xFF : kMaxCoordinate;
  for (const MinutiaEntry& m : views[0].minutiae) {
    if (m.type > kMinutiaBifurcation) return RecordResult::kBadMinutiaType;
    if (!compact && m.y > kMaxCoordinate) return RecordResult::kBadReservedField;
    if (m.x > limit || m.y > limit) return RecordResult::kMinutiaOutsideImage;
    if (compact && m.angle > kMaxCompactAngle) return RecordResult::kBadMinutiaAngle;
    // Card entries have no quality byte, so a nonzero quality would be lost in writing.
    if (m.quality != 0) return RecordResult::kBadMinutiaQuality;
  }
  return RecordResult::kOk;
}

RecordResult ValidateHeader20(const RecordHeader& h) {
  if (h.width == 0 || h.height == 0) return RecordResult::kZeroImageSize;
  if (h.x_resolution == 0 || h.y_resolution == 0) return RecordResult::kZeroResolution;
  return RecordResult::kOk;
}

}  // namespace

RecordResult ValidateRecord(RecordFormat format, const RecordHeader& header,
                            const std::vector<FingerView>& views) {
  if (IsCardFormat(format)) return ValidateCard(format, views);
  // The view count is stored in one byte.
  if (views.size() > 0xFF) return RecordResult::kBadViewCount;
  if (format != RecordFormat::kAnsi030) {
    if (RecordResult r = ValidateHeader20(header); r != RecordResult::kOk) return r;
  }
  if (header.reserved != 0) return RecordResult::kBadReservedField;
  ViewNumbering numbering;
  for (const FingerView& v : views) {
    RecordResult r = ValidateView(format, v, header.width, header.height, numbering);
    if (r != RecordResult::kOk) return r;
  }
  return RecordResult::kOk;
}

}  // namespace platform::minutiae::internal
