// The fuzz targets' device: what each answer takes from the stream, in the plain form and in
// the compact form of large transfers, must be exactly what the seed corpora were written for.
#include "platform/usb/testing/byte_stream_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"

namespace platform::usb {
namespace {

class ByteStreamDeviceTest : public ::testing::Test {
 protected:
  // Answers to bulk reads of the given sizes, "stall" for a failed one.
  std::vector<std::vector<uint8_t>> Answers(const std::vector<uint8_t>& stream, size_t pattern_from,
                                            const std::vector<size_t>& sizes) {
    ByteStreamDevice device(DeviceDescriptor{}, stream, pattern_from);
    const TransferContext context(device, clock_, 1000, unplugged_, aborts_);
    std::vector<std::vector<uint8_t>> answers;
    for (size_t size : sizes) {
      std::vector<uint8_t> buffer(size, 0xEE);
      const TransferResult r = device.OnBulkIn(0x81, buffer, context);
      if (!r.ok()) {
        answers.push_back({'s', 't', 'a', 'l', 'l'});
        continue;
      }
      buffer.resize(r.transferred);
      answers.push_back(buffer);
    }
    return answers;
  }

  FakeClock clock_;
  std::atomic<bool> unplugged_{false};
  std::atomic<uint64_t> aborts_{0};
};

using Bytes = std::vector<uint8_t>;
const Bytes kStall = {'s', 't', 'a', 'l', 'l'};

TEST_F(ByteStreamDeviceTest, PlainAnswersTakeTheirBytesFromTheStream) {
  // Full (mode 0), short (mode 1, 5 % 4 = 1 byte), stall (mode 2), full with the stream ending
  // inside it, then stalls once the stream is used up.
  const Bytes stream = {0, 1, 2, 3, 4, 1, 5, 9, 2, 4, 7};
  EXPECT_EQ(Answers(stream, 0, {4, 4, 4, 4, 4}),
            (std::vector<Bytes>{{1, 2, 3, 4}, {9}, kStall, {7, 0, 0, 0}, kStall}));
  // Below the pattern size a device with patterns answers the same way.
  EXPECT_EQ(Answers(stream, 5, {4, 4, 4, 4, 4}), Answers(stream, 0, {4, 4, 4, 4, 4}));
}

TEST_F(ByteStreamDeviceTest, LargeAnswersRepeatAPattern) {
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<size_t> sizes;
    std::vector<Bytes> answers;
  };
  const Case cases[] = {
      {"a pattern of 3 over 8 bytes, then a plain small answer",
       {0, 3, 0, 1, 2, 3, 0, 9},
       {8, 1},
       {{1, 2, 3, 1, 2, 3, 1, 2}, {9}}},
      {"a short answer takes a 16-bit length (0x0106 % 8 = 6); a pattern the stream cannot give "
       "is zeros",
       {1, 6, 1, 2, 0, 5, 6, 3},
       {8, 8},
       {{5, 6, 5, 6, 5, 6}, Bytes(8, 0)}},
      {"pattern length 0 counts as 1; the stream ends inside the next pattern",
       {0, 0, 0, 7, 0, 2, 0, 4},
       {8, 8},
       {{7, 7, 7, 7, 7, 7, 7, 7}, {4, 0, 4, 0, 4, 0, 4, 0}}},
      {"a pattern longer than the answer is consumed whole",
       {0, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 0, 42},
       {8, 8},
       {{1, 2, 3, 4, 5, 6, 7, 8}, Bytes(8, 42)}},
      {"a stall takes only its mode byte", {2, 0, 1, 0, 3}, {8, 8}, {kStall, Bytes(8, 3)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answers(c.stream, 8, c.sizes), c.answers) << c.what;
  }
}

TEST_F(ByteStreamDeviceTest, LargeAnswersStopAfterTheirLimitWithoutTakingInput) {
  Bytes stream;
  std::vector<size_t> sizes;
  std::vector<Bytes> answers;
  for (size_t i = 0; i <= ByteStreamDevice::kMaxPatternAnswers; ++i) {
    const uint8_t value = static_cast<uint8_t>(i);
    stream.insert(stream.end(), {0, 1, 0, value});
    sizes.push_back(8);
    answers.push_back(i < ByteStreamDevice::kMaxPatternAnswers ? Bytes(8, value) : kStall);
  }
  // The stalled large answer left its bytes: the small answer after it starts at them.
  sizes.push_back(2);
  answers.push_back({1, 0});
  EXPECT_EQ(Answers(stream, 8, sizes), answers);
}

// Seeds are recorded answers turned into a stream: replayed, the stream gives the same answers,
// a large one as its chosen slice repeated.
TEST_F(ByteStreamDeviceTest, RecordedAnswersReplayFromTheirStream) {
  const auto answer = [](size_t asked, Bytes data, bool ok = true) {
    RecordedRequest r;
    r.kind = RequestKind::kBulkIn;
    r.length = asked;
    r.result = ok ? TransferResult::Ok(data.size()) : TransferResult::Fail(TransferStatus::kStall);
    r.data = std::move(data);
    return std::make_shared<const RecordedRequest>(std::move(r));
  };
  RecordedRequest out;
  out.kind = RequestKind::kBulkOut;
  out.length = 2;
  out.data = {9, 9};
  out.result = TransferResult::Ok(2);
  // The last two bytes of a large answer stand for it.
  const Bytes large = {1, 2, 3, 4, 5, 6, 7, 8};
  const RequestList requests({answer(4, {1, 2, 3, 4}), answer(4, {5}),
                              std::make_shared<const RecordedRequest>(out), answer(4, {}, false),
                              answer(8, large), answer(8, {1, 2, 3})});
  const Bytes stream = StreamOfAnswers(requests, 8, [](size_t moved) {
    return PatternSlice{moved - std::min<size_t>(moved, 2), 2};
  });
  EXPECT_EQ(
      Answers(stream, 8, {4, 4, 4, 8, 8, 4}),
      (std::vector<Bytes>{{1, 2, 3, 4}, {5}, kStall, {7, 8, 7, 8, 7, 8, 7, 8}, {2, 3, 2}, kStall}));
}

}  // namespace
}  // namespace platform::usb
