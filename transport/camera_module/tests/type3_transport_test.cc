// The type-3 transport on the virtual module: initialisation, register and
// EEPROM access, the status read, calibration records, traces and pipe
// resets of bad frames.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "transport/camera_module/dk_u500_tq.h"
#include "transport/camera_module/tests/camera_module_fixture.h"
#include "transport/camera_module/type3_register_table.h"

namespace transport {
namespace {

using sim::camera_module::Type3Options;
using sim::vendor_device::EepromImage;
using test_support::CameraModuleFixture;
using test_support::FaultKind;
using test_support::FaultRule;

// Drives the type-3 transport against a simulated module and checks three things: what each call
// returns, which requests reached the bus, and what the module holds afterwards. Most tests start
// from an opened transport with an empty request log, so the logs they compare show only the calls
// under test. Faults and bad trailers are set up before the call they should hit. The last test
// opens the transport itself, because there the open has to fail.
class Type3TransportTest : public CameraModuleFixture {
 protected:
  // Clearing the log drops the requests of Open, but the module's own register log stays and can
  // still be read through Snapshot. The checks are EXPECTs because gtest's fatal ASSERTs can't be
  // used in a function that returns a value.
  std::unique_ptr<CDkU500Tq> OpenTransport(
      sim::camera_module::CameraModuleOptions o = Type3Options()) {
    device_ = Plug(std::move(o));
    auto t = std::make_unique<CDkU500Tq>(nullptr, manager_, clock_);
    EXPECT_EQ(t->Open(0), 1);
    bus_->ClearRequests();
    return t;
  }
  // The EEPROM records (0xD8) sent since the last ClearRequests: address and
  // data-stage length.
  std::vector<std::pair<int, size_t>> EepromRecords() const {
    std::vector<std::pair<int, size_t>> records;
    for (const auto& r : bus_->Requests()) {
      // Reads send 0xD8 as well, to set the address before the data is fetched with 0xD9, so this
      // list holds the records of both reads and writes.
      if (r.kind == test_support::RequestKind::kControl && r.setup.request == 0xD8) {
        // Bytes 1 and 2 are the address, high byte first. The size counts the four header bytes
        // too, so a 32-byte piece is listed as 36 and a bare address as 4.
        records.emplace_back((r.data[1] << 8) | r.data[2], r.data.size());
      }
    }
    return records;
  }
  // The module plugged last, by OpenTransport or by a test, kept so that its registers, EEPROM and
  // pixels can be inspected.
  std::shared_ptr<sim::camera_module::CameraModuleDevice> device_;
};

TEST_F(Type3TransportTest, FirstOpenInitialisesTheModuleWithTheTable) {
  auto t = OpenTransport();
  const auto writes = device_->Snapshot().register_log;
  // Fatal, since the loop below indexes the log up to the table's size.
  ASSERT_GE(writes.size(), kType3RegisterTableSize);
  for (size_t i = 0; i < kType3RegisterTableSize; ++i) {
    EXPECT_EQ(writes[i].address, kType3RegisterTable[i].reg) << i;
    EXPECT_EQ(writes[i].value, kType3RegisterTable[i].value) << i;
  }
  // After the table: 21, then the link-dependent 17, the rest, and the
  // high-speed default exposure 200 (4 := 0, 16 := 50, 7 := 0).
  std::vector<std::pair<int, int>> tail;
  for (size_t i = kType3RegisterTableSize; i < writes.size(); ++i) {
    tail.emplace_back(writes[i].address, writes[i].value);
  }
  // Order counts here. Registers 4, 16 and 7 are written twice: first 0, 10, 0, which is the split
  // form of 40, and then 0, 50, 0 for 200, so the later exposure is the one that stays.
  EXPECT_EQ(tail, (std::vector<std::pair<int, int>>{{21, 32},
                                                    {17, 128},
                                                    {23, 0},
                                                    {24, 98},
                                                    {50, 128},
                                                    {3, 10},
                                                    {19, 0},
                                                    {0, 0},
                                                    {1, 64},
                                                    {2, 64},
                                                    {106, 64},
                                                    {4, 0},
                                                    {16, 10},
                                                    {7, 0},
                                                    {4, 0},
                                                    {16, 50},
                                                    {7, 0}}));
  // The transport waits on the fixture's clock, so the pauses of the set-up can be added up, 20 ms
  // in total.
  EXPECT_EQ(clock_.SleptMs(), 20u);
  EXPECT_EQ(t->capture_enabled(), 1);
}

// Not even the default exposure is written to a module that is already initialised, but the link
// answer is still read.
TEST_F(Type3TransportTest, InitialisedModuleSkipsTheTable) {
  auto o = Type3Options();
  o.initialised = true;
  auto t = OpenTransport(o);
  EXPECT_EQ(device_->Snapshot().register_writes, 0u);
  EXPECT_EQ(t->capture_enabled(), 1) << "as constructed";
  EXPECT_EQ(t->link_answer(), 1);
}

// The module is plugged in but Open is not called, so the write must be refused without sending
// anything.
TEST_F(Type3TransportTest, RegisterWritesNeedACountedDevice) {
  Plug(Type3Options());
  CDkU500Tq t(nullptr, manager_, clock_);
  EXPECT_EQ(t.WriteRegister(3, 4), 0);
  EXPECT_EQ(bus_->TotalRequests(), 0u);
}

TEST_F(Type3TransportTest, WriteEepromAlignsToPages) {
  auto t = OpenTransport();
  std::vector<uint8_t> data(40);
  // Starts at 1 and counts up, so that each byte is distinct and none is zero.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(t->WriteEeprom(30, data.data(), 40), 1);
  // Bytes 30 and 31 go singly up to the page start at 32, then a whole page of 32, then the last 6
  // at 64: 1 + 1 + 32 + 6 = 40. Each length listed is 4 more than its piece.
  EXPECT_EQ(EepromRecords(),
            (std::vector<std::pair<int, size_t>>{{30, 5}, {31, 5}, {32, 36}, {64, 10}}));
  const auto eeprom = device_->Snapshot().eeprom;
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 30, eeprom.begin() + 70), data);

  std::vector<uint8_t> back(40);
  bus_->ClearRequests();
  ASSERT_EQ(t->ReadEeprom(30, back.data(), 40), 1);
  EXPECT_EQ(back, data);
  // Reads are not aligned to pages: 32 bytes from 30, then the remaining 8 from 62.
  EXPECT_EQ(EepromRecords(), (std::vector<std::pair<int, size_t>>{{30, 4}, {62, 4}}));
}

// A range that reaches 8192 is refused, as 8190 + 2 and 8180 + 12 do, and so is a negative
// address, in both cases before any request. Within range, 70 bytes take pieces of 32, 32 and 6,
// and one failed piece must fail the whole call even if later ones succeed.
TEST_F(Type3TransportTest, EepromFailsOnAnyFailedPieceAndOutOfRange) {
  auto t = OpenTransport();
  std::vector<uint8_t> buffer(70);
  EXPECT_EQ(t->ReadEeprom(8190, buffer.data(), 2), 0);
  EXPECT_EQ(t->WriteEeprom(8180, buffer.data(), 12), 0);
  EXPECT_EQ(t->ReadEeprom(-1, buffer.data(), 2), 0);
  EXPECT_EQ(bus_->TotalRequests(), 0u);
  // The first of three pieces fails; the last succeeds.
  Fault(FaultRule::OnControl(0xD9, FaultKind::kStall));
  EXPECT_EQ(t->ReadEeprom(0, buffer.data(), 70), 0);
  Fault(FaultRule::OnControl(0xD8, FaultKind::kStall));
  EXPECT_EQ(t->WriteEeprom(0, buffer.data(), 70), 0);
}

TEST_F(Type3TransportTest, StatusScalesInSixtyFourBitsAndRefusesZero) {
  struct Case {
    std::array<uint16_t, 6> answer;
    int first, second, result;
    int third, sixth;
  };
  // In the first row the answers 0x0100 and 0x0200 differ by a factor of two, as do the arguments,
  // and both values come out as 32768. The -1 in the refused rows is the test's own fill, which
  // shows that the output is left untouched.
  const Case cases[] = {
      {{0x0010, 0x0020, 0x0100, 0, 0, 0x0200}, 1024, 512, 1, 32768, 32768},
      {{0, 0, 0xFFFF, 0, 0, 0xFFFF}, 1, 1, 1, INT_MAX, INT_MAX},  // capped, not wrapped
      {{0, 0, 0x0100, 0, 0, 0x0200}, 0, 512, 0, -1, -1},
      {{0, 0, 0x0100, 0, 0, 0x0200}, 512, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    auto o = Type3Options();
    o.status_values = c.answer;
    auto t = OpenTransport(o);
    int values[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(t->ReadStatus(c.first, c.second, values), c.result);
    EXPECT_EQ(values[2], c.third);
    EXPECT_EQ(values[5], c.sixth);
    if (c.result == 0) {
      EXPECT_EQ(bus_->TotalRequests(), 0u) << "refused before asking";
    }
    bus_->Unplug(id_);
  }
}

TEST_F(Type3TransportTest, CalibrationRecords) {
  auto o = Type3Options();
  std::vector<uint8_t> record(32);
  for (size_t i = 0; i < 16; ++i) record[i] = static_cast<uint8_t>(i * 3);
  // The 32-byte record at 40 ends at 71, right before the four bytes at 72.
  o.eeprom = EepromImage::Calibrated({{40, record}, {72, {0, 0, 0x41, 0x03}}});
  auto t = OpenTransport(o);
  int values[8] = {};
  ASSERT_EQ(t->ReadCalibrationAt40(values), 1);
  EXPECT_EQ(values[0], 0x0300);
  // Little-endian: byte 14 holds 14 * 3 = 42 and byte 15 holds 45.
  EXPECT_EQ(values[7], (45 << 8) | 42);
  int byte = 0, exposure = 0;
  ASSERT_EQ(t->ReadCalibrationByte(&byte), 1);
  EXPECT_EQ(byte, 0x41);
  ASSERT_EQ(t->ReadCalibrationExposure(&exposure), 1);
  // The exposure joins two bytes, 0x41 as the upper bits and 3 as the low two: 65 * 4 + 3 = 263.
  EXPECT_EQ(exposure, (0x41 << 2) | 3);
  Fault(FaultRule::OnControl(0xD9, FaultKind::kStall));
  EXPECT_EQ(t->ReadCalibrationAt96(values), 0);
  // A failed read overwrites the earlier 0x0300 with -1, so callers can't take old values for new
  // ones.
  EXPECT_EQ(values[0], -1);
}

TEST_F(Type3TransportTest, BadFramesResetThePipeAndAreTraced) {
  auto t = OpenTransport();
  ASSERT_EQ(t->SetSensorOn(1), 1);
  std::vector<std::string> lines;
  // The sink writes into lines, which is declared first and so outlives it.
  platform::ScopedDebugSink sink([&](std::string_view line) { lines.emplace_back(line); });
  device_->InjectTrailer(1, "HV7131", 0x10);
  std::vector<uint8_t> image(CDkU500Tq::kImageBytes);
  bus_->ClearRequests();
  ASSERT_EQ(t->ReadFrame(image.data(), nullptr), 1);
  // The bad frame is read in full, then the pipe is reset and the frame requested again. The call
  // returns 1 because the second try is good.
  EXPECT_EQ(Log(), (std::vector<std::string>{"C6 00", "bulk 376320", "bulk 64", "reset", "C6 00",
                                             "bulk 376320", "bulk 64"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"[QVE] \n\r ERR_FRAME", "[QVE] read fail count 1\n"}));
  EXPECT_EQ(image, device_->LastPixels());

  lines.clear();
  // The text has the letter O in place of the digit 1's neighbour 1, so this time the text check
  // fails and the trace shows the text and then a hex dump.
  device_->InjectTrailer(1, "HV7O31", 0);
  ASSERT_EQ(t->ReadFrame(image.data(), nullptr), 1);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[QVE] \n\r ERR_STRING_MSG = HV7O31");
  // rfind with position 0 tests for a prefix; only the start of the dump is compared.
  EXPECT_EQ(lines[1].rfind("[QVE] \n\r00 00 00", 0), 0u) << lines[1];
}

TEST_F(Type3TransportTest, CaptureDisabledRefusesFrames) {
  auto t = OpenTransport();
  ASSERT_EQ(t->SetCaptureEnabled(0), 1);
  std::vector<uint8_t> image(CDkU500Tq::kImageBytes);
  // Cleared after the switch, which sends a request of its own, so the zero below belongs to
  // ReadFrame alone.
  bus_->ClearRequests();
  EXPECT_EQ(t->ReadFrame(image.data(), nullptr), 0);
  EXPECT_EQ(bus_->TotalRequests(), 0u);
}

// The result tells whether the byte differs from the last one seen, while the byte itself is
// stored either way, as the 0xFF replaced by 0 shows. A second poll after the same frame therefore
// returns 0.
TEST_F(Type3TransportTest, PollByteReportsChanges) {
  auto t = OpenTransport();
  uint8_t byte = 0xFF;
  EXPECT_EQ(t->PollPipeByte(&byte), 0) << "no frame yet: the byte is the last one (0)";
  EXPECT_EQ(byte, 0);
  std::vector<uint8_t> image(CDkU500Tq::kImageBytes);
  ASSERT_EQ(t->SetSensorOn(1), 1);
  ASSERT_EQ(t->ReadFrame(image.data(), nullptr), 1);
  EXPECT_EQ(t->PollPipeByte(&byte), 1);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(t->PollPipeByte(&byte), 0);
}

// A module that refuses any write of its set-up is not ready for frames: the
// open fails and leaves the device closed, on the first open after power-up
// and on one of an initialised module alike.
TEST_F(Type3TransportTest, RefusedSetUpWriteFailsTheOpen) {
  struct Case {
    const char* what;
    bool initialised;
    uint8_t request;
    int skip;  // requests of that code taken before the refusal
  };
  // The skips into 0xC3 count from the first table write, so 150 and 162 depend on the table's
  // size. If the table or the writes after it change in number, these rows must be moved to still
  // hit the step they name.
  const Case cases[] = {
      {"capture enable", false, 0xCC, 0},
      {"request D3", false, 0xD3, 0},
      {"sensor off", false, 0xC2, 0},
      {"a write of the register table", false, 0xC3, 60},
      {"a register write after the table", false, 0xC3, 150},
      {"the default exposure", false, 0xC3, 162},
      {"sensor off of an initialised module", true, 0xC2, 0},
  };
  for (const Case& c : cases) {
    auto o = Type3Options();
    o.initialised = c.initialised;
    device_ = Plug(o);
    FaultRule rule = FaultRule::OnControl(c.request, FaultKind::kStall);
    rule.skip = c.skip;
    // Set before Open, because the requests to be refused are sent during it.
    Fault(rule);
    CDkU500Tq t(nullptr, manager_, clock_);
    EXPECT_EQ(t.Open(0), 0) << c.what;
    EXPECT_EQ(t.device_count(), 0) << c.what;
    EXPECT_EQ(t.GetDeviceHandle(), kInvalidDeviceHandle) << c.what;
    bus_->Unplug(id_);
  }
}

}  // namespace
}  // namespace transport
