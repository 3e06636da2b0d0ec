/*
 * Moves templates between byte formats by way of MinutiaeRecord: parsing validates the bytes and
 * fills a record, writing encodes a record as the chosen kind. A MinutiaSet is reached only
 * through a record's first view, and compact templates pass through such a set in both directions.
 * Angles are turned by 180 degrees at each crossing between set and record, so a round trip
 * restores them. A view without a usable block map gets one estimated from its minutiae when it
 * becomes a set. Failures come back as null or 0.
 */
#include "engine/records/template_conversion.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>

#include "engine/core/compact_template.h"
#include "engine/records/internal/library_bridge.h"
#include "engine/records/own_030_record.h"

namespace engine {

namespace pm = platform::minutiae;

namespace {

constexpr int kCompactSourceLimit = 1024;
constexpr int kCompactSourceSide = 512;
constexpr int kSetResolution = 500;
constexpr uint8_t kCompactHeaderSubCode = 2;

// Its own inverse for 0 to 359: 270 gives 90 and 90 gives 270. An angle of 360 is handled like 0
// and gives 180.
int TurnStoredAngle(int a) { return a < 180 ? a + 180 : a < 360 ? a - 180 : 180; }

// Takes no length, so the bytes must have passed ValidateTemplateKind, as ParseTemplateToRecord
// ensures.
std::unique_ptr<MinutiaeRecord> CompactToRecord(const uint8_t* bytes) {
  std::unique_ptr<MinutiaSet> set;
  std::unique_ptr<ExtractionInfo> info;
  CreateMinutiaSet(&set, &info);
  ParseCompactTemplate(set.get(), info.get(), bytes);
  auto record = std::make_unique<MinutiaeRecord>();
  // Set here as well because MinutiaSetToRecord returns early for an empty set and would leave the
  // kind unset.
  record->kind = TemplateKind::kCompact;
  MinutiaSetToRecord(record.get(), *set, kCompactSourceLimit, 0, 0, kCompactSourceSide,
                     kCompactSourceSide, kSetResolution);
  // An empty set yields no view, and then the key byte has nowhere to go. A set without a block
  // map yields a view without an extension, which is created here.
  if (!record->views.empty()) {
    if (!record->views[0].extension) record->views[0].extension.emplace();
    record->views[0].extension->key = info->keyByte;
  }
  return record;
}

// The enum value is handed to the library as its format number, so the values of TemplateKind must
// stay in step with it. A record that reads well but has no view is refused, since later steps use
// the first one.
std::unique_ptr<MinutiaeRecord> LibraryBytesToRecord(TemplateKind kind, const uint8_t* bytes,
                                                     int length) {
  std::unique_ptr<pm::FingerMinutiaeRecord> library = pm::CreateRecord(static_cast<int>(kind));
  if (library == nullptr ||
      library->Read(std::span(bytes, static_cast<size_t>(length))) != pm::RecordResult::kOk ||
      library->views().empty()) {
    return nullptr;
  }
  return std::make_unique<MinutiaeRecord>(internal::LibraryToRecord(*library));
}

// Ridge-direction code of the line a minutia angle lies on (code k and angle
// a describe the same line when k x 1.5 = (180 - a) modulo 180).
uint8_t DirectionCodeOfAngle(int angle) {
  // The second modulo brings negative remainders back into 0 to 179. For angle 270, -90 becomes 90
  // degrees and code 60; 179 degrees gives the highest code, 119.
  const int degrees = ((180 - angle) % 180 + 180) % 180;
  return static_cast<uint8_t>(degrees * 2 / 3);
}

// Records carry no ridge directions. Matching compact sets needs them, so a
// set read from such a record gets a map estimated from its minutiae: each
// block takes the direction of its nearest minutia, and blocks farther than
// this from every minutia are background.
constexpr int kEstimateRadius = 48;

// The map reaches just far enough to hold the largest coordinates, capped at the stride: with
// 16-pixel blocks, a largest x of 100 gives 7 columns. An empty set gets a single background
// block.
void EstimateBlockMap(MinutiaSet* set) {
  int max_x = 0, max_y = 0;
  for (int i = 0; i < set->count; ++i) {
    max_x = std::max<int>(max_x, set->x[i]);
    max_y = std::max<int>(max_y, set->y[i]);
  }
  const int width = std::min(max_x / kBlockSize + 1, kBlockMapStride);
  const int height = std::min(max_y / kBlockSize + 1, kBlockMapStride);
  set->blockWidth = static_cast<uint8_t>(width);
  set->blockHeight = static_cast<uint8_t>(height);
  for (auto& row : set->blockMap) row.fill(kBackgroundBlock);
  // Each minutia stamps the blocks whose centres lie within the radius and
  // are not nearer to a minutia stamped before.
  std::array<std::array<int, kBlockMapStride>, kBlockMapStride> nearest;
  // Starting one above the squared radius (2305) lets a single comparison test both radius and
  // nearness: a centre exactly 48 pixels away (2304) is still stamped, a farther one is not.
  for (auto& row : nearest) row.fill(kEstimateRadius * kEstimateRadius + 1);
  for (int i = 0; i < set->count; ++i) {
    const int x = set->x[i], y = set->y[i];
    // The range is one block wider than needed on each side, as the distance test below decides.
    // The clamps keep the indices inside the map.
    const int bx0 = std::max((x - kEstimateRadius) / kBlockSize - 1, 0);
    const int by0 = std::max((y - kEstimateRadius) / kBlockSize - 1, 0);
    const int bx1 = std::min((x + kEstimateRadius) / kBlockSize + 1, width - 1);
    const int by1 = std::min((y + kEstimateRadius) / kBlockSize + 1, height - 1);
    for (int by = by0; by <= by1; ++by) {
      for (int bx = bx0; bx <= bx1; ++bx) {
        const int dx = x - (kBlockSize * bx + kBlockSize / 2);
        const int dy = y - (kBlockSize * by + kBlockSize / 2);
        // On equal distance the minutia with the lower index keeps the block.
        if (dx * dx + dy * dy >= nearest[by][bx]) continue;
        nearest[by][bx] = dx * dx + dy * dy;
        set->blockMap[by][bx] = DirectionCodeOfAngle(set->angle[i]);
      }
    }
  }
}

// Copies a view's block map, or estimates one for a view without.
void StoreBlockMap(const RecordFingerView& view, MinutiaSet* set) {
  const RecordBlockMap* map =
      view.extension && view.extension->blockMap ? &*view.extension->blockMap : nullptr;
  // A map that is empty, larger than the set's array or short of data is not copied, as the row
  // copies would run past one of the buffers. It is replaced by an estimate instead.
  if (map && map->width > 0 && map->height > 0 && map->width <= kBlockMapStride &&
      map->height <= kBlockMapStride &&
      map->data.size() >= static_cast<size_t>(map->width) * map->height) {
    set->blockWidth = static_cast<uint8_t>(map->width);
    set->blockHeight = static_cast<uint8_t>(map->height);
    for (int r = 0; r < map->height; ++r) {
      std::copy_n(map->data.begin() + r * map->width, map->width, set->blockMap[r].begin());
    }
    return;
  }
  EstimateBlockMap(set);
}

// Record coordinate at `dpi` as a pixel at 500 dpi, truncated; -1 when it
// does not fit the set's 16-bit coordinates.
int ToSetCoordinate(float value, int dpi) {
  // The caller has already refused a `dpi` of 0 or less. A value of 100 at 250 dpi becomes 200.
  const float scaled = (static_cast<float>(kSetResolution) / static_cast<float>(dpi)) * value;
  // The negated comparison also catches NaN. The range is tested before the cast because
  // converting an out-of-range float to int is undefined.
  if (!(scaled >= 0) || scaled > std::numeric_limits<int16_t>::max()) return -1;
  return static_cast<int>(scaled);
}

// Relies on WriteRecordTemplate having checked that a first view exists. The buffer keeps the full
// layout size even when the template is shorter, so callers must go by `*size`, not by the
// vector's size.
std::unique_ptr<std::vector<uint8_t>> WriteCompact(const MinutiaeRecord& record, int* size,
                                                   uint16_t letters, uint8_t code) {
  const RecordFingerView& view = record.views[0];
  const uint8_t key = view.extension && view.extension->key ? *view.extension->key : 0;
  std::unique_ptr<MinutiaSet> set;
  std::unique_ptr<ExtractionInfo> info;
  if (!RecordToNewMinutiaSet(record, &set, &info)) return nullptr;
  ExtractorContext context;
  context.headerCode = code;
  context.headerSubCode = kCompactHeaderSubCode;
  // The high byte comes first: 0x4142 gives 'A', 'B'.
  context.headerLetters = {static_cast<char>(letters >> 8), static_cast<char>(letters & 0xFF)};
  const int layout = CompactTemplateLayout(&context, set.get(), kCompactSourceLimit);
  if (layout <= 0) return nullptr;
  auto buffer = std::make_unique<std::vector<uint8_t>>(layout, 0);
  // A positive size limit in the record only lowers the space offered to the writer; 0 means no
  // limit.
  const bool limited = record.sizeLimit > 0 && record.sizeLimit < layout;
  WriteCompactTemplate(&context, set.get(), key, buffer->data(),
                       limited ? record.sizeLimit : layout);
  // The writer drops minutiae outside the block map, so the template can be
  // shorter than the layout: report what the header says, and nothing for a
  // set that could not be written at all.
  const int written = CompactTemplateSize(buffer->data());
  if (written <= 0 || written > layout || !CheckCompactTemplate(buffer->data(), written)) {
    return nullptr;
  }
  *size = written;
  return buffer;
}

}  // namespace

std::unique_ptr<MinutiaeRecord> ParseTemplateToRecord(const uint8_t* bytes, int length,
                                                      TemplateKind kind) {
  // Must come before the switch, because the compact reader is given no length to check against.
  // It also refuses null and empty input.
  if (!ValidateTemplateKind(kind, bytes, length)) return nullptr;
  switch (kind) {
    case TemplateKind::kCompact:
      return CompactToRecord(bytes);
    case TemplateKind::kOwn030: {
      auto record = std::make_unique<MinutiaeRecord>();
      // The conditional builds a new pointer from its operands, so the move has to be spelled out;
      // a plain return would move by itself.
      return ReadOwn030Record(bytes, length, record.get()) ? std::move(record) : nullptr;
    }
    case TemplateKind::kNotRecognised:
      return nullptr;
    default:
      return LibraryBytesToRecord(kind, bytes, length);
  }
}

std::unique_ptr<MinutiaeRecord> ParseTemplateToRecord(const uint8_t* bytes, int length) {
  return ParseTemplateToRecord(bytes, length, DetectTemplateKind(bytes, length));
}

int RecordToMinutiaSet(const MinutiaeRecord& record, MinutiaSet* set, ExtractionInfo* info) {
  if (set == nullptr || info == nullptr || record.views.empty()) return 0;
  const RecordFingerView& view = record.views[0];
  if (view.xResolution <= 0 || view.yResolution <= 0) return 0;
  // Grown before the loop, which writes by index without checking capacity.
  if (set->capacity() < view.minutiaCount()) InitMinutiaSet(set, view.minutiaCount());
  int n = 0;
  for (const RecordMinutia& m : view.minutiae) {
    const int x = ToSetCoordinate(m.x, view.xResolution);
    const int y = ToSetCoordinate(m.y, view.yResolution);
    // Skipped minutiae leave no gap, since `n` advances only for kept ones.
    if (x < 0 || y < 0) continue;
    set->x[n] = static_cast<int16_t>(x);
    set->y[n] = static_cast<int16_t>(y);
    set->angle[n] = static_cast<int16_t>(TurnStoredAngle(static_cast<int>(m.angle)));
    set->quality[n] = static_cast<uint8_t>(std::clamp(static_cast<int>(m.quality), 0, 255));
    // Type 2 becomes 1 and all others 0. MinutiaSetToRecord maps 0 and 1 back to 1 and 2, so a
    // record type other than 1 or 2 comes back as 1.
    set->type[n] = m.type == 2 ? 1 : 0;
    ++n;
  }
  // The count must be set before the block map is stored, because the estimate loops over it.
  set->count = n;
  StoreBlockMap(view, set);
  // Without a key in the view, the info keeps the key byte it had.
  if (view.extension && view.extension->key)
    info->keyByte = static_cast<uint8_t>(*view.extension->key);
  info->quality = static_cast<uint8_t>(std::clamp(view.fingerQuality, 0, 255));
  return 1;
}

int RecordToNewMinutiaSet(const MinutiaeRecord& record, std::unique_ptr<MinutiaSet>* set,
                          std::unique_ptr<ExtractionInfo>* info) {
  if (set == nullptr || info == nullptr) return 0;
  CreateMinutiaSet(set, info);
  return RecordToMinutiaSet(record, set->get(), info->get());
}

void MinutiaSetToRecord(MinutiaeRecord* record, const MinutiaSet& set, int sizeLimit, int xOffset,
                        int yOffset, int width, int height, int resolution) {
  const int n = std::min(set.count, set.capacity());
  // Returns before the record is reset, so an empty set leaves its old content in place.
  if (record == nullptr || n <= 0) return;
  *record = MinutiaeRecord{};
  record->sizeLimit = sizeLimit;
  record->width = width;
  record->height = height;
  record->xResolution = record->yResolution = resolution;
  record->kind = TemplateKind::kCompact;
  RecordFingerView& view = record->views.emplace_back();
  view.width = width;
  view.height = height;
  // The set's pixels are at 500 dpi whatever `resolution` says, and RecordToMinutiaSet scales by
  // the view's value, so reading back uses a factor of 1.
  view.xResolution = view.yResolution = kSetResolution;
  for (int i = 0; i < n; ++i) {
    view.minutiae.push_back(
        {static_cast<float>(set.x[i] + xOffset), static_cast<float>(set.y[i] + yOffset),
         static_cast<float>(TurnStoredAngle(set.angle[i])), static_cast<float>(set.quality[i]),
         set.type[i] == 0   ? 1
         : set.type[i] == 1 ? 2
                            : 0});
  }
  if (set.blockWidth == 0 || set.blockHeight == 0) return;
  // The map can move only by whole blocks: with 16-pixel blocks an offset of 40 moves it by 2,
  // while the minutiae move by all 40 pixels. Negative offsets count as 0 here.
  const int bx = std::max(xOffset, 0) / kBlockSize, by = std::max(yOffset, 0) / kBlockSize;
  RecordBlockMap map;
  map.width = bx + set.blockWidth;
  map.height = by + set.blockHeight;
  // The blocks added to the left and above by the offset stay background.
  map.data.assign(static_cast<size_t>(map.width) * map.height, kBackgroundBlock);
  for (int r = 0; r < set.blockHeight; ++r) {
    for (int c = 0; c < set.blockWidth; ++c) {
      map.data[(by + r) * map.width + bx + c] = set.blockMap[r][c];
    }
  }
  view.extension = ViewExtension{std::nullopt, std::move(map)};
}

std::unique_ptr<std::vector<uint8_t>> WriteRecordTemplate(const MinutiaeRecord& record,
                                                          TemplateKind kind, int* size,
                                                          uint16_t headerLetters,
                                                          uint8_t headerCode) {
  // Cleared first so that every failure leaves a size of 0.
  if (size != nullptr) *size = 0;
  if (size == nullptr || record.views.empty()) return nullptr;
  if (kind == TemplateKind::kCompact) return WriteCompact(record, size, headerLetters, headerCode);
  std::vector<uint8_t> bytes;
  if (kind == TemplateKind::kOwn030) {
    // The current time in seconds goes to the codec as an argument, so output may differ between
    // two writes of the same record.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    bytes =
        WriteOwn030Record(record, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  } else if (kind >= TemplateKind::kAnsi378 && kind <= TemplateKind::kLibrary030) {
    // This branch depends on the library's kinds being numbered without a gap from kAnsi378 to
    // kLibrary030.
    if (internal::RecordToLibrary(record, kind).Encode(bytes) != pm::RecordResult::kOk) {
      return nullptr;
    }
  } else {
    return nullptr;
  }
  *size = static_cast<int>(bytes.size());
  return std::make_unique<std::vector<uint8_t>>(std::move(bytes));
}

int ConvertTemplateToMinutiaSet(const uint8_t* bytes, int length, TemplateKind kind,
                                MinutiaSet* set, ExtractionInfo* info) {
  // If detection fails too, the kind stays kNotRecognised and the parser returns null, which ends
  // as 0.
  if (kind == TemplateKind::kNotRecognised) kind = DetectTemplateKind(bytes, length);
  std::unique_ptr<MinutiaeRecord> record = ParseTemplateToRecord(bytes, length, kind);
  return record ? RecordToMinutiaSet(*record, set, info) : 0;
}

}  // namespace engine
