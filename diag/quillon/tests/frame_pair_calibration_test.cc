// What the frame-pair models take from their memories at open, and their
// device texts, from calibrated, erased and zeroed memories.
#include "diag/quillon/frame_pair_calibration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "diag/quillon/frame_pair_dump_text.h"

namespace diag::quillon {
namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, kCalibrationBlockBytes>;

// A comparable pair, so that expected tables can be written as plain numbers.
struct Entry {
  int exposure, gain;
  bool operator==(const Entry&) const = default;
};
Entry Of(const ExposureEntry& e) { return {e.exposure, e.gain}; }

// A memory of `fill` with fields written in.
class Memory {
 public:
  // Neither Put nor At checks its range: the address plus the length must stay within `size`,
  // which is 8192 unless given. Put returns the object so that fields can be chained.
  explicit Memory(uint8_t fill, size_t size = 8192) : bytes_(size, fill) {}
  Memory& Put(int address, Bytes bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + address);
    return *this;
  }
  Memory& PutText(int address, std::string_view text) {
    return Put(address, Bytes(text.begin(), text.end()));
  }
  template <size_t N>
  std::array<uint8_t, N> At(int address) const {
    std::array<uint8_t, N> out;
    std::copy_n(bytes_.begin() + address, N, out.begin());
    return out;
  }
  // The reader keeps a pointer to this memory, which must live until the last read. A temporary is
  // fine as long as the reader is used within the same full expression.
  MemoryReader Reader(std::vector<int> failing = {}) const {
    return [this, failing](int address, int length) -> std::optional<Bytes> {
      // A read fails when its start address is listed; one that merely runs over a listed address
      // succeeds.
      if (std::find(failing.begin(), failing.end(), address) != failing.end()) return std::nullopt;
      return Bytes(bytes_.begin() + address, bytes_.begin() + address + length);
    };
  }

 private:
  Bytes bytes_;
};

// The calibrated module of the virtual type-5 scanner, as the factory wrote it.
Memory CalibratedDkR600() {
  Memory m(0xFF);
  m.Put(4, {5, 0, 1, 0}).PutText(10, "Q1").Put(12, {20, 25, 11, 3});
  // The field is zeroed before the text goes in, so the serial ends at a zero byte and does not
  // run on into the 0xFF fill.
  m.Put(16, Bytes(32, 0)).PutText(16, "KXT-0001");
  // Values are stored high byte first, four bytes to an entry from address 52 on: 01 A4 is 420, 00
  // A0 is 160, 03 FF is 1023. The special entry lies before upper and lower here, unlike in the
  // expected tables below.
  m.Put(48, {0,    0,    0,  0, 0x01, 0xA4, 0, 0, 0x00, 0xA0, 0, 0, 0x03, 0xFF, 0, 0,
             0x04, 0x00, 32, 0, 0x04, 0x00, 8, 0, 0x02, 0x58, 0, 0, 0,    0,    0, 0});
  // The last four bytes, at addresses 96 to 99, are the effective frame: 01 63 is 355 and 03 39 is
  // 825.
  m.Put(80, {1,    0,    0, 0,    0x02, 0x00, 0x01, 0xF2, 0,    0x01,
             0x11, 0x70, 0, 0x01, 0x0D, 0x88, 0x01, 0x63, 0x03, 0x39});
  m.Put(104, Bytes(32, 0)).PutText(104, "KXTM-0001");
  return m;
}

DeviceInfoBlock Info() {
  // Starts as all zeros, so each text put in is followed by a terminator.
  DeviceInfoBlock b{};
  const auto put = [&](size_t at, std::string_view t) {
    std::copy(t.begin(), t.end(), b.begin() + at);
  };
  put(0, "Nov 20 2025");
  put(12, "10:42:07");
  put(21, "DkU");
  put(29, "2.13.77");  // byte 34 is zeroed: "2.13."
  return b;
}

// An erased block yields the built-in values, but a zeroed one is taken at its word: a zero
// exposure does not bring back the default.
TEST(FramePairCalibrationTest, ExposureTableOfEachMemoryState) {
  struct Row {
    const char* state;
    Block block;
    std::array<Entry, 6> entries;  // normal, advanced, upper, lower, special, normal-high
  };
  Block zeroed{};
  const Row rows[] = {
      {"calibrated",
       CalibratedDkR600().At<32>(48),
       {{{420, 0}, {160, 0}, {1024, 32}, {1024, 8}, {1023, 0}, {600, 0}}}},
      {"erased", ErasedBlock(), {{{420, 0}, {160, 0}, {160, 32}, {160, 8}, {140, 0}, {600, 0}}}},
      {"zeroed: zeros are values", zeroed, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    const ExposureTable t = ExposureFromCalibration(row.block);
    const std::array<Entry, 6> got{Of(t.normal), Of(t.advanced), Of(t.upper),
                                   Of(t.lower),  Of(t.special),  Of(t.normal_high)};
    EXPECT_EQ(got, row.entries);
  }
  // DkR700: the normal entry only.
  const Block erased = ErasedBlock();
  // Seven bytes are enough for the normal entry, whose exposure and gain end at offset 6. When
  // erased it falls back to 380, and the other five entries stay zero.
  const ExposureTable t700 = DkR700ExposureFromCalibration(std::span(erased).first<7>());
  EXPECT_EQ(Of(t700.normal), (Entry{380, 0}));
  for (const auto* e : {&t700.advanced, &t700.upper, &t700.lower, &t700.special, &t700.normal_high})
    EXPECT_EQ(Of(*e), (Entry{0, 0}));
}

TEST(FramePairCalibrationTest, EffectiveFrameSerialsVersionsAndInfoBlock) {
  // The size passed in is the fallback for an erased block; a calibrated block overrides both
  // numbers.
  EXPECT_EQ(EffectiveFrameOf(ErasedBlock(), 896, 432), (EffectiveFrame{896, 432}));
  EXPECT_EQ(EffectiveFrameOf(CalibratedDkR600().At<32>(80), 896, 432), (EffectiveFrame{355, 825}));
  EXPECT_EQ(HardwareVersionText(std::array<uint8_t, 4>{5, 0, 1, 0}), "5.0.1.0");

  struct Serial {
    Bytes answer;
    std::string plain, printable;
    const char* why;
  };
  // The plain text keeps whatever stands before the terminator. The printable one also stops at a
  // space, so "KXT2 1" becomes "KXT2", and is empty when the first byte is 0x7F. With 32
  // characters and no terminator, the array's end is the limit.
  const Serial serials[] = {
      {{'K', 'X', 'T', '2', '-', '1'}, "KXT2-1", "KXT2-1", "ends at its terminator"},
      {{'K', 'X', 'T', '2', ' ', '1'}, "KXT2 1", "KXT2", "a space in byte 5"},
      {{0x7F, 'K', 'X'}, "\x7FKX", "", "first byte 0x7F"},
      {Bytes(32, 'A'), std::string(32, 'A'), std::string(32, 'A'), "all 32 bytes"},
  };
  for (const Serial& s : serials) {
    std::array<uint8_t, 32> a{};
    std::copy(s.answer.begin(), s.answer.end(), a.begin());
    EXPECT_EQ(SerialText(a), s.plain) << s.why;
    EXPECT_EQ(PrintableSerialText(a), s.printable) << s.why;
  }
  const DeviceInfoTexts info = ParseDeviceInfoBlock(Info());
  EXPECT_EQ(info.build_date, "Nov 20 2025");
  EXPECT_EQ(info.build_time, "10:42:07");
  EXPECT_EQ(info.device_name, "DkU");
  EXPECT_EQ(info.version, "2.13.") << "five characters at most";
}

TEST(FramePairCalibrationTest, DkR550MemoryValues) {
  // The fourth byte is fixed at 0, so the cases differ in exposure and gain alone. 00 C8 is 200
  // and 10 is a gain of 16.
  const auto nh = [](Bytes b) {
    return DkR550NormalHigh(std::array<uint8_t, 4>{b[0], b[1], b[2], 0});
  };
  // Asserted first, because the next lines dereference the optional.
  ASSERT_TRUE(nh({0x00, 0xC8, 0x10}));
  EXPECT_EQ(Of(*nh({0x00, 0xC8, 0x10})), (Entry{200, 16}));
  // A blank gain counts as 0 and the exposure is still used; a blank exposure drops the pair
  // altogether.
  EXPECT_EQ(Of(*nh({0x00, 0xC8, 0xFF})), (Entry{200, 0}));
  EXPECT_FALSE(nh({0xFF, 0xFF, 0xFF})) << "erased: the table keeps (320, 0)";

  struct Row {
    std::array<uint8_t, 4> bytes;
    std::optional<Decenter> decenter;
  };
  // The second and third rows differ only in their first byte: 05 in place of 00 makes the whole
  // result empty.
  const Row rows[] = {
      {{0x00, 0x90, 0x05, 0x00}, Decenter{-118, 36}},
      {{0x00, 0x90, 0x00, 0x10}, Decenter{-128, 32}},
      {{0x05, 0x90, 0x00, 0x10}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(DkR550Decenter(row.bytes), row.decenter);
}

std::string Golden(const std::string& name) {
  // Opened in binary so that CR LF stays as it is on each platform. A file that is not there reads
  // as an empty text and fails the comparison.
  std::ifstream in(std::string(KIT_QUILLON_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FramePairDumpTextTest, GoldenTextsPerModelAndMemory) {
  // Starts from the DkR600 memory and replaces the fields in which the DkR700 case differs.
  Memory dkr700 = CalibratedDkR600();
  dkr700.Put(16, Bytes(32, 0)).PutText(16, "KXT2 0001");  // cut at the space
  dkr700.Put(96, {0x01, 0x38, 0x01, 0x38}).Put(160, {0, 12, 0xFF, 0xF6});
  // The DkR550 memory has 174 bytes, so the fields put in must end by then; the last one ends at
  // 164.
  Memory oxel(0, 174);
  oxel.Put(96, {0x00, 0xC8, 0x10})
      .Put(112, {0x00, 0x90, 0x05, 0x00})
      .Put(160, {0x01, 0x38, 0x01, 0x34});
  const Memory erased(0xFF);
  struct Row {
    const char* file;
    std::string text;
  };
  const Row rows[] = {
      {"dkr600_calibrated.txt", DkR600DumpText(CalibratedDkR600().Reader(), Info())},
      {"dkr600_erased.txt", DkR600DumpText(erased.Reader(), std::nullopt)},
      {"dkr700_calibrated.txt", DkR700DumpText(dkr700.Reader(), Info())},
      {"dkr700_erased.txt", DkR700DumpText(erased.Reader(), std::nullopt)},
      {"dkr550_calibrated.txt", DkR550DumpText(oxel.Reader(), Info())},
      {"dkr550_erased.txt", DkR550DumpText(Memory(0xFF, 174).Reader(), std::nullopt)},
  };
  for (const Row& row : rows) {
#ifdef KIT_WRITE_GOLDEN  // regenerates the files after a deliberate change
    // The temporary stream closes at the end of the statement, so the comparison below reads the
    // text just written and passes. A regenerating run therefore checks nothing.
    std::ofstream(std::string(KIT_QUILLON_GOLDEN_DIR) + "/" + row.file, std::ios::binary)
        << row.text;
#endif
    EXPECT_EQ(row.text, Golden(row.file)) << row.file;
  }
}

TEST(FramePairDumpTextTest, AGroupWhoseReadFailsIsLeftOut) {
  const Memory m = CalibratedDkR600();
  // 48 is the start of the exposure block and 104 that of the module serial. The serial at 16 and
  // the effective size from the block at 80 must still appear, as one failed group does not end
  // the text.
  const std::string text = DkR600DumpText(m.Reader({48, 104}), Info());
  EXPECT_EQ(text.find("Normal Exposure"), std::string::npos);
  EXPECT_EQ(text.find("Module Serial"), std::string::npos);
  EXPECT_NE(text.find("  DkU Serial:\t\tKXT-0001\r\n"), std::string::npos);
  EXPECT_NE(text.find("  Effective width:\t355\r\n"), std::string::npos);
  // The DkR550's two-tab variants when the exposure bytes are blank.
  Memory oxel(0, 174);
  oxel.Put(96, {0xFF, 0xFF, 0x00});
  const std::string t550 = DkR550DumpText(oxel.Reader(), std::nullopt);
  EXPECT_NE(t550.find("  Normal Exposure High:\t\t330\r\n  Normal Gain High:\t\t0\r\n"),
            std::string::npos);
  EXPECT_NE(t550.find("  Compensation offset (x):\t\t00 (-118)\r\n"), std::string::npos);
}

}  // namespace
}  // namespace diag::quillon
