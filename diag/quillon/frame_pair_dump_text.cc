/*
 * Builds a text report of a model's calibration memory through a reader the caller supplies. Each
 * model's function creates a DumpText, which writes the title between two separator lines, and
 * then adds groups in the order they should appear. A group's lines are formatted from the bytes
 * of one read, so one failing read costs its own group and the rest still follow. The firmware
 * texts come last, and Take hands over the result.
 */
#include "diag/quillon/frame_pair_dump_text.h"

#include <algorithm>

#include "diag/common/trace_log.h"

namespace diag::quillon {
namespace {

// 69 dashes, the frame line of the device texts.
constexpr const char* kSeparator =
    "---------------------------------------------------------------------\r\n";

using Bytes = std::vector<uint8_t>;

int Word(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }
// The top byte is shifted as unsigned, so a set high bit does not overflow an int. The result is
// signed: FF FF FF FE prints as -2.
int Long(const Bytes& b, size_t at) {
  return static_cast<int>(static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 |
                          b[at + 3]);
}
// A text field of the memory: its bytes up to a terminator after them.
std::string Text(const Bytes& b) {
  return std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t{0}));
}
std::string Printable(const Bytes& b) {
  return std::string(
      b.begin(), std::find_if(b.begin(), b.end(), [](uint8_t c) { return c < 0x21 || c > 0x7E; }));
}

// Collects the report in one string. It holds a reference to the reader, which must therefore
// outlive it; the functions below pass their own parameter.
class DumpText {
 public:
  DumpText(const MemoryReader& read, const char* title) : read_(read) {
    text_ += kSeparator;
    text_ += title;
    text_ += kSeparator;
  }
  // Runs `lines` with the bytes of a read that succeeded.
  template <typename Lines>
  void Group(int address, int length, Lines&& lines) {
    // The size check keeps the fixed indexes in the callbacks within the bytes, so `length` must
    // cover the highest index a callback uses.
    if (const std::optional<Bytes> b = read_(address, length); b && b->size() >= size_t(length)) {
      lines(*b);
    }
  }
  template <typename... Args>
  void Line(const char* format, Args... args) {
    text_ += FormatText(format, args...);
  }
  void Info(const std::optional<DeviceInfoBlock>& info) {
    if (!info) return;
    const DeviceInfoTexts t = ParseDeviceInfoBlock(*info);
    Line("  F/W Build Date:\t%s\r\n", t.build_date.c_str());
    Line("  F/W Build Time:\t%s\r\n", t.build_time.c_str());
    Line("  F/W Version:\t%s\r\n", t.version.c_str());
    Line("  Device Name:\t%s\r\n", t.device_name.c_str());
  }
  // Moves the text out, so this must be the last call on the object.
  std::string Take() { return std::move(text_); }

 private:
  const MemoryReader& read_;
  std::string text_;
};

// The groups at 4, 16 and 48 of the DkR600 and DkR700; `full_exposures`
// lists all six entries (DkR600), else the normal one only.
void ModuleGroups(DumpText& d, bool printable_serial, bool full_exposures) {
  // Indexes count from the group's address: b[6] here is memory byte 10.
  d.Group(4, 12, [&](const Bytes& b) {
    d.Line("  Board ver:\t\t%c%c%c%c\r\n", b[0], b[1], b[2], b[3]);
    d.Line("  CID:\t\t\t%c%c\r\n", b[6], b[7]);
    // The first two numbers are joined to form the year: 20, 23, 5, 9 prints "2023.5.9".
    d.Line("  Manufacturing date:\t%d%d.%d.%d\r\n", b[8], b[9], b[10], b[11]);
  });
  d.Group(16, 32, [&](const Bytes& b) {
    d.Line("  DkU Serial:\t\t%s\r\n", (printable_serial ? Printable(b) : Text(b)).c_str());
  });
  // This is the block that ExposureFromCalibration decodes, but printed as stored, without
  // defaults: an erased exposure shows as 65535 and an erased gain as 255.
  d.Group(48, 32, [&](const Bytes& b) {
    d.Line("  StartPosX:\t\t%d\r\n", Word(b, 0));
    d.Line("  StartPosY:\t\t%d\r\n", Word(b, 2));
    d.Line("  Normal Exposure:\t%d\r\n", Word(b, 4));
    d.Line("  Normal Gain:\t\t%d\r\n", b[6]);
    // The length stays 32 even when the report stops here, so the read is the same for both
    // models.
    if (!full_exposures) return;
    d.Line("  Advanced Exposure:\t%d\r\n", Word(b, 8));
    d.Line("  Advanced Gain:\t%d\r\n", b[10]);
    d.Line("  Special Exposure:\t%d\r\n", Word(b, 12));
    d.Line("  Special Gain:\t\t%d\r\n", b[14]);
    d.Line("  Upper Exposure:\t%d\r\n", Word(b, 16));
    d.Line("  Upper Gain:\t\t%d\r\n", b[18]);
    d.Line("  Lower Exposure:\t%d\r\n", Word(b, 20));
    d.Line("  Lower Gain:\t\t%d\r\n", b[22]);
    d.Line("  Normal High Exposure:\t\t%d\r\n", Word(b, 24));
    d.Line("  Normal High Gain:\t\t%d\r\n", b[26]);
  });
}

void ModuleSerial(DumpText& d) {
  d.Group(104, 32, [&](const Bytes& b) { d.Line("  Module Serial:\t%s\r\n", Text(b).c_str()); });
}

// A pair of bytes both 0 or both 0xFF holds nothing.
bool Blank(uint8_t a, uint8_t b) { return (a == 0 && b == 0) || (a == 0xFF && b == 0xFF); }

}  // namespace

std::string DkR600DumpText(const MemoryReader& read, const std::optional<DeviceInfoBlock>& info) {
  DumpText d(read, " Treff EEPROM Data\r\n");
  ModuleGroups(d, /*printable_serial=*/false, /*full_exposures=*/true);
  d.Group(80, 20, [&](const Bytes& b) {
    d.Line("  LFD flag:\t\t%d%d\r\n", b[0], b[1]);
    d.Line("  LFDRefCH1:\t\t%d\r\n", Word(b, 4));
    d.Line("  LFDRefCH2:\t\t%d\r\n", Word(b, 6));
    d.Line("  LFDGainCH1:\t\t%d\r\n", Long(b, 8));
    d.Line("  LFDGainCH2:\t\t%d\r\n", Long(b, 12));
    d.Line("  Effective width:\t%d\r\n", Word(b, 16));
    d.Line("  Effective height:\t%d\r\n", Word(b, 18));
  });
  ModuleSerial(d);
  d.Info(info);
  return d.Take();
}

std::string DkR700DumpText(const MemoryReader& read, const std::optional<DeviceInfoBlock>& info) {
  DumpText d(read, " Treff2 EEPROM Data\r\n");
  ModuleGroups(d, /*printable_serial=*/true, /*full_exposures=*/false);
  d.Group(160, 4, [&](const Bytes& b) {
    d.Line("  centerX:\t\t%d\r\n", Word(b, 0));
    d.Line("  centerY:\t\t%d\r\n", Word(b, 2));
  });
  d.Group(96, 4, [&](const Bytes& b) {
    d.Line("  sclX:\t\t%d\r\n", Word(b, 0));
    d.Line("  sclY:\t\t%d\r\n", Word(b, 2));
  });
  ModuleSerial(d);
  d.Info(info);
  return d.Take();
}

std::string DkR550DumpText(const MemoryReader& read, const std::optional<DeviceInfoBlock>& info) {
  DumpText d(read, " Oxel2 EEPROM Data\r\n");
  d.Group(96, 4, [&](const Bytes& b) {
    // A blank exposure word prints the fixed values 330 and 0, and the stored gain byte b[2] is
    // then ignored.
    if (Blank(b[0], b[1])) {
      d.Line("  Normal Exposure High:\t\t%d\r\n", 330);
      d.Line("  Normal Gain High:\t\t%d\r\n", 0);
    } else {
      d.Line("  Normal Exposure High:\t%d\r\n", Word(b, 0));
      d.Line("  Normal Gain High:\t%d\r\n", b[2]);
    }
  });
  d.Group(112, 4, [&](const Bytes& b) {
    // Bytes 2 and 3 are corrections to bytes 0 and 1. One blank pair is enough to drop them and
    // use the other base values. For 0x80, 0x80, 4, 2 the result is x = 128 + 4 - 128 = 4 and y =
    // 2; for 0x76, 0x6C, 0xFF, 0xFF both are 0.
    const bool blank = Blank(b[0], b[1]) || Blank(b[2], b[3]);
    const int x = blank ? b[0] - 118 : b[0] + b[2] - 128;
    const int y = blank ? b[1] - 108 : b[1] + b[3] - 128;
    // The hex number is the stored byte alone; the number in parentheses is the offset worked out
    // above.
    d.Line("  Compensation offset (x):\t\t%02x (%d)\r\n", b[0], x);
    d.Line("  Compensation offset (y):\t\t%02x (%d)\r\n", b[1], y);
  });
  d.Group(160, 4, [&](const Bytes& b) {
    // One blank pair makes both scales 375, even if the other pair holds a value.
    const bool blank = Blank(b[0], b[1]) || Blank(b[2], b[3]);
    d.Line("  Compensation scale (x):\t\t%d\r\n", blank ? 375 : Word(b, 0));
    d.Line("  Compensation scale (y):\t\t%d\r\n", blank ? 375 : Word(b, 2));
  });
  d.Info(info);
  return d.Take();
}

}  // namespace diag::quillon
