/*
 * Reads and writes fields at fixed offsets in a settings page held in memory, and moves them to
 * and from named parameters through two tables. ExportTo and ImportFrom walk the same tables, so a
 * field added there goes both ways. ImportFrom changes only the fields whose parameters it finds,
 * so the other bytes keep what the page held.
 */
#include "diag/tarnholt/tarnholt_settings_page.h"

#include <cstdio>

namespace diag::tarnholt {
namespace {

constexpr size_t kSettingsWritten = 1;
constexpr size_t kRepairDate = 268;
constexpr size_t kFirmwareVersion = 272;
constexpr size_t kChangeRecord = 512;
// Also the byte a new page is filled with, so a page that was never loaded reads as never changed.
constexpr unsigned char kNeverChanged = 0xFF;

struct ShortField {
  const char* name;
  size_t offset;
};
// In the order the settings commands visit them.
constexpr ShortField kShortFields[] = {
    {"CAP_POS_X", 288},     {"CAP_POS_Y", 290},    {"CAP_WIDTH", 292},
    {"CAP_STILL_EXP", 324}, {"CAP_PREV_EXP", 322}, {"CAP_ROLL_EXP", 320},
};
struct WordField {
  const char* name;
  size_t offset;
};
constexpr WordField kWordFields[] = {{"Device_FW_Ver", kFirmwareVersion},
                                     {"Device_Repair_Date", kRepairDate}};

}  // namespace

uint16_t TarnholtSettingsPage::Get16(size_t offset) const {
  return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t TarnholtSettingsPage::GetBigEndian32(size_t offset) const {
  return static_cast<uint32_t>(bytes_[offset]) << 24 |
         static_cast<uint32_t>(bytes_[offset + 1]) << 16 |
         static_cast<uint32_t>(bytes_[offset + 2]) << 8 | bytes_[offset + 3];
}

void TarnholtSettingsPage::Set16(size_t offset, uint16_t value) {
  bytes_[offset] = static_cast<unsigned char>(value);
  bytes_[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void TarnholtSettingsPage::SetBigEndian32(size_t offset, uint32_t value) {
  for (size_t k = 0; k < 4; ++k) {
    // The high byte goes first: 0x01020304 is stored as 01 02 03 04.
    bytes_[offset + k] = static_cast<unsigned char>(value >> (24 - 8 * k));
  }
}

void TarnholtSettingsPage::ExportTo(CISParamGroup& group) const {
  for (const ShortField& f : kShortFields) {
    if (CISParam* p = group.Find<unsigned short>(f.name))
      p->SetValue<unsigned short>(Get16(f.offset));
  }
  for (const WordField& f : kWordFields) {
    if (CISParam* p = group.Find<unsigned int>(f.name)) {
      p->SetValue<unsigned int>(GetBigEndian32(f.offset));
    }
  }
}

std::optional<std::string> TarnholtSettingsPage::ChangeDate() const {
  if (bytes_[kChangeRecord] == kNeverChanged) return std::nullopt;
  char text[64];
  // Bytes 24, 3, 7 and 2 give "2024-03-07 (2)". Even with three digits for every byte the text
  // fits the 64 characters.
  std::snprintf(text, sizeof text, "20%02d-%02d-%02d (%d)", bytes_[kChangeRecord],
                bytes_[kChangeRecord + 1], bytes_[kChangeRecord + 2], bytes_[kChangeRecord + 3]);
  return std::string(text);
}

void TarnholtSettingsPage::ImportFrom(CISParamGroup& group) {
  for (const ShortField& f : kShortFields) {
    if (CISParam* p = group.Find<unsigned short>(f.name))
      Set16(f.offset, p->Value<unsigned short>());
  }
  for (const WordField& f : kWordFields) {
    if (CISParam* p = group.Find<unsigned int>(f.name)) {
      SetBigEndian32(f.offset, p->Value<unsigned int>());
    }
  }
}

void TarnholtSettingsPage::StampChange(const std::optional<UtcDate>& date) {
  // Without a date the whole change record stays as it was, count included; only the
  // settings-written mark is set.
  if (date) {
    // The record has one byte for the year: 2024 is kept as 24, and ChangeDate puts the 20 back in
    // front.
    bytes_[kChangeRecord] = static_cast<unsigned char>(date->year % 100);
    bytes_[kChangeRecord + 1] = static_cast<unsigned char>(date->month);
    bytes_[kChangeRecord + 2] = static_cast<unsigned char>(date->day);
    unsigned char& count = bytes_[kChangeRecord + 3];
    // A count of 255 is the same byte as a count never written, so the change after it is counted
    // as 1 again.
    count = count == kNeverChanged ? 1 : static_cast<unsigned char>(count + 1);
  }
  bytes_[kSettingsWritten] = 1;
}

bool TarnholtSettingsPage::SameCaptureSettings(const TarnholtSettingsPage& other) const {
  for (size_t offset : {size_t{288}, size_t{290}, size_t{324}, size_t{322}}) {
    if (Get16(offset) != other.Get16(offset)) return false;
  }
  return true;
}

}  // namespace diag::tarnholt
