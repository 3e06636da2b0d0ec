// Register file, identity, trailer and bulk stream: the small parts a model
// composes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "sim/vendor_device/bulk_stream.h"
#include "sim/vendor_device/device_identity.h"
#include "sim/vendor_device/frame_trailer.h"
#include "sim/vendor_device/register_file.h"

namespace sim::vendor_device {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RegisterFileTest, PresetWriteReadAndBoundedLog) {
  RegisterFile regs(256, 0, /*log_capacity=*/3);
  regs.Preset({{0x25, 0x03}, {0x26, 0x0D}, {0x27, 0x40}});
  EXPECT_EQ(regs.GetBigEndian(0x25, 3), 200000u);
  EXPECT_EQ(regs.WriteCount(), 0u) << "power-up values are not host writes";
  for (uint8_t v = 1; v <= 4; ++v) EXPECT_TRUE(regs.Set(119, v));
  EXPECT_EQ(regs.Get(119), 4);
  EXPECT_EQ(regs.WriteCount(), 4u);
  EXPECT_EQ(regs.Log(), (std::vector<RegisterFile::Write>{{119, 2}, {119, 3}, {119, 4}}))
      << "the log keeps the newest writes";
  RegisterFile small(16);
  EXPECT_FALSE(small.Set(16, 1)) << "a register the chip lacks";
  EXPECT_EQ(small.WriteCount(), 0u);
}

TEST(DeviceIdentityTest, IdBlockFieldsAndText) {
  const auto block = DeviceIdentity::MakeIdBlock({{0, "SN1234"}, {2, "VuZ400E"}});
  DeviceIdentity id(block, {0x01, 0x02}, false);
  EXPECT_EQ(id.IdText(), "SNVuZ400E") << "later fields overwrite earlier ones";
  EXPECT_EQ(block[31], 0);
  const auto cut = DeviceIdentity::MakeIdBlock({{28, "ABCDEFG"}});
  EXPECT_EQ(std::string(cut.begin() + 28, cut.end()), "ABCD") << "cut at the block's end";
}

TEST(DeviceIdentityTest, GuardedWritesNeedTheUnlock) {
  DeviceIdentity id(DeviceIdentity::MakeIdBlock({{0, "OLD"}}), {0xAA, 0xBB}, /*guarded=*/true);
  const std::array<uint8_t, 2> word{1, 2};
  std::array<uint8_t, 32> block{};
  block[0] = 'N';
  EXPECT_FALSE(id.WriteInfo(word)) << "locked: the write is lost";
  EXPECT_FALSE(id.WriteIdBlock(block));
  EXPECT_EQ(id.info(), (DeviceIdentity::InfoWord{0xAA, 0xBB}));
  id.SetUnlocked(true);
  EXPECT_TRUE(id.WriteInfo(word));
  EXPECT_TRUE(id.WriteIdBlock(block));
  EXPECT_FALSE(id.WriteInfo(std::array<uint8_t, 3>{})) << "wrong size";
  id.SetUnlocked(false);
  EXPECT_EQ(id.info(), (DeviceIdentity::InfoWord{1, 2}));
  EXPECT_EQ(id.IdText(), "N");
  DeviceIdentity open(DeviceIdentity::MakeIdBlock({}), {0, 0}, /*guarded=*/false);
  EXPECT_TRUE(open.WriteInfo(word)) << "unguarded firmware takes writes at any time";
}

TEST(FrameTrailerTest, Layout) {
  FrameTrailer t;
  t.counter = 0x01020304;
  t.status = FrameTrailer::kSensorError | FrameTrailer::kFrameError;
  const auto b = t.Encode();
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{1, 2, 3, 4})) << "counter big-endian";
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 10), "HV7131");
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[11], 0x11);
  EXPECT_TRUE(std::all_of(b.begin() + 12, b.end(), [](uint8_t x) { return x == 0; }));
  EXPECT_EQ(FrameTrailer::Decode(b).counter, 0x01020304u);

  t.name = "HV713X";  // a broken sixth character, as resync tests need
  const Bytes pixels{9, 8, 7};
  const Bytes frame = AppendTrailer(pixels, t);
  ASSERT_EQ(frame.size(), 3u + 64u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), pixels);
  EXPECT_EQ(frame[3 + 9], 'X');
  t.name = "HV7";  // shorter names are zero-padded
  EXPECT_EQ(t.Encode()[7], 0);
}

TEST(FrameTrailerTest, TwoPipesCarryAlternatePiecesAndTheFirstTheTrailer) {
  // 640 x 480 on a full-speed link: 2400 pieces of 64 bytes on each pipe.
  Bytes pixels(640 * 480);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / 64);
  FrameTrailer t;
  t.counter = 9;
  const TwoPipeFrame split = SplitAcrossTwoPipes(pixels, t);
  ASSERT_EQ(split.first.size(), pixels.size() / 2 + 64);
  ASSERT_EQ(split.second.size(), pixels.size() / 2);
  // Rebuilt as the host does: 64 from the first, 64 from the second, ...
  Bytes rebuilt;
  for (size_t at = 0; at < pixels.size() / 2; at += 64) {
    rebuilt.insert(rebuilt.end(), split.first.begin() + at, split.first.begin() + at + 64);
    rebuilt.insert(rebuilt.end(), split.second.begin() + at, split.second.begin() + at + 64);
  }
  EXPECT_EQ(rebuilt, pixels);
  const auto trailer = t.Encode();
  EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), split.first.end() - 64));
}

TEST(BulkStreamTest, ReadsNeverCrossAFrameAndOverrunDropsOldest) {
  BulkStream s(/*max_frames=*/2);
  s.Push(Bytes(10, 1));
  s.Push(Bytes(4, 2));
  std::array<uint8_t, 8> buf{};
  EXPECT_EQ(s.Take(buf), 8u);
  EXPECT_EQ(s.Take(buf), 2u) << "the rest of the frame comes short";
  EXPECT_EQ(s.Take(buf), 4u);
  EXPECT_EQ(buf[0], 2);
  EXPECT_TRUE(s.empty());

  s.Push(Bytes(3, 1));
  s.Push(Bytes(3, 2));
  s.Push(Bytes(3, 3));
  EXPECT_EQ(s.dropped_frames(), 1u);
  EXPECT_EQ(s.queued_frames(), 2u);
  EXPECT_EQ(s.Take(buf), 3u);
  EXPECT_EQ(buf[0], 2) << "the oldest frame went";
  s.Clear();
  EXPECT_EQ(s.RemainingInFrame(), 0u);
}

TEST(BulkStreamTest, AFrozenStreamSendsTheLastFrameReadOfItsKindAndLength) {
  BulkStream s(/*max_frames=*/8);
  std::array<uint8_t, 8> buf{};
  s.Push(Bytes(6, 1), /*kind=*/0);
  s.Push(Bytes(6, 2), /*kind=*/1);
  s.Push(Bytes(6, 3), /*kind=*/0);  // queued, not yet read: not what the host last got
  ASSERT_EQ(s.Take(buf), 6u);
  ASSERT_EQ(s.Take(buf), 6u);
  s.Freeze(true);
  s.Push(Bytes(6, 9), /*kind=*/0);
  s.Push(Bytes(6, 9), /*kind=*/1);
  s.Push(Bytes(6, 9), /*kind=*/2);  // a kind never read: nothing to repeat
  s.Clear();                        // a pipe reset drops what is queued, not the sensor's memory
  s.Push(Bytes(6, 9), /*kind=*/0);
  s.Push(Bytes(6, 9), /*kind=*/1);
  s.Push(Bytes(6, 9), /*kind=*/2);
  s.Push(Bytes(5, 9), /*kind=*/0);  // another length: another mode, not an image of the last
  s.Freeze(false);
  s.Push(Bytes(6, 7), /*kind=*/1);  // a thawed stream sends what it is given
  const std::vector<std::pair<size_t, uint8_t>> expected = {{6, 1}, {6, 2}, {6, 9}, {5, 9}, {6, 7}};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(s.Take(buf), expected[i].first) << "frame " << i;
    EXPECT_EQ(buf[0], expected[i].second) << "frame " << i;
  }
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace sim::vendor_device
