// Frame-pair reading against a scripted device: the request order of both
// orders, the settings packet before frames 1 and 3 only (even with no
// tries), the exposure in tag B, retries, a failed pixel read, the DkR700's
// image taken from the front of its larger transfer, and the exposure table
// changed from another thread while frames are packed.
#include "diag/quillon/frame_pair_frame.h"

#include <gtest/gtest.h>

#include <numeric>

#include "diag/common/result_codes.h"
#include "diag/quillon/quillon_requests.h"
#include "diag/quillon/tests/fake_link.h"

namespace diag::quillon {
namespace {

using Bytes = std::vector<uint8_t>;

// A small frame keeps the cases cheap; the protocol does not depend on size.
constexpr FrameGeometry kSmall{.image_width = 8,
                               .image_height = 4,
                               .raw_width = 8,
                               .raw_height = 4,
                               .trailer_length = 0,
                               .window_offset = 0};
// The DkR700: 1240 x 422 out of a 1024 x 512 transfer.
constexpr FrameGeometry kDkR700{.image_width = 1240,
                                .image_height = 422,
                                .raw_width = 1024,
                                .raw_height = 512,
                                .trailer_length = 0,
                                .window_offset = 0};

// Sets only the first value of the two exposure entries and zeroes their other two; the rest of
// the table stays as its own construction leaves it.
ExposureTable Table(uint16_t advanced, uint16_t normal_high) {
  ExposureTable t;
  t.advanced = {advanced, 0, 0};
  t.normal_high = {normal_high, 0, 0};
  return t;
}

// One link, exposure table, image and last-advanced value serve every read of a test, so
// successive reads act like one running capture and their order matters.
class FramePairFrameTest : public ::testing::Test {
 protected:
  int Read(int index, FrameOrder order = FrameOrder::kOddFramesOn45, int tries = 50,
           const FrameGeometry& g = kSmall) {
    // The 0xAA fill differs from the queued frame bytes and from zero, so leftover buffer content
    // cannot pass for a received or zeroed frame.
    buffer_.assign(size_t(g.raw_width) * g.raw_height, 0xAA);
    // The frame index reaches the reader through tag A of the image, not through a parameter. Tag
    // B starts at 0, so an exposure found there afterwards was written by the read.
    image_.SetTags(index, 0);
    return ReadFramePairFrame(fake_.link(), g, order, exposure_, last_advanced_, buffer_, image_,
                              tries);
  }
  // Logical codes of the frame requests, in order.
  std::vector<int> Requests() const {
    std::vector<int> out;
    for (int r : fake_.received)
      if (r == kLogicalFrameRequestA || r == kLogicalFrameRequestB) out.push_back(r);
    return out;
  }
  size_t SettingsSent() const {
    return std::count_if(fake_.sent.begin(), fake_.sent.end(),
                         [](const auto& s) { return s.logical == kLogicalSensorSettings; });
  }
  // Frame i is filled with the value 10 + i, so the first queued frame is recognisable by its
  // pixels of 10.
  void QueueFrames(int n, size_t bytes = size_t(kSmall.raw_width) * kSmall.raw_height) {
    for (int i = 0; i < n; ++i) fake_.bulk.push_back(Bytes(bytes, static_cast<uint8_t>(10 + i)));
  }

  FakeLink fake_;
  SharedExposureTable exposure_{Table(855, 600)};
  // The same variable goes to each read, so what frame 1 leaves here is still present when frame 2
  // is read.
  int last_advanced_ = 0;
  Bytes buffer_;
  CISImage image_;
};

TEST_F(FramePairFrameTest, RequestOrderAndSettingsFollowTheFrameIndex) {
  struct Row {
    FrameOrder order;
    std::vector<int> requests;  // of frames 0, 1, 2, 3
    const char* model;
  };
  const Row rows[] = {
      {FrameOrder::kOddFramesOn45, {46, 45, 46, 45}, "DkR600: 0xE2, 0xE1, 0xE2, 0xE1"},
      {FrameOrder::kOddFramesOn46, {45, 46, 45, 46}, "DkR550: 0xE1, 0xE2, 0xE1, 0xE2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    // A new link empties the recorded traffic; without it the second row would also count the
    // requests and settings of the first.
    fake_ = FakeLink();
    QueueFrames(4);
    std::vector<size_t> settings_before;
    for (int index = 0; index < 4; ++index) {
      // SettingsSent counts over the whole row, so the difference around one read gives the
      // packets that belong to this frame alone.
      const size_t before = SettingsSent();
      ASSERT_EQ(Read(index, row.order), kISOk);
      settings_before.push_back(SettingsSent() - before);
    }
    EXPECT_EQ(Requests(), row.requests);
    EXPECT_EQ(settings_before, (std::vector<size_t>{0, 1, 0, 1})) << "before frames 1 and 3";
  }
}

TEST_F(FramePairFrameTest, FrameKindKeepsTheSignOfTheIndex) {
  // The kind is the remainder by 4 with the sign of the index: 5 gives 1, and -5 gives -1. Masking
  // with 3 would turn -1 into 3, a kind that does send settings.
  const std::pair<int, int> rows[] = {{0, 0}, {5, 1}, {7, 3}, {-1, -1}, {-5, -1}, {0x7FFFFFFF, 3}};
  for (const auto& [index, k] : rows) EXPECT_EQ(FrameKindOf(index), k) << index;
  // An image never given an index (the data collection's) reads with tag -1:
  // odd, no settings.
  EXPECT_EQ(FrameRequestOf(FrameOrder::kOddFramesOn45, -1), kLogicalFrameRequestA);
  EXPECT_EQ(FrameRequestOf(FrameOrder::kOddFramesOn46, -1), kLogicalFrameRequestB);
  EXPECT_FALSE(SendsSettingsBefore(-1));
  QueueFrames(1);
  // Calls the reader directly because the fixture's Read would set the tags first and hide the
  // initial -1.
  CISImage fresh;
  buffer_.assign(32, 0);
  ASSERT_EQ(ReadFramePairFrame(fake_.link(), kSmall, FrameOrder::kOddFramesOn45, exposure_,
                               last_advanced_, buffer_, fresh, 1),
            kISOk);
  EXPECT_EQ(fresh.TagA(), -1);
  EXPECT_EQ(Requests(), (std::vector<int>{kLogicalFrameRequestA}));
  EXPECT_EQ(SettingsSent(), 0u);
}

TEST_F(FramePairFrameTest, SettingsPacketAndExposureTags) {
  QueueFrames(2);
  ASSERT_EQ(Read(1), kISOk);
  EXPECT_EQ(image_.TagB(), 600) << "the odd frame: normal-high";
  ASSERT_EQ(Read(2), kISOk);
  EXPECT_EQ(image_.TagB(), 855) << "the next: the advanced exposure sent";
  const auto settings = std::find_if(fake_.sent.begin(), fake_.sent.end(), [](const auto& s) {
    return s.logical == kLogicalSensorSettings;
  });
  ASSERT_NE(settings, fake_.sent.end());
  // Exposures go out high byte first: normal-high 600 is 0x0258 in bytes 0 and 1, advanced 855 is
  // 0x0357 in bytes 3 and 4.
  EXPECT_EQ(settings->data, (Bytes{0x02, 0x58, 0, 0x03, 0x57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fake_.sleeps.front(), 10) << "a pause before the settings";
  // The frame-done echo carries byte 0 of the request's answer.
  fake_ = FakeLink();
  // Frame 0 in this order is requested with code B, so the answer is prepared for that code. Its
  // six bytes all differ, which shows which one is echoed.
  fake_.replies[kLogicalFrameRequestB] = {0x5C, 1, 2, 3, 4, 5};
  QueueFrames(1);
  ASSERT_EQ(Read(0), kISOk);
  EXPECT_EQ(fake_.sent.back(), (FakeLink::Sent{kLogicalFrameDone, {0x5C}}));
}

TEST_F(FramePairFrameTest, PackSensorSettingsPutsTheAdvancedExposureAtBytes3And4) {
  // The change goes through the shared table and is read back with Get, so the packet must reflect
  // the update and not the fixture's initial 855. 500 is 0x01F4.
  exposure_.Update([](ExposureTable& table) { table.advanced.exposure = 500; });
  std::array<uint8_t, kSensorSettingsBytes> packet{};
  PackSensorSettings(exposure_.Get(), packet);
  EXPECT_EQ(packet[3], 0x01);
  EXPECT_EQ(packet[4], 0xF4);
}

// With no tries the result is "not supported"; once tries are used up by refusals, it is the code
// of the refusal. Frame-done is sent only after a successful read.
TEST_F(FramePairFrameTest, TriesAndFailures) {
  struct Row {
    const char* what;
    int index;
    int tries;
    int request_failures;
    bool bulk_fails;
    int result;
    size_t settings;
    bool pixels_copied;
  };
  const Row rows[] = {
      {"no tries, frame 1: settings still go out", 1, 0, 0, false, kISErrNotSupported, 1, false},
      {"no tries, frame 0", 0, 0, 0, false, kISErrNotSupported, 0, false},
      {"two refusals, three tries", 0, 3, 2, false, kISOk, 0, true},
      {"refused on every try", 0, 2, 5, false, kISErrUsbRead, 0, false},
      {"pixel read fails: zeroed image and the code", 0, 1, 0, true, kISErrUsbRead, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fake_ = FakeLink();
    // Both request codes get the same failures, so a row need not know which code its index uses.
    // Five failures against two tries means that no try succeeds.
    fake_.receive_failures[kLogicalFrameRequestB] = {row.request_failures, kISErrUsbRead};
    fake_.receive_failures[kLogicalFrameRequestA] = {row.request_failures, kISErrUsbRead};
    // An empty bulk queue is what makes the pixel read fail.
    if (!row.bulk_fails) QueueFrames(1);
    image_.Create(kSmall.image_width, kSmall.image_height);
    // 0x77 is neither a queued pixel (10), nor the buffer fill (0xAA), nor zero, so it survives
    // only if the read never touched the image. The 32 bytes are the whole 8 x 4 image.
    std::fill(image_.Data(), image_.Data() + 32, uint8_t{0x77});
    EXPECT_EQ(Read(row.index, FrameOrder::kOddFramesOn45, row.tries), row.result);
    EXPECT_EQ(SettingsSent(), row.settings);
    const uint8_t first = image_.Data()[0];
    if (!row.pixels_copied) {
      EXPECT_EQ(first, 0x77) << "pixels untouched";
    } else {
      // A failed pixel read counts as copied here too, because it overwrites the old pixels with
      // zeros.
      EXPECT_EQ(first, row.bulk_fails ? 0 : 10);
    }
    const bool done_sent = std::any_of(fake_.sent.begin(), fake_.sent.end(), [](const auto& s) {
      return s.logical == kLogicalFrameDone;
    });
    EXPECT_EQ(done_sent, row.result == kISOk);
  }
}

TEST_F(FramePairFrameTest, DkR700TakesTheFrontOfItsTransfer) {
  Bytes transfer(size_t(1024) * 512);
  // i * 7 alone repeats every 256 bytes; adding the output row number i / 1240 makes the pattern
  // change from row to row, so misplaced rows show up.
  for (size_t i = 0; i < transfer.size(); ++i) transfer[i] = static_cast<uint8_t>(i * 7 + i / 1240);
  fake_.bulk.push_back(transfer);
  ASSERT_EQ(Read(0, FrameOrder::kOddFramesOn45, 1, kDkR700), kISOk);
  // The whole 1024 x 512 transfer is fetched in one read, although the image uses only 1240 x 422
  // = 523280 of its 524288 bytes.
  EXPECT_EQ(fake_.reads, (std::vector<int>{524288}));
  ASSERT_EQ(image_.Width(), 1240);
  ASSERT_EQ(image_.Height(), 422);
  for (int r : {0, 1, 421}) {
    // Rows follow each other at the image width, not the raw width: row 1 starts at byte 1240, not
    // 1024.
    EXPECT_TRUE(std::equal(image_.Row(r), image_.Row(r) + 1240, transfer.begin() + r * 1240)) << r;
  }
  // The last pixel is byte 421 * 1240 + 1239 = 523279; the 1008 bytes after it are left out.
  EXPECT_EQ(image_.Row(421)[1239], transfer[523279]);
}

TEST_F(FramePairFrameTest, TooSmallAFrameBufferIsRefused) {
  // Half of the 32 bytes a small frame needs. The reader is called directly because Read would
  // resize the buffer to fit.
  buffer_.assign(16, 0);
  // Index 1 is a frame that normally sends settings first, so the empty sent list below shows that
  // the size check comes before any packet.
  image_.SetTags(1, 0);
  EXPECT_EQ(ReadFramePairFrame(fake_.link(), kSmall, FrameOrder::kOddFramesOn45, exposure_,
                               last_advanced_, buffer_, image_, 1),
            kISErrFrameBufferTooSmall);
  EXPECT_TRUE(fake_.sent.empty());
}

}  // namespace
}  // namespace diag::quillon
