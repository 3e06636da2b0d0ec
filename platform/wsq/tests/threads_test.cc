// Encoding and decoding on several threads at once gives the same bytes and
// pixels as on one: the codec shares no mutable state between calls.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "platform/wsq/tests/test_data.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"

namespace platform::wsq {
namespace {

// Together with kRounds this gives 4 x 3 = 12 concurrent runs, each compared with the baseline of
// its own job.
constexpr int kThreads = 4;
constexpr int kRounds = 3;

// The work of one thread: the shared crop is encoded with rate, bank and restart interval, and an
// unrelated stored stream is decoded beside it.
struct Job {
  double rate;
  const char* stream;  // a stream to decode meanwhile
  WsqFilterBank bank = WsqFilterBank::kStandard;
  uint16_t restart_interval = 0;
};

// The jobs differ in rate, filter bank or restart interval, so state leaking from one call into
// another would change a result instead of being hidden by identical work. Jobs 0 and 3 share a
// rate and a bank but not the restart interval.
const std::array<Job, kThreads> kJobs = {
    {{0.75, "nist_crop_257x363_0.75bpp.wsq"},
     {2.25, "nist_crop_257x363_2.25bpp.wsq"},
     {1.5, "nist_512x512.wsq", WsqFilterBank::kEvenLength},
     {0.75, "seed_restart_64x48.wsq", WsqFilterBank::kStandard, 250}}};

struct Outcome {
  std::vector<uint8_t> encoded;
  std::vector<uint8_t> round_trip;
  std::vector<uint8_t> decoded;
};

// If encoding fails, all three vectors stay empty.
Outcome RunJob(const testing::GrayImage& image, const Job& job,
               const std::vector<uint8_t>& stream) {
  Outcome o;
  WsqEncodeOptions options = test::AtRate(job.rate);
  options.filter_bank = job.bank;
  options.restart_interval = job.restart_interval;
  const WsqEncodeResult e = WsqEncode(image.pixels, image.width, image.height, 8, options);
  if (!e.ok()) return o;
  o.encoded = e.bytes;
  o.round_trip = WsqDecode(e.bytes).image.pixels;
  o.decoded = WsqDecode(stream).image.pixels;
  return o;
}

TEST(WsqThreadsTest, ConcurrentEncodeAndDecodeMatchSingleThreaded) {
  const testing::GrayImage image = test::CropImage();
  std::array<std::vector<uint8_t>, kThreads> streams;
  std::array<Outcome, kThreads> expected;
  for (int t = 0; t < kThreads; ++t) {
    streams[t] = test::ReadBytes(test::DataPath(kJobs[t].stream));
    expected[t] = RunJob(image, kJobs[t], streams[t]);
    // Checked before threads start, because two failed runs would both give empty vectors and
    // compare as equal.
    ASSERT_FALSE(expected[t].encoded.empty());
    ASSERT_FALSE(expected[t].decoded.empty());
  }
  std::array<std::vector<Outcome>, kThreads> got;
  {
    // The inner scope matters: leaving it destroys the jthreads, which joins them, so got is
    // complete before the comparisons read it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop goes on changing t. Each thread appends
      // only to got[t] and just reads the image, jobs and streams, so no lock is needed.
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) got[t].push_back(RunJob(image, kJobs[t], streams[t]));
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(got[t][r].encoded, expected[t].encoded) << "thread " << t << " round " << r;
      EXPECT_EQ(got[t][r].round_trip, expected[t].round_trip) << "thread " << t << " round " << r;
      EXPECT_EQ(got[t][r].decoded, expected[t].decoded) << "thread " << t << " round " << r;
    }
  }
}

}  // namespace
}  // namespace platform::wsq
