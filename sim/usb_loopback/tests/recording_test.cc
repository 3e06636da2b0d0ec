// What the simulated bus keeps of the requests it carries: the modes, the
// bounds, and snapshots that share the records instead of copying them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/simulated_bus.h"
#include "sim/usb_loopback/loopback_device.h"

namespace platform::usb {
namespace {

using sim::usb_loopback::LoopbackDevice;

constexpr uint8_t kRecordedIn = 0x81;
constexpr uint8_t kRecordedOut = 0x02;

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = bus_.Plug(std::make_shared<LoopbackDevice>(LoopbackDevice::DefaultDescriptor(1, 2)));
    handle_ = bus_.Open(id_);
  }
  // One control write of 3 bytes, then `reads` bulk reads of `size` bytes.
  void Traffic(int reads, size_t size) {
    std::vector<uint8_t> out = {7, 8, 9};
    ASSERT_TRUE(handle_->Control({0x40, 0x21, 1, 0, 3}, out, 100).ok());
    std::vector<uint8_t> in(size);
    for (int i = 0; i < reads; ++i) ASSERT_TRUE(handle_->Bulk(kRecordedIn, in, 100).ok());
  }

  FakeClock clock_;
  SimulatedBus bus_{clock_};
  DeviceId id_ = 0;
  std::unique_ptr<UsbDeviceHandle> handle_;
};

TEST_F(RecordingTest, ModesKeepWhatTheySay) {
  struct Case {
    const char* reason;
    RecordingPolicy policy;
    size_t kept;            // requests kept of the 6 carried
    bool first_is_control;  // the oldest kept is the control write
    size_t bulk_data;       // data bytes kept of a 100-byte read
  } cases[] = {
      {"off: nothing", {RecordingMode::kOff, 1024, 4096}, 0, false, 0},
      {"last requests: all six with data",
       {RecordingMode::kLastRequests, 1024, 4096},
       6,
       true,
       100},
      {"last three", {RecordingMode::kLastRequests, 3, 4096}, 3, false, 100},
      {"payload cut to its limit", {RecordingMode::kLastRequests, 1024, 10}, 6, true, 10},
      {"setup packets and sizes only", {RecordingMode::kSetupOnly, 1024, 4096}, 6, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    bus_.ClearRequests();
    bus_.SetRecording(c.policy);
    Traffic(5, 100);
    EXPECT_EQ(bus_.TotalRequests(), 6u) << "counted whatever is kept";
    const RequestList rec = bus_.Requests();
    ASSERT_EQ(rec.size(), c.kept);
    if (rec.empty()) continue;
    EXPECT_EQ(rec.front().kind == RequestKind::kControl, c.first_is_control);
    if (c.first_is_control) {
      EXPECT_EQ(rec.front().setup.request, 0x21);
      EXPECT_EQ(rec.front().length, 3u);
    }
    EXPECT_EQ(rec.back().kind, RequestKind::kBulkIn);
    EXPECT_EQ(rec.back().length, 100u);
    EXPECT_EQ(rec.back().result.transferred, 100u);
    EXPECT_EQ(rec.back().data.size(), c.bulk_data);
  }
}

// The default keeps a streaming session bounded: a thousand frames of the
// largest scanner's size leave a few megabytes at most in the log.
TEST_F(RecordingTest, DefaultIsBoundedWhateverMoves) {
  constexpr size_t kFrame = 387072;
  Traffic(1000, kFrame);
  const RequestList rec = bus_.Requests();
  size_t kept = 0;
  for (const RecordedRequest& r : rec) kept += r.data.size();
  const RecordingPolicy policy = bus_.recording();
  EXPECT_LE(rec.size(), policy.capacity);
  EXPECT_LE(kept, policy.capacity * policy.payload_limit);
  EXPECT_LE(kept, 8u << 20);
  EXPECT_EQ(bus_.TotalRequests(), 1001u);
}

// A snapshot shares the records: asking again copies no payload, and later
// traffic does not change a snapshot already taken.
TEST_F(RecordingTest, SnapshotsShareRecordsAndStayAsTaken) {
  Traffic(2, 64);
  const RequestList first = bus_.Requests();
  const RequestList second = bus_.Requests();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(&first[1], &second[1]) << "the same record, not a copy";
  EXPECT_EQ(first[1].data.data(), second[1].data.data());
  Traffic(1, 64);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(bus_.Requests().size(), 5u);
  const std::vector<RecordedRequest> copy = first;  // for code that wants its own
  EXPECT_EQ(copy[2].data, first[2].data);
  std::vector<uint8_t> out = {1};
  EXPECT_TRUE(handle_->Bulk(kRecordedOut, out, 10).ok());
  EXPECT_EQ(bus_.Requests().back().data, out) << "OUT data is what went to the device";
}

}  // namespace
}  // namespace platform::usb
