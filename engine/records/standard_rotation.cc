/*
 * Works as a read, turn and rewrite pass: the validated bytes are parsed into `probe`, turned into
 * `gallery`, and encoded over the same buffer. The header is read separately because the writers
 * need the image size and finger fields. Every check on the input comes before the writer runs, so
 * a refused record keeps its bytes.
 */
#include "engine/records/standard_rotation.h"

#include "engine/core/compact_template.h"
#include "engine/records/internal/record_units.h"
#include "engine/records/standard_records.h"
#include "engine/records/template_kind.h"

namespace engine {

namespace {

constexpr int kSetDpi = 500;

// The image side at 500 dpi, the resolution the readers bring minutiae to.
int SideAt500Dpi(int side, int ppcm) {
  return internal::To500Dpi(side, internal::PixelsPerCmToDpi(ppcm));
}

}  // namespace

int RotateStandardTemplate(const ExtractorContext& context, MinutiaSet* probe, MinutiaSet* gallery,
                           uint8_t* bytes, int size) {
  if (probe == nullptr || gallery == nullptr || bytes == nullptr || size < 10) return 0;
  // An ISO record stores a four-byte length here, whose upper half is 0 below 65536 bytes.
  const bool iso = bytes[8] == 0 && bytes[9] == 0;
  const TemplateKind kind = iso ? TemplateKind::kIso19794 : TemplateKind::kAnsi378;
  StandardRecordHeader h;
  if (!ValidateTemplateKind(kind, bytes, size)) return 0;
  if (!(iso ? ReadIsoHeader(bytes, size, &h) : ReadAnsiHeader(bytes, size, &h))) return 0;
  ExtractionInfo info;
  const int parsed = iso ? ParseIsoTemplate(probe, &info, bytes, size)
                         : ParseAnsiTemplate(bytes, size, probe, &info);
  if (!parsed) return 0;
  RotateMinutiaSet180(gallery, *probe);
  const int width = SideAt500Dpi(h.width, h.xResolution);
  const int height = SideAt500Dpi(h.height, h.yResolution);
  int written = 0;
  if (iso) {
    // The parsed coordinates already lie in the record's image, so a second crop shift would
    // displace them.
    ExtractorContext uncropped = context;
    uncropped.cropX = uncropped.cropY = 0;
    WriteIsoTemplate(uncropped, gallery, info.keyByte, bytes, &written, size, width, height,
                     kSetDpi);
    // The ISO writer returns nothing, so the written size is the only sign of success.
    return written > 0 ? 1 : 0;
  }
  return WriteAnsiTemplate(*gallery, info.keyByte, 0, 0, bytes, &written, size, width, height,
                           h.fingerPosition, h.impressionType, h.fingerQuality);
}

}  // namespace engine
