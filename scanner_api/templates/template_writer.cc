#include "scanner_api/templates/template_writer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/compact_template.h"
#include "engine/records/minutiae_record.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_conversion.h"
#include "scanner_api/templates/template_results.h"

namespace scanner_api {
namespace {

// What the scanner API states in an ANSI record about a finger it knows
// nothing of: position unknown, live-scan plain impression, quality 60.
constexpr int kAnsiFingerPosition = 0;
constexpr int kAnsiImpressionType = 0;
constexpr int kAnsiFingerQuality = 60;

// Card records describe the minutiae in a fixed 512 x 512 frame at 500 dpi,
// whatever the scanner's image size.
constexpr int kCardFrameSide = 512;
constexpr int kCardResolution = 500;

int Written(int length, int max_size, int* out_length) {
  if (length <= 0 || length > max_size) return kTemplateExtractionFailed;
  *out_length = length;
  return kTemplateOk;
}

int WriteCompact(engine::ExtractorContext* settings, engine::MinutiaSet* set, uint8_t key_byte,
                 int max_size, uint8_t* out, int* length) {
  engine::WriteCompactTemplate(settings, set, key_byte, out, max_size);
  // A set the writer could not fit leaves an all-zero buffer, whose header
  // would still claim a length: only a template that reads back counts.
  const int size = engine::CompactTemplateSize(out);
  if (size > max_size || engine::CheckCompactTemplate(out, size) == 0) {
    return kTemplateExtractionFailed;
  }
  return Written(size, max_size, length);
}

int WriteIso(const engine::ExtractorContext& settings, engine::MinutiaSet* set, uint8_t key_byte,
             const TemplateFrame& frame, int max_size, uint8_t* out, int* length) {
  int written = 0;
  engine::WriteIsoTemplate(settings, set, key_byte, out, &written, max_size, frame.width,
                           frame.height, frame.resolution);
  return Written(written, max_size, length);
}

int WriteAnsi(const engine::MinutiaSet& set, uint8_t key_byte, const TemplateFrame& frame,
              AnsiOffsets offsets, int max_size, uint8_t* out, int* length) {
  int written = 0;
  const int done = engine::WriteAnsiTemplate(
      set, key_byte, offsets.x, offsets.y, out, &written, max_size, frame.width, frame.height,
      kAnsiFingerPosition, kAnsiImpressionType, kAnsiFingerQuality);
  if (done == 0) return kTemplateExtractionFailed;
  return Written(written, max_size, length);
}

// The card record is built whole in a buffer of its own, then copied only
// when it fits both the caller's buffer and the card limit.
int WriteCard(int template_type, const engine::ExtractorContext& settings,
              const engine::MinutiaSet& set, int max_size, uint8_t* out, int* length) {
  const int limit = std::min(max_size, kMaxCardTemplateSize);
  auto record = std::make_unique<engine::MinutiaeRecord>();
  engine::MinutiaSetToRecord(record.get(), set, limit, 0, 0, kCardFrameSide, kCardFrameSide,
                             kCardResolution);
  const engine::TemplateKind kind = template_type == kTemplateCompactCard
                                        ? engine::TemplateKind::kIsoCompactCard
                                        : engine::TemplateKind::kIsoNormalCard;
  const uint16_t letters =
      static_cast<uint16_t>((static_cast<uint8_t>(settings.headerLetters[0]) << 8) |
                            static_cast<uint8_t>(settings.headerLetters[1]));
  int size = 0;
  std::unique_ptr<std::vector<uint8_t>> bytes =
      engine::WriteRecordTemplate(*record, kind, &size, letters, settings.headerCode);
  if (!bytes || size <= 0 || size > limit || static_cast<size_t>(size) > bytes->size()) {
    return kTemplateExtractionFailed;
  }
  std::fill_n(out, max_size, uint8_t{0});
  std::copy_n(bytes->data(), size, out);
  *length = size;
  return kTemplateOk;
}

}  // namespace

int WriteTemplateOfType(int template_type, engine::ExtractorContext* settings,
                        engine::MinutiaSet* set, uint8_t key_byte, const TemplateFrame& frame,
                        AnsiOffsets ansi_offsets, int max_size, uint8_t* out, int* length) {
  if (length != nullptr) *length = 0;
  if (settings == nullptr || set == nullptr || out == nullptr || length == nullptr ||
      max_size < 1) {
    return kTemplateInvalidParameters;
  }
  switch (EffectiveTemplateType(template_type)) {
    case kTemplateIso:
      return WriteIso(*settings, set, key_byte, frame, max_size, out, length);
    case kTemplateAnsi:
      return WriteAnsi(*set, key_byte, frame, ansi_offsets, max_size, out, length);
    case kTemplateCompactCard:
    case kTemplateNormalCard:
      return WriteCard(template_type, *settings, *set, max_size, out, length);
    default:
      return WriteCompact(settings, set, key_byte, max_size, out, length);
  }
}

}  // namespace scanner_api
