// TarnholtSettingsPage: the first 4096 bytes of a Tarnholt scanner's
// non-volatile memory, the settings page, as the settings commands read and
// rewrite it.
//
//   offset  width  field                         parameter
//     1       1    settings written (1)          -
//   268       4    repair date, big-endian       "Device_Repair_Date" (uint)
//   272       4    firmware version, big-endian  "Device_FW_Ver" (uint)
//   288       2    capture area start x          "CAP_POS_X" (ushort)
//   290       2    capture area start y          "CAP_POS_Y"
//   292       2    capture area width            "CAP_WIDTH"
//   320       2    roll exposure                 "CAP_ROLL_EXP"
//   322       2    preview exposure              "CAP_PREV_EXP"
//   324       2    still exposure                "CAP_STILL_EXP"
//   512..515       change record: year - 2000, month, day, count; 0xFF at
//                  512 = never changed           "MOD_DATE" (text)
// 16-bit fields are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "diag/common/is_param_group.h"

namespace diag::tarnholt {

// A calendar date in UTC.
struct UtcDate {
  int year = 0;  // e.g. 2024
  int month = 0;
  int day = 0;
};

class TarnholtSettingsPage {
 public:
  static constexpr size_t kSize = 4096;
  using Bytes = std::array<unsigned char, kSize>;

  TarnholtSettingsPage() { bytes_.fill(0xFF); }
  explicit TarnholtSettingsPage(const Bytes& bytes) : bytes_(bytes) {}

  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }

  // Sets each settings parameter the group holds with the page's type from
  // its field; parameters the group lacks are not added.
  void ExportTo(CISParamGroup& group) const;
  // "20YY-MM-DD (N)" from the change record; empty when never changed.
  std::optional<std::string> ChangeDate() const;

  // Writes each settings parameter the group holds into its field.
  void ImportFrom(CISParamGroup& group);
  // Records one more change: the date when known (else the record's date
  // stays), the count from 0xFF to 1 or one up (254 becomes 255), and the
  // settings-written mark.
  void StampChange(const std::optional<UtcDate>& date);

  // The fields a read-back must show as written: start x and y, still and
  // preview exposure (the width and the roll exposure are not compared).
  bool SameCaptureSettings(const TarnholtSettingsPage& other) const;

  uint16_t Get16(size_t offset) const;
  uint32_t GetBigEndian32(size_t offset) const;

 private:
  void Set16(size_t offset, uint16_t value);
  void SetBigEndian32(size_t offset, uint32_t value);

  Bytes bytes_;
};

}  // namespace diag::tarnholt
