// The trailer check and the frame-read results it gives.
#include "transport/camera_module/frame_trailer_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace transport::camera_module {
namespace {

// Builds a zero-filled trailer with the counter stored high byte first: each assignment to a
// uint8_t keeps only the low eight bits, so 0x01020304 becomes 01 02 03 04.
std::vector<uint8_t> Trailer(const char* text, uint8_t status, uint32_t counter = 0) {
  std::vector<uint8_t> t(kTrailerBytes, 0);
  t[0] = counter >> 24;
  t[1] = counter >> 16;
  t[2] = counter >> 8;
  t[3] = counter;
  // Copies at most six characters and no terminator; a shorter text leaves zeros behind it.
  std::memcpy(t.data() + kTrailerNameOffset, text, std::min<size_t>(std::strlen(text), 6));
  t[kTrailerStatusOffset] = status;
  return t;
}

TEST(FrameTrailerCheck, ResultsByTextAndStatus) {
  struct Case {
    const char* text;
    uint8_t status;
    FrameReadResult result;
  };
  // 0xEE sets every bit except 0 and 4, so that row fails if any other bit starts to count.
  const Case cases[] = {
      {"HV7131", 0x00, kFrameGood},
      {"HV713X", 0x00, kFrameGood},  // the sixth character is not compared
      {"HV71X1", 0x00, kTrailerMismatch},
      {"hv7131", 0x00, kTrailerMismatch},
      {"HV7131", 0x01, kFrameSensorError},
      {"HV7131", 0x10, kFrameStatusError},
      {"HV7131", 0x11, kFrameSensorError},  // bit 0 wins over bit 4
      {"XXXXXX", 0x10, kFrameStatusError},  // status wins over the text
      {"XXXXXX", 0x01, kFrameSensorError},
      {"HV7131", 0xEE, kFrameGood},  // other status bits mean nothing
  };
  for (const Case& c : cases) {
    // The cast prints the status as a number; a uint8_t would stream as a character.
    EXPECT_EQ(ClassifyTrailer(Trailer(c.text, c.status)), c.result)
        << c.text << " " << int(c.status);
  }
}

TEST(FrameTrailerCheck, ShortTrailersAreFailedReadsNotOverreads) {
  const std::vector<uint8_t> whole = Trailer("HV7131", 0, 0x01020304);
  // At 5 bytes the counter is complete, and at 10 the name is too, yet both are refused: the whole
  // trailer must be there before any field is read.
  for (size_t size : {size_t{0}, size_t{5}, size_t{10}, size_t{63}}) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    EXPECT_FALSE(TrailerTextMatches(cut)) << size;
    EXPECT_EQ(ClassifyTrailer(cut), kTrailerReadFailed) << size;
    EXPECT_FALSE(TrailerCounter(cut).has_value()) << size;
  }
  EXPECT_EQ(TrailerCounter(whole), 0x01020304u);
}

}  // namespace
}  // namespace transport::camera_module
