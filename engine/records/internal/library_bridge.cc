/*
 * Translates between the record library's stored units and the neutral record in degrees and dots
 * per inch. Reading converts each library view, then gives it a size and resolution from the
 * record header or, for the 030 format, from the view itself. Writing picks a target resolution
 * per view, scales the minutiae to it and drops those outside the target's bounds. TemplateKind
 * and the library's format are cast into each other, so their numeric values have to agree.
 */
#include "engine/records/internal/library_bridge.h"

#include <algorithm>
#include <cmath>

#include "engine/records/internal/record_units.h"
#include "engine/records/standard_records.h"

namespace engine::internal {

namespace pm = platform::minutiae;

namespace {

constexpr int kMaxRecordSide = 2048;
constexpr int kDefaultSide = 512;
constexpr size_t kMaxViewMinutiae = 255;

// A side of 0 counts as not given and becomes 512; a side of 3000 is cut to 2048.
int LimitSide(int side) { return side == 0 ? kDefaultSide : std::min(side, kMaxRecordSide); }

// Degrees per stored angle step.
double DegreesPerStep(pm::RecordFormat f) {
  switch (f) {
    case pm::RecordFormat::kAnsi378:
    case pm::RecordFormat::kAnsi030:
      return 2.0;
    // 64 steps a turn make 5.625 degrees each, so step 16 reads as 90 degrees.
    case pm::RecordFormat::kIsoCompactCard:
      return 360.0 / 64.0;
    default:
      return 360.0 / 256.0;
  }
}

uint8_t AngleToSteps(pm::RecordFormat f, float degrees) {
  // The two-degree formats truncate and clamp where the others round and wrap: 91 degrees gives
  // 45, and 360 gives 179 rather than 0.
  if (f == pm::RecordFormat::kAnsi378 || f == pm::RecordFormat::kAnsi030) {
    return static_cast<uint8_t>(std::clamp(static_cast<int>(degrees / 2), 0, 179));
  }
  const int steps = f == pm::RecordFormat::kIsoCompactCard ? 64 : 256;
  // A full turn wraps to 0 rather than overflowing the field.
  return static_cast<uint8_t>(std::max(RoundHalfAway(degrees * steps / 360.0), 0) % steps);
}

int TypeFromLibrary(uint8_t t) { return t == 1 ? 1 : t == 2 ? 2 : 0; }

uint8_t TypeToLibrary(int t) { return t == 1 ? 1 : t == 2 ? 2 : 0; }

RecordFingerView ViewFromLibrary(pm::RecordFormat f, const pm::FingerView& lv) {
  RecordFingerView v;
  v.fingerPosition = lv.finger_position;
  v.viewNumber = lv.view_number;
  v.impressionType = lv.impression_type;
  v.fingerQuality = lv.finger_quality;
  for (const pm::MinutiaEntry& e : lv.minutiae) {
    // Only the low 14 bits of y are taken as the coordinate.
    v.minutiae.push_back({static_cast<float>(e.x), static_cast<float>(e.y & 0x3FFF),
                          static_cast<float>(e.angle * DegreesPerStep(f)),
                          static_cast<float>(e.quality), TypeFromLibrary(e.type)});
  }
  for (const pm::ExtendedArea& a : lv.areas) {
    // An empty area has no first byte to read and is passed over. If several key areas carry data,
    // the last one wins.
    if (a.type == kKeyByteAreaType && !a.data.empty()) v.extension = ViewExtension{a.data[0], {}};
  }
  return v;
}

bool IsCardKind(TemplateKind k) {
  return k == TemplateKind::kIsoNormalCard || k == TemplateKind::kIsoCompactCard;
}

// How a view's coordinates become stored ones: card units are scaled from
// the view's resolution to the card's; pixel targets take the record's
// resolution, or 500 dpi for card sources, whose units are no pixels.
struct Scale {
  double x, y;
};

Scale StoredScale(pm::RecordFormat f, const RecordFingerView& v, int target_x_dpi,
                  int target_y_dpi) {
  const int card_dpi = pm::CardUnitsPerCm(f) * 254 / 100;
  // From a 500 dpi view to a 254 dpi card the factor is 0.508, so x = 300 is stored as 152. Both
  // view resolutions must be positive here; ViewToLibrary returns early otherwise.
  if (card_dpi != 0) return {double(card_dpi) / v.xResolution, double(card_dpi) / v.yResolution};
  return {double(target_x_dpi) / v.xResolution, double(target_y_dpi) / v.yResolution};
}

int StoredCoordinate(pm::RecordFormat f, float value, double scale) {
  // Cards round; pixel records truncate (exact when the resolutions agree).
  const double v = value * scale;
  // The small addend keeps a product such as 99.9999999 from being truncated to 99.
  return pm::IsCardFormat(f) ? RoundHalfAway(v) : static_cast<int>(v + 1e-6);
}

struct Limits {
  int width, height;  // exclusive bounds of a stored coordinate
};

Limits TargetLimits(pm::RecordFormat f, const pm::RecordHeader& h, const pm::FingerView& lv) {
  // At 500 dpi, pixel 502 still scales to 255, while 503 rounds to 256 and is dropped.
  if (f == pm::RecordFormat::kIsoCompactCard) return {256, 256};
  if (f == pm::RecordFormat::kIsoNormalCard) return {0x4000, 0x4000};
  if (f == pm::RecordFormat::kAnsi030) return {lv.width, lv.height};
  // These formats are bounded by the header, so a header that has to grow must do so before this
  // is called.
  return {h.width, h.height};
}

uint16_t Field16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF)); }

struct Target {
  int x_dpi, y_dpi;  // resolution of stored pixel coordinates
  bool card_source;  // the record's size is a default: grow it to the minutiae
};

// The largest stored coordinate + 1 of the view, for card sources' image size.
std::pair<int, int> Extent(pm::RecordFormat f, const RecordFingerView& v, Scale s) {
  int w = 0, h = 0;
  for (const RecordMinutia& m : v.minutiae) {
    w = std::max(w, StoredCoordinate(f, m.x, s.x) + 1);
    h = std::max(h, StoredCoordinate(f, m.y, s.y) + 1);
  }
  return {w, h};
}

pm::FingerView ViewToLibrary(pm::RecordFormat f, pm::RecordHeader& h, const RecordFingerView& v,
                             const Target& t) {
  pm::FingerView lv;
  lv.finger_position = static_cast<uint8_t>(std::clamp(v.fingerPosition, 0, 10));
  lv.view_number = static_cast<uint8_t>(std::clamp(v.viewNumber, 0, 15));
  // Scaling divides by these resolutions. Such a view keeps its finger position and view number
  // but carries no minutiae.
  if (v.xResolution <= 0 || v.yResolution <= 0) return lv;
  const Scale scale = StoredScale(f, v, t.x_dpi, t.y_dpi);
  const auto [extent_w, extent_h] = Extent(f, v, scale);
  // A card source has only a default size such as 512; a minutia stored at x = 600 widens the view
  // to 601.
  lv.width = Field16(t.card_source ? std::max(v.width, extent_w) : v.width);
  lv.height = Field16(t.card_source ? std::max(v.height, extent_h) : v.height);
  lv.x_resolution = Field16(DpiToPixelsPerCm(t.x_dpi));
  lv.y_resolution = Field16(DpiToPixelsPerCm(t.y_dpi));
  // The header is shared by the views, so it only grows: taking the maximum keeps room for views
  // already converted. The limits below are read from it afterwards.
  if (t.card_source && !pm::IsCardFormat(f) && f != pm::RecordFormat::kAnsi030) {
    h.width = std::max(h.width, Field16(extent_w));
    h.height = std::max(h.height, Field16(extent_h));
  }
  const Limits limits = TargetLimits(f, h, lv);
  for (const RecordMinutia& m : v.minutiae) {
    const int x = StoredCoordinate(f, m.x, scale.x);
    const int y = StoredCoordinate(f, m.y, scale.y);
    // Bounds are tested before the count, so a dropped minutia does not use up one of the 255
    // places.
    if (x < 0 || y < 0 || x >= limits.width || y >= limits.height) continue;
    if (lv.minutiae.size() == kMaxViewMinutiae) break;
    lv.minutiae.push_back({TypeToLibrary(m.type), static_cast<uint16_t>(x),
                           static_cast<uint16_t>(y), AngleToSteps(f, m.angle), 0});
  }
  return lv;
}

}  // namespace

MinutiaeRecord LibraryToRecord(const pm::FingerMinutiaeRecord& library) {
  const pm::RecordFormat f = library.format();
  const pm::RecordHeader& h = library.header();
  MinutiaeRecord r;
  r.kind = static_cast<TemplateKind>(f);
  const bool per_view = f == pm::RecordFormat::kAnsi030;
  const int card_units = pm::CardUnitsPerCm(f);
  // Card units convert exactly: 1000 per centimetre gives 2540 per inch. Pixel formats go through
  // the rounding conversion, where 197 gives 500.
  const int x_dpi = card_units ? card_units * 254 / 100 : PixelsPerCmToDpi(h.x_resolution);
  const int y_dpi = card_units ? card_units * 254 / 100 : PixelsPerCmToDpi(h.y_resolution);
  // The 030 format keeps its sizes in the views, so the default stands here until the first view
  // replaces it below.
  r.width = LimitSide(per_view ? 0 : h.width);
  r.height = LimitSide(per_view ? 0 : h.height);
  r.xResolution = x_dpi;
  r.yResolution = y_dpi;
  for (const pm::FingerView& lv : library.views()) {
    RecordFingerView v = ViewFromLibrary(f, lv);
    if (per_view) {
      v.width = LimitSide(lv.width);
      v.height = LimitSide(lv.height);
      // The record's resolution is overwritten by each view and ends as the last one's, while its
      // size comes from the first view.
      v.xResolution = r.xResolution = PixelsPerCmToDpi(lv.x_resolution);
      v.yResolution = r.yResolution = PixelsPerCmToDpi(lv.y_resolution);
    } else {
      v.width = r.width;
      v.height = r.height;
      v.xResolution = x_dpi;
      v.yResolution = y_dpi;
    }
    r.views.push_back(std::move(v));
  }
  if (per_view && !r.views.empty()) {
    r.width = r.views[0].width;
    r.height = r.views[0].height;
  }
  return r;
}

pm::FingerMinutiaeRecord RecordToLibrary(const MinutiaeRecord& record, TemplateKind kind) {
  const pm::RecordFormat f = static_cast<pm::RecordFormat>(kind);
  pm::FingerMinutiaeRecord library(f);
  pm::RecordHeader& h = library.header();
  if (f == pm::RecordFormat::kAnsi378 || f == pm::RecordFormat::kAnsi030) {
    h.cbeff_product_id = kCbeffProductId;
  }
  const bool card_source = IsCardKind(record.kind);
  constexpr int kCardSourceDpi = 500;
  // Card formats get neither image size nor resolution in the header; their coordinates are in
  // card units.
  if (!pm::IsCardFormat(f)) {
    h.width = Field16(record.width);
    h.height = Field16(record.height);
  }
  for (const RecordFingerView& v : record.views) {
    const bool per_view = f == pm::RecordFormat::kAnsi030;
    Target t{per_view ? v.xResolution : record.xResolution,
             per_view ? v.yResolution : record.yResolution, card_source};
    // If either axis has no resolution, both fall back to 500 dpi, so the divisions and header
    // fields that follow get usable numbers.
    if (card_source || t.x_dpi <= 0 || t.y_dpi <= 0) t.x_dpi = t.y_dpi = kCardSourceDpi;
    if (!pm::IsCardFormat(f)) {
      h.x_resolution = Field16(DpiToPixelsPerCm(t.x_dpi));
      h.y_resolution = Field16(DpiToPixelsPerCm(t.y_dpi));
    }
    // The first view the library refuses ends the loop; the views added before it stay in the
    // result.
    if (library.AddView(ViewToLibrary(f, h, v, t)) != pm::RecordResult::kOk) break;
  }
  return library;
}

}  // namespace engine::internal
