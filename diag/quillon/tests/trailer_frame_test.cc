// Trailer-protocol frame reading against a scripted device: the start-frame
// retries, the reads per model and link speed, the picture window of each
// model, and the trailer verdicts in their order.
#include "diag/quillon/trailer_frame.h"

#include <gtest/gtest.h>

#include "diag/quillon/quillon_models.h"
#include "diag/quillon/quillon_requests.h"
#include "diag/quillon/tests/fake_link.h"

namespace diag::quillon {
namespace {

// A raw frame of `model` whose pixel (x, y) of the picture (the window of
// the row) holds (x + 3 y) mod 251, padding 0xEE, then the trailer.
std::vector<uint8_t> RawFrame(const TrailerModel& model, std::string tag = "HV7131",
                              uint8_t status = 0) {
  const FrameGeometry& g = model.frame;
  // The buffer covers pixel block and trailer. Bytes outside the window keep 0xEE, so a copy from
  // the wrong offset brings in padding or shifts the pattern.
  std::vector<uint8_t> frame(model.FrameBufferBytes(), 0xEE);
  for (int y = 0; y < g.raw_height; ++y) {
    for (int x = 0; x < g.image_width; ++x) {
      frame[size_t(y) * g.raw_width + g.window_offset + x] =
          static_cast<uint8_t>((x + 3 * y) % 251);
    }
  }
  // The trailer follows the last raw row directly, with no gap. It is cleared first so that only
  // the tag at bytes 4 to 9 and the status at byte 11 differ from zero.
  uint8_t* trailer = frame.data() + size_t(g.raw_width) * g.raw_height;
  std::fill(trailer, trailer + 64, 0);
  std::copy(tag.begin(), tag.end(), trailer + 4);
  trailer[11] = status;
  return frame;
}

// The frame as a single read or as pixel block and trailer.
void Queue(FakeLink& fake, const TrailerModel& model, std::vector<uint8_t> frame, bool split) {
  // One queued block stands for one bulk read, so the split must match the number of reads the
  // model makes at the chosen speed.
  if (!split) {
    fake.bulk.push_back(std::move(frame));
    return;
  }
  const size_t pixels = size_t(model.frame.raw_width) * model.frame.raw_height;
  fake.bulk.emplace_back(frame.begin(), frame.begin() + static_cast<long>(pixels));
  fake.bulk.emplace_back(frame.begin() + static_cast<long>(pixels), frame.end());
}

int Read(FakeLink& fake, const TrailerModel& model, bool high_speed, CISImage& image,
         int tries = 50) {
  // The 0x55 fill stands for leftovers of an earlier frame, which the reader has to clear before
  // it reads.
  std::vector<uint8_t> buffer(model.FrameBufferBytes(), 0x55);
  return ReadTrailerFrame(fake.link(), model.frame, model.reads, high_speed, buffer, image, tries,
                          model.source_path);
}

// Whether the queued frame is split follows from the expected reads: two sizes mean pixels and
// trailer apart. For kDkR410Model at full speed these are 314880 and 64, together the 314944 of
// its single high-speed read.
TEST(TrailerFrame, EachModelReadsItsWindowOnEitherLink) {
  struct Case {
    const TrailerModel* model;
    bool high_speed;
    std::vector<int> reads;
  };
  const Case cases[] = {
      {&kDkR400Model, true, {307264}}, {&kDkR400Model, false, {307264}},
      {&kDkR410Model, true, {314944}}, {&kDkR410Model, false, {314880, 64}},
      {&kDkR500Model, true, {376384}}, {&kDkR500Model, false, {376320, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model->name) + (c.high_speed ? " high" : " full"));
    // A new link for each case keeps the recorded reads and requests from adding up over the loop.
    FakeLink fake;
    Queue(fake, *c.model, RawFrame(*c.model), c.reads.size() == 2);
    CISImage image;
    ASSERT_EQ(Read(fake, *c.model, c.high_speed, image), 0);
    EXPECT_EQ(fake.reads, c.reads);
    // The size is asserted before any pixel is read, since the checks below index up to row 479
    // and column 639.
    ASSERT_EQ(image.Width(), 640);
    ASSERT_EQ(image.Height(), 480);
    // Row 1 shows a wrong row stride and column 639 a window that ends too early. The far corner
    // (639, 479) holds 2076 mod 251, which is 68.
    for (int y : {0, 1, 479}) {
      for (int x : {0, 1, 639}) {
        EXPECT_EQ(image.Row(y)[x], (x + 3 * y) % 251) << x << "," << y;
      }
    }
    EXPECT_EQ(fake.sent, (std::vector<FakeLink::Sent>{{kLogicalStartFrame, {0}}}));
  }
}

TEST(TrailerFrame, TrailerVerdictsInOrder) {
  struct Case {
    std::string tag;
    uint8_t status;
    int result;
    const char* why;
  };
  // Status 0x11 sets both failure bits and so tells which is tested first. 0xEE has many bits set
  // but neither 0x10 nor 0x01, so the frame counts as good.
  const Case cases[] = {
      {"HV7131", 0x00, 0, "good frame"},
      {"HV7132", 0x00, -94, "the last tag character is compared too"},
      {"HV7131", 0x11, -93, "the FIFO bit is tested before the sensor bit"},
      {"HV7131", 0x10, -93, "FIFO overflow"},
      {"HV7131", 0x01, -144, "sensor failure"},
      {"HV7131", 0xEE, 0, "other bits are not looked at"},
      {"XV7131", 0x11, -94, "the tag before the status"},
  };
  for (const Case& c : cases) {
    FakeLink fake;
    // The frame is queued whole because the link is high speed, where this model reads pixels and
    // trailer together.
    Queue(fake, kDkR410Model, RawFrame(kDkR410Model, c.tag, c.status), false);
    CISImage image;
    // The pixel checked after the verdict is x 5 of row 2, which RawFrame set to 5 + 3 * 2 = 11.
    EXPECT_EQ(Read(fake, kDkR410Model, true, image), c.result) << c.why;
    // The picture is kept whatever the verdict.
    EXPECT_EQ(image.Row(2)[5], 11) << c.why;
  }
}

TEST(TrailerFrame, StartFrameRetriesAndFailures) {
  {
    FakeLink fake;
    CISImage image;
    // With zero tries the request loop never runs, and the result it started from comes back.
    EXPECT_EQ(Read(fake, kDkR400Model, true, image, 0), -793) << "no tries";
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(image.Width(), 640) << "the image is made before the tries";
  }
  {
    FakeLink fake;
    // The first three requests fail with -98 and the fourth succeeds, so four tries are just
    // enough, with one pause after each failure.
    fake.send_failures[kLogicalStartFrame] = {3, -98};
    Queue(fake, kDkR400Model, RawFrame(kDkR400Model), false);
    CISImage image;
    EXPECT_EQ(Read(fake, kDkR400Model, true, image, 4), 0);
    EXPECT_EQ(fake.sent.size(), 4u);
    EXPECT_EQ(fake.sleeps, (std::vector<int>{10, 10, 10})) << "retries 10 ms apart";
  }
  {
    FakeLink fake;
    fake.send_failures[kLogicalStartFrame] = {2, -98};
    CISImage image;
    EXPECT_EQ(Read(fake, kDkR400Model, true, image, 2), -98) << "the last try's result";
    EXPECT_TRUE(fake.reads.empty());
  }
  {
    FakeLink fake;  // no frame queued: the bulk read fails, once
    CISImage image;
    // At full speed this model reads in two steps. The first one fails, so the trailer read is
    // never tried.
    EXPECT_EQ(Read(fake, kDkR410Model, false, image), -97);
    EXPECT_EQ(fake.reads.size(), 1u) << "a failing read is not retried";
    EXPECT_EQ(fake.sent.size(), 1u);
  }
  {
    // A short read (a type-2 frame split over two pipes at full speed)
    // leaves zeros where the trailer belongs.
    FakeLink fake;
    // This is 153664 bytes, far short of the trailer at byte 307200. The zeros found there are not
    // the tag, which gives -94 rather than a status failure.
    std::vector<uint8_t> half(640 * 480 / 2 + 64, 1);
    fake.bulk.push_back(half);
    CISImage image;
    EXPECT_EQ(Read(fake, kDkR400Model, false, image), -94);
  }
}

// Each step breaks one size rule and keeps the others, and the refusal must come before a request
// goes out to the device.
TEST(TrailerFrame, SizesThatDoNotFitAreRefused) {
  FakeLink fake;
  CISImage image;
  FrameGeometry g = kDkR400Model.frame;
  std::vector<uint8_t> buffer(kDkR400Model.FrameBufferBytes() - 1, 0x55);
  EXPECT_EQ(ReadTrailerFrame(fake.link(), g, FrameReads::kOne, true, buffer, image, 1, ""), -95)
      << "frame buffer one byte short";
  EXPECT_TRUE(fake.sent.empty());
  buffer.resize(kDkR400Model.FrameBufferBytes());
  // 640 * 481 is 307840, more than the 307200 bytes of the pixel block.
  g.image_height = 481;
  EXPECT_EQ(ReadTrailerFrame(fake.link(), g, FrameReads::kOne, true, buffer, image, 1, ""), -95)
      << "image larger than the pixel block";
  g = kDkR410Model.frame;
  // 17 + 640 is 657, one byte past a 656-byte raw row. The image still fits the pixel block by
  // area, so only the window check can refuse it.
  g.window_offset = 17;
  // Refilling with 0x55 makes the later check of byte 0 meaningful, as the zero can then only come
  // from this call.
  buffer.assign(kDkR410Model.FrameBufferBytes(), 0x55);
  EXPECT_EQ(ReadTrailerFrame(fake.link(), g, FrameReads::kOne, true, buffer, image, 1, ""), -95)
      << "window past the raw row";
  EXPECT_EQ(buffer[0], 0) << "the buffer is zeroed before the checks of the window";
}

TEST(QuillonModels, ProductTableAndDeliveredPixels) {
  EXPECT_EQ(ClassOfProduct(0x400), QuillonClass::kDkR400);
  EXPECT_EQ(ClassOfProduct(0x402), QuillonClass::kDkR500);
  EXPECT_EQ(ClassOfProduct(0x406), QuillonClass::kDkR410);
  EXPECT_EQ(ClassOfProduct(0x407), QuillonClass::kDkR600);
  EXPECT_EQ(ClassOfProduct(0x408), QuillonClass::kDkR700);
  EXPECT_EQ(ClassOfProduct(0x409), QuillonClass::kDkR550);
  EXPECT_EQ(ClassOfProduct(0x401), std::nullopt);
  EXPECT_EQ(kDkR400Model.FrameBufferBytes(), 307264u);
  EXPECT_EQ(kDkR410Model.FrameBufferBytes(), 314944u);
  EXPECT_EQ(kDkR500Model.FrameBufferBytes(), 376384u);

  // Raw pixel (x, y) holds a code of its coordinates; the delivered pixel
  // tells where it came from.
  CISImage raw(640, 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) raw.Row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
  }
  struct Case {
    const TrailerModel* model;
    int x, y;    // delivered
    int rx, ry;  // raw
  };
  // Delivered pictures are half size and mirrored left to right, so raw x is 639 - 2x.
  // kDkR400Model takes raw row 2y, while the other two also flip vertically and take 478 - 2y.
  // Delivered (10, 20) thus comes from (619, 40) or (619, 438).
  const Case cases[] = {
      {&kDkR400Model, 0, 0, 639, 0},     {&kDkR400Model, 319, 239, 1, 478},
      {&kDkR400Model, 10, 20, 619, 40},  {&kDkR410Model, 0, 0, 639, 478},
      {&kDkR410Model, 319, 239, 1, 0},   {&kDkR410Model, 10, 20, 619, 438},
      {&kDkR500Model, 10, 20, 619, 438},
  };
  for (const Case& c : cases) {
    CISImage delivered;
    ASSERT_TRUE(MakeDeliveredImage(*c.model, raw, delivered));
    ASSERT_EQ(delivered.Width(), 320);
    ASSERT_EQ(delivered.Height(), 240);
    EXPECT_EQ(delivered.Row(c.y)[c.x], raw.Row(c.ry)[c.rx])
        << c.model->name << " (" << c.x << ", " << c.y << ")";
  }
  // An odd raw width cannot be halved evenly and is refused.
  CISImage odd(641, 480), delivered;
  EXPECT_FALSE(MakeDeliveredImage(kDkR400Model, odd, delivered));
}

}  // namespace
}  // namespace diag::quillon
