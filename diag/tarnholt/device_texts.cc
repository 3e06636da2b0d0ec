/*
 * Builds the diagnosis texts from raw page bytes and extracts the identity strings. Tables pair an
 * offset and a kind with a printf format; one formatter reads the bytes the kind asks for and
 * fills the line, and the public functions walk a table and join the lines. The finished settings
 * texts are then passed back in as arguments when the device-information file is put together,
 * where the driver list gives way first if space runs out. The identity functions stand apart and
 * work on a separate buffer. No state is kept between calls.
 */
#include "diag/tarnholt/device_texts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "diag/common/report/system_report.h"
#include "diag/tarnholt/device_info_block.h"

namespace diag::tarnholt {
namespace {

// The kind fixes both how many bytes are read and how many numbers reach the format, so a table
// entry's format needs as many %d as its kind supplies: one, two or four. kS32 is the only signed
// kind; bytes FF FF FF FF print as -1.
enum class FieldKind { kU8, kTwoU8, kFourU8, kU16, kS32 };

// One printed field; `devinfo` is its line in the device-information text,
// `nvm` in the NVM text.
struct PrintedField {
  // Counted from the start of the page. It serves the whole serialised block as well, because the
  // current page is its first part.
  size_t offset;
  FieldKind kind;
  const char* devinfo;
  // Null throughout the G1 table, so only `devinfo` may be used with those entries.
  const char* nvm;
};

// The device-information text drops the colon after all but its first two
// keys; the NVM text has it everywhere.
constexpr std::array<PrintedField, 23> kNvmFields = {{
    {0, FieldKind::kU8, "  SetJob_DevInfo:\t\t%d\n", "  SetJob_DevInfo:\t\t%d\n"},
    {1, FieldKind::kU8, "  SetJob_CapArea:\t\t%d\n", "  SetJob_CapArea:\t\t%d\n"},
    {2, FieldKind::kU8, "  SetJob_CamCtl\t\t%d\n", "  SetJob_CamCtl:\t\t%d\n"},
    {3, FieldKind::kU8, "  SetJob_BLUCtl\t\t%d\n", "  SetJob_BLUCtl:\t\t%d\n"},
    {256, FieldKind::kU16, "  Device_Code\t\t%d\n", "  Device_Code:\t\t%d\n"},
    {258, FieldKind::kTwoU8, "  Device_Ver\t\t%d %d\n", "  Device_Ver:\t\t%d %d\n"},
    {260, FieldKind::kS32, "  Device_Serial_Num\t%d\n", "  Device_Serial_Num:\t%d\n"},
    {264, FieldKind::kFourU8, "  Device_Manuf_Date\t%d %d %d %d\n",
     "  Device_Manuf_Date:\t%d %d %d %d\n"},
    {268, FieldKind::kFourU8, "  Device_Repair_Date\t%d %d %d %d\n",
     "  Device_Repair_Date:\t%d %d %d %d\n"},
    {272, FieldKind::kFourU8, "  Device_FW_Ver\t\t%d %d %d %d\n",
     "  Device_FW_Ver:\t\t%d %d %d %d\n"},
    {276, FieldKind::kU8, "  Device_Type\t\t%d\n", "  Device_Type:\t\t%d\n"},
    {288, FieldKind::kU16, "  CapArea_Spt_X\t\t%d\n", "  CapArea_Spt_X:\t\t%d\n"},
    {290, FieldKind::kU16, "  CapArea_Spt_Y\t\t%d\n", "  CapArea_Spt_Y:\t\t%d\n"},
    {292, FieldKind::kU16, "  CapArea_Img_W\t\t%d\n", "  CapArea_Img_W:\t\t%d\n"},
    {294, FieldKind::kU16, "  CapArea_Img_H\t\t%d\n", "  CapArea_Img_H:\t\t%d\n"},
    {320, FieldKind::kU16, "  CamCtl_Roll_Exposure\t%d\n", "  CamCtl_Roll_Exposure:\t%d\n"},
    {322, FieldKind::kU16, "  CamCtl_FPre_Exposure\t%d\n", "  CamCtl_FPre_Exposure:\t%d\n"},
    {324, FieldKind::kU16, "  CamCtl_FSti_Exposure\t%d\n", "  CamCtl_FSti_Exposure:\t%d\n"},
    {326, FieldKind::kU16, "  CamCtl_GainR\t\t%d\n", "  CamCtl_GainR:\t\t%d\n"},
    {328, FieldKind::kU16, "  CamCtl_GainG1\t\t%d\n", "  CamCtl_GainG1:\t\t%d\n"},
    {330, FieldKind::kU16, "  CamCtl_GainG2\t\t%d\n", "  CamCtl_GainG2:\t\t%d\n"},
    {332, FieldKind::kU16, "  CamCtl_GainB\t\t%d\n", "  CamCtl_GainB:\t\t%d\n"},
    {352, FieldKind::kU16, "  BLUCtl_Normal_Intensity\t%d\n", "  BLUCtl_Normal_Intensity:\t%d\n"},
}};

// The G1 layout, the same in both of its texts.
constexpr std::array<PrintedField, 39> kG1Fields = {{
    {8, FieldKind::kU8, "  SetJob_DevInfo:\t\t%d\n", nullptr},
    {9, FieldKind::kU8, "  SetJob_CapArea:\t\t%d\n", nullptr},
    {10, FieldKind::kU8, "  SetJob_CamCtl:\t\t%d\n", nullptr},
    {11, FieldKind::kU8, "  SetJob_BLUCtl:\t\t%d\n", nullptr},
    {12, FieldKind::kU8, "  SetJob_LFDCtl:\t\t%d\n", nullptr},
    {13, FieldKind::kU8, "  SetJob_SerialLock:\t\t%d\n", nullptr},
    {16, FieldKind::kU16, "  Device_Code:\t\t%d\n", nullptr},
    {18, FieldKind::kTwoU8, "  Device_Ver:\t\t%d %d\n", nullptr},
    {20, FieldKind::kS32, "  Device_Serial_Num:\t%d\n", nullptr},
    {24, FieldKind::kFourU8, "  Device_Manuf_Date:\t%d %d %d %d\n", nullptr},
    {28, FieldKind::kFourU8, "  Device_Repair_Date:\t%d %d %d %d\n", nullptr},
    {32, FieldKind::kFourU8, "  Device_FW_Ver:\t\t%d %d %d %d\n", nullptr},
    {36, FieldKind::kU8, "  Device_Type:\t\t%d\n", nullptr},
    {48, FieldKind::kU16, "  CapArea_IN_X:\t\t%d\n", nullptr},
    {50, FieldKind::kU16, "  CapArea_IN_Y:\t\t%d\n", nullptr},
    {52, FieldKind::kU16, "  CapArea_IN_W:\t\t%d\n", nullptr},
    {54, FieldKind::kU16, "  CapArea_IN_H:\t\t%d\n", nullptr},
    {56, FieldKind::kU16, "  CapArea_Spt_X:\t\t%d\n", nullptr},
    {58, FieldKind::kU16, "  CapArea_Spt_Y:\t\t%d\n", nullptr},
    {60, FieldKind::kU16, "  CapArea_Img_W:\t\t%d\n", nullptr},
    {62, FieldKind::kU16, "  CapArea_Img_H:\t\t%d\n", nullptr},
    {64, FieldKind::kU16, "  CamCtl_Roll_Exposure:\t%d\n", nullptr},
    {66, FieldKind::kU16, "  CamCtl_FPre_Exposure:\t%d\n", nullptr},
    {68, FieldKind::kU16, "  CamCtl_FSti_Exposure:\t%d\n", nullptr},
    {70, FieldKind::kU16, "  CamCtl_GainR:\t\t%d\n", nullptr},
    {72, FieldKind::kU16, "  CamCtl_GainG1:\t\t%d\n", nullptr},
    {74, FieldKind::kU16, "  CamCtl_GainG2:\t\t%d\n", nullptr},
    {76, FieldKind::kU16, "  CamCtl_GainB:\t\t%d\n", nullptr},
    {80, FieldKind::kU16, "  BLUCtl_Normal_Intensity:\t%d\n", nullptr},
    {96, FieldKind::kU16, "  LFD_CH1_DEF:\t\t%d\n", nullptr},
    {98, FieldKind::kU16, "  LFD_CH2_DEF:\t\t%d\n", nullptr},
    {100, FieldKind::kU16, "  LFD_CH3_DEF:\t\t%d\n", nullptr},
    {102, FieldKind::kU16, "  LFD_CH4_DEF:\t\t%d\n", nullptr},
    {104, FieldKind::kU16, "  LFD_CH5_DEF:\t\t%d\n", nullptr},
    {112, FieldKind::kU16, "  LFD_CH1_MAX:\t\t%d\n", nullptr},
    {114, FieldKind::kU16, "  LFD_CH2_MAX:\t\t%d\n", nullptr},
    {116, FieldKind::kU16, "  LFD_CH3_MAX:\t\t%d\n", nullptr},
    {118, FieldKind::kU16, "  LFD_CH4_MAX:\t\t%d\n", nullptr},
    {120, FieldKind::kU16, "  LFD_CH5_MAX:\t\t%d\n", nullptr},
}};

// The five lines of a capture record, printed in the order height, width,
// x, y, preview exposure.
struct PrintedRecord {
  // Counted from the start of the serialised block, not of a page: 3 x 4096 bytes of pages and 4
  // bytes of state give 12292, and each record takes 10 bytes.
  size_t offset;
  const char* name;
};
constexpr std::array<PrintedRecord, 4> kRecords = {
    {{12292, "_roll"}, {12302, "_1finger"}, {12312, "_2fingers"}, {12322, "_4fingers"}}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Takes four numbers whatever the format uses, since printf ignores surplus arguments; too few
// would be undefined behaviour. The format is not a literal, so its match with the arguments rests
// on the tables. A line longer than 127 characters is cut, and the terminator is still written.
std::string FormatLine(const char* format, int a, int b = 0, int c = 0, int d = 0) {
  std::array<char, 128> line{};
  std::snprintf(line.data(), line.size(), format, a, b, c, d);
  return line.data();
}
#pragma GCC diagnostic pop

std::string FormatField(std::span<const uint8_t> page, const PrintedField& field,
                        const char* format) {
  const size_t o = field.offset;
  switch (field.kind) {
    case FieldKind::kU8:
      return FormatLine(format, PageU8(page, o));
    case FieldKind::kTwoU8:
      return FormatLine(format, PageU8(page, o), PageU8(page, o + 1));
    case FieldKind::kFourU8:
      return FormatLine(format, PageU8(page, o), PageU8(page, o + 1), PageU8(page, o + 2),
                        PageU8(page, o + 3));
    case FieldKind::kU16:
      return FormatLine(format, PageU16(page, o));
    case FieldKind::kS32:
      return FormatLine(format, static_cast<int32_t>(PageU32(page, o)));
  }
  // Reached only by a value outside the enumeration; such a field adds no line.
  return {};
}

// The bytes hold width first, then height, x, y and exposure, while the text puts height first.
// Given a lone 4096-byte page, every record offset lies past the end, so the height reads as 0 and
// no record is printed.
std::string FormatRecord(std::span<const uint8_t> block, const PrintedRecord& record) {
  const uint16_t width = PageU16(block, record.offset);
  const uint16_t height = PageU16(block, record.offset + 2);
  if (height == 0) return {};
  // The name becomes part of the format itself, so it must not contain a percent sign.
  const std::string prefix = std::string("  ") + record.name;
  std::string text;
  text += FormatLine((prefix + ".captureHeight\t%d\n").c_str(), height);
  text += FormatLine((prefix + ".captureWidth\t%d\n").c_str(), width);
  text += FormatLine((prefix + ".captureX\t%d\n").c_str(), PageU16(block, record.offset + 4));
  text += FormatLine((prefix + ".captureY\t%d\n").c_str(), PageU16(block, record.offset + 6));
  text +=
      FormatLine((prefix + ".previewExposure\t%d\n").c_str(), PageU16(block, record.offset + 8));
  return text;
}

// Splits the maker's-driver lines into drivers of two lines each.
std::vector<std::string_view> SplitDrivers(std::string_view lines) {
  std::vector<std::string_view> drivers;
  while (!lines.empty()) {
    size_t end = lines.find("\r\n");
    // The second search starts behind the first line break, so a piece ends after its second one.
    // "a\r\nb\r\nc\r\n" gives "a\r\nb\r\n" and then "c\r\n": a leftover single line, or text
    // without a final break, becomes the last piece.
    if (end != std::string_view::npos) end = lines.find("\r\n", end + 2);
    const size_t length = end == std::string_view::npos ? lines.size() : end + 2;
    // The pieces are views into the caller's text, which has to outlive them.
    drivers.push_back(lines.substr(0, length));
    lines.remove_prefix(length);
  }
  return drivers;
}

void AppendFramedTitle(std::string& text, std::string_view title) {
  text += report::kReportSeparator;
  text += title;
  text += report::kReportSeparator;
}

}  // namespace

std::string FormatDeviceInfoText(std::span<const uint8_t> block) {
  std::string text;
  for (const PrintedField& field : kNvmFields) text += FormatField(block, field, field.devinfo);
  // Records follow the page fields and need the full serialised block; the page fields come from
  // its current copy alone.
  for (const PrintedRecord& record : kRecords) text += FormatRecord(block, record);
  return text;
}

std::string FormatNvmSettingsText(std::span<const uint8_t> page) {
  std::string text;
  for (const PrintedField& field : kNvmFields) text += FormatField(page, field, field.nvm);
  return text;
}

std::string FormatG1SettingsText(std::span<const uint8_t> page) {
  std::string text;
  for (const PrintedField& field : kG1Fields) text += FormatField(page, field, field.devinfo);
  return text;
}

std::string DeviceInformationText(std::string_view device_name, std::string_view dev_path,
                                  std::string_view driver_lines, std::string_view device_info_text,
                                  std::string_view nvm_text) {
  // Head and tail are completed before any driver is chosen, because their sizes decide how much
  // room the drivers get.
  std::string head;
  AppendFramedTitle(head, " Device Information\r\n");
  head += "  DeviceName: " + std::string(device_name) + "\r\n";
  head += "  DevPath: " + std::string(dev_path) + "\r\n";
  std::string tail;
  AppendFramedTitle(tail, " ISDeviceInfo_WJ Data\r\n");
  tail += device_info_text;
  AppendFramedTitle(tail, " NVMDataWJ Data\r\n");
  tail += nvm_text;
  tail += "\r\n\r\n";

  // The buffer holds the terminator too.
  const size_t room = report::kReportTextBytes - 1;
  std::vector<std::string_view> drivers = SplitDrivers(driver_lines);
  size_t driver_bytes = 0;
  for (std::string_view driver : drivers) driver_bytes += driver.size();
  // With 4095 usable bytes, a head of 200, a tail of 3000 and three drivers of 400 make 4400;
  // dropping the last one gives 4000, and the loop stops with two left.
  while (!drivers.empty() && head.size() + driver_bytes + tail.size() > room) {
    driver_bytes -= drivers.back().size();
    drivers.pop_back();
  }
  std::string text = head;
  for (std::string_view driver : drivers) text += driver;
  text += tail;
  // Only reached with too much text once no driver is left, so the cut falls on the end of the
  // tail, where the NVM text stands.
  if (text.size() > room) text.resize(room);
  return text;
}

std::string IdentityField(std::span<const uint8_t> identity, size_t offset) {
  // Also keeps `subspan` within its precondition; an offset at or past the end gives an empty
  // string.
  if (offset >= identity.size()) return {};
  const std::span<const uint8_t> field =
      identity.subspan(offset, std::min(kIdentityFieldSize, identity.size() - offset));
  // A field without a NUL yields all of its 32 bytes.
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

// Each byte becomes two characters, high half first: a first serial byte of 0x4B puts '4' at byte
// 32 and 'B' at byte 33.
void WriteG1SerialDigits(std::span<const uint8_t> reply, std::span<uint8_t> identity) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr size_t kAt = 32;
  constexpr size_t kSerialBytes = 7;
  // Needs 8 reply bytes and 47 identity bytes, since 32 + 14 digits + NUL = 47. With less of
  // either, the identity is left unchanged.
  if (reply.size() < 1 + kSerialBytes || identity.size() < kAt + 2 * kSerialBytes + 1) return;
  for (size_t i = 0; i < kSerialBytes; ++i) {
    identity[kAt + 2 * i] = static_cast<uint8_t>(kDigits[reply[1 + i] >> 4]);
    identity[kAt + 2 * i + 1] = static_cast<uint8_t>(kDigits[reply[1 + i] & 0x0F]);
  }
  identity[kAt + 2 * kSerialBytes] = 0;
}

// Unlike the 32-byte fields of the other models, a text here has no length limit of its own: it
// runs until a NUL, even across byte 32. Offset 32 gives the 14 serial digits once they have been
// written.
std::string G1IdentityText(std::span<const uint8_t> identity, size_t offset) {
  if (offset >= identity.size()) return {};
  const std::span<const uint8_t> rest = identity.subspan(offset);
  return std::string(rest.begin(), std::find(rest.begin(), rest.end(), uint8_t{0}));
}

}  // namespace diag::tarnholt
