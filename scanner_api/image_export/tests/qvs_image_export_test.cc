// The QVS_ exports of a scanner's captured image, with images put into the
// scanner record by a capture through the API.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image_api/bmp_reader.h"
#include "imaging/gray_bmp_writer.h"
#include "platform/wsq/wsq_decoder.h"
#include "platform/wsq/wsq_encoder.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/image_export/captured_image.h"
#include "scanner_api/image_export/finger_image_record.h"
#include "scanner_api/image_export/internal/wsq_record_data.h"
#include "scanner_api/image_export/tests/export_test_support.h"

namespace scanner_api {
namespace {

using export_test::BusinessLogOf;
using export_test::CapturedScanner;
using export_test::Checkerboard;
using export_test::Logged;
using export_test::Pixels;
using export_test::ReadFile;
using export_test::Ridges;
using export_test::ScratchFolder;
using export_test::Uniform;

// Assembles four bytes with the lowest first, so B6 82 01 00 reads as 0x182B6 = 98998. The top
// byte is cast before its shift because a uint8_t promotes to int, where a value of 128 or more
// would run into the sign bit. Indexing is unchecked, so callers first make sure the vector
// reaches `at + 3`.
uint32_t Little32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Offset in the finger image record of its total length, compared as six bytes with the highest
// first, the opposite of the BMP fields read by Little32().
constexpr size_t kRecordLengthField = 8;

// A buffer export through its QVS_ function: result, and the bytes written
// into a buffer of `capacity` (null when `capacity` is negative).
struct BufferExport {
  // Short label for failure messages, not a function name; contrast RatioExport::name.
  const char* name;
  // Fixes the arguments that differ between the functions (ratio, frame size, compression), so one
  // loop can drive them all through handle, buffer, capacity and size.
  std::function<int(void* handle, unsigned char* out, int capacity, int* size)> call;
};

// ExportBmp() takes the BMP entry by index 0, so that entry has to stay first. The ratio, frame
// and compression values are all acceptable ones: a refusal in a test then comes from the handle,
// the buffer or the absent image.
std::vector<BufferExport> BufferExports() {
  return {
      {"BMP",
       [](void* h, unsigned char* out, int capacity, int* size) {
         return QVS_GetCaptureImageBufferToBMPImageBuffer(h, out, capacity, size);
       }},
      {"WSQ",
       [](void* h, unsigned char* out, int capacity, int* size) {
         return QVS_GetCaptureImageBufferToWSQImageBuffer(h, 0.75f, out, capacity, size);
       }},
      {"WSQ re-framed",
       [](void* h, unsigned char* out, int capacity, int* size) {
         // 400 x 400 is larger than the 288 x 340 captures these entries are run on, so the image
         // gets a white frame and is not cropped.
         return QVS_GetCaptureImageBufferToWSQImageBufferVar(h, 0.75f, out, capacity, size, 400,
                                                             400);
       }},
      {"19794-4 raw",
       [](void* h, unsigned char* out, int capacity, int* size) {
         // Compression 0 gives the raw record, for which the ratio does not matter.
         return QVS_GetCaptureImageBufferTo19794_4ImageBuffer(h, out, capacity, size, 0, 0.0f);
       }},
      {"19794-4 WSQ",
       [](void* h, unsigned char* out, int capacity, int* size) {
         // It takes compression 2 together with a ratio above 0 to get WSQ data; at ratio 0 the
         // same call would give a raw record.
         return QVS_GetCaptureImageBufferTo19794_4ImageBuffer(h, out, capacity, size, 2, 0.75f);
       }},
  };
}

// Runs a buffer export into a buffer of exactly the size it needs.
std::vector<uint8_t> Export(const BufferExport& exporter, void* handle, int* result) {
  // Asks for the size with a null buffer. That call is refused but still reports the size, so its
  // result is dropped and only `needed` is used.
  int needed = -1;
  (void)exporter.call(handle, nullptr, 0, &needed);
  // If no size was reported, `needed` is still -1; without the clamp the cast to size_t would turn
  // it into an enormous allocation.
  std::vector<uint8_t> out(static_cast<size_t>(std::max(needed, 0)));
  // Starts from -1 so that a second call which reports nothing cannot match a real size from the
  // first.
  int size = -1;
  *result = exporter.call(handle, out.data(), static_cast<int>(out.size()), &size);
  EXPECT_EQ(size, needed) << exporter.name;
  return out;
}

// The size query and the export both happen in Export(); a failure is recorded here without ending
// the test, so callers check the size before they index into the bytes.
std::vector<uint8_t> ExportBmp(void* handle) {
  int result = -1;
  auto bmp = Export(BufferExports()[0], handle, &result);
  EXPECT_EQ(result, QVS_OK);
  return bmp;
}

// Takes the ratio as a parameter, which the fixed 0.75 of BufferExports() does not allow, and so
// uses one large buffer in place of a size query.
std::vector<uint8_t> ExportWsq(void* handle, float ratio) {
  int size = 0;
  // 1 MiB is over ten times the 97920 pixels of a 288 x 340 image, so capacity does not decide the
  // result.
  std::vector<uint8_t> wsq(1 << 20);
  EXPECT_EQ(QVS_GetCaptureImageBufferToWSQImageBuffer(handle, ratio, wsq.data(),
                                                      static_cast<int>(wsq.size()), &size),
            QVS_OK);
  // Cuts off the unused tail, so that two exports can be compared byte for byte.
  wsq.resize(static_cast<size_t>(std::max(size, 0)));
  return wsq;
}

// Sizes follow from 1078 bytes of headers and palette plus rows padded to a multiple of 4. For
// width 288 that is 1078 + 288 * 340 = 98998; for width 315 the stride is 316, giving 1078 + 316 *
// 354 = 112942.
TEST(QvsImageExportTest, BmpExportOfTheCapturedImage) {
  struct Row {
    int width, height;
    size_t file_size;
    const char* why;
  };
  const Row rows[] = {
      {288, 340, 98998, "stride equals the width"},
      {315, 354, 112942, "one padding byte per row (stride 316)"},
  };
  for (const Row& row : rows) {
    CapturedScanner scanner(row.width, row.height);
    const Pixels image = Ridges(row.width, row.height);
    scanner.Capture(image);
    const std::vector<uint8_t> bmp = ExportBmp(scanner.handle());
    // Has to stop the test on a mismatch, since the Little32() reads below index the buffer
    // without a check.
    ASSERT_EQ(bmp.size(), row.file_size) << row.why;
    EXPECT_EQ(Little32(bmp, 2), row.file_size) << row.why;
    // Offset 34 is the BMP image size field. The capture export fills it in, while BuildBmpImage()
    // and the WSQ decompression leave it 0.
    EXPECT_EQ(Little32(bmp, 34), row.file_size - 1078) << row.why;
    // Offset 38 is the horizontal resolution in pixels per metre. This export writes 19687 and the
    // decode layout 19686, so the two layouts cannot share one constant.
    EXPECT_EQ(Little32(bmp, 38), 19687u) << row.why;

    // The file holds the same bytes, and the image API reads the image back.
    ScratchFolder folder;
    const std::string path = folder.File("capture.bmp");
    ASSERT_EQ(QVS_SaveCaptureImageBufferToBMP(scanner.handle(), path.c_str()), QVS_OK);
    EXPECT_EQ(ReadFile(path), bmp) << row.why;
    const auto read = image_api::ReadGrayBmp(bmp);
    ASSERT_TRUE(read) << row.why;
    EXPECT_EQ(read->width, row.width);
    EXPECT_EQ(read->height, row.height);
    // Compares the whole image, which would fail if the reader took the padding byte of a 315-wide
    // row for a pixel.
    EXPECT_EQ(read->pixels, image) << row.why;
  }
}

// Every export of the captured image, file and buffer forms.
std::vector<std::pair<const char*, std::function<int(void*)>>> EveryExport(
    const ScratchFolder& folder) {
  // The file exports share this one path and overwrite each other's output. The lambdas capture
  // the string by value, since it goes out of scope when the list is returned.
  const std::string path = folder.File("out");
  std::vector<std::pair<const char*, std::function<int(void*)>>> calls = {
      {"QVS_SaveCaptureImageBufferToBMP",
       [path](void* h) { return QVS_SaveCaptureImageBufferToBMP(h, path.c_str()); }},
      {"QVS_SaveCaptureImageBufferToWSQ",
       [path](void* h) { return QVS_SaveCaptureImageBufferToWSQ(h, 0.75f, path.c_str()); }},
      {"QVS_SaveCaptureImageBufferToWSQVar",
       [path](void* h) {
         // For a 288 x 340 capture this frame pads and crops at once: (320 - 288) / 2 = 16 white
         // columns on each side, and (340 - 320) / 2 = 10 rows lost at top and bottom.
         return QVS_SaveCaptureImageBufferToWSQVar(h, 0.75f, path.c_str(), 320, 320);
       }},
      {"QVS_SaveCaptureImageBufferTo19794_4",
       [path](void* h) { return QVS_SaveCaptureImageBufferTo19794_4(h, path.c_str(), 0, 0.0f); }},
  };
  // The vector looped over is a temporary that dies with the loop, so the lambda must copy
  // `exporter`; a captured reference would dangle by the time the test calls it.
  for (const BufferExport& exporter : BufferExports()) {
    calls.emplace_back(exporter.name, [exporter](void* h) {
      // Large enough for each of these exports of a 288 x 340 image, so that a failure is not
      // caused by the capacity.
      std::vector<uint8_t> out(1 << 20);
      int size = 0;
      return exporter.call(h, out.data(), static_cast<int>(out.size()), &size);
    });
  }
  return calls;
}

// Runs the same calls in three states of the scanner: before a capture, after it, and after
// clearing. The middle pass shows that the arguments are good, so the QVS_ERROR of the other two
// can come only from the absent image.
TEST(QvsImageExportTest, WithoutACapturedImageEveryExportFails) {
  CapturedScanner scanner(288, 340);
  ScratchFolder folder;
  for (const auto& [name, call] : EveryExport(folder)) {
    EXPECT_EQ(call(scanner.handle()), QVS_ERROR) << name << ": nothing captured yet";
  }
  scanner.Capture(Ridges(288, 340));
  for (const auto& [name, call] : EveryExport(folder)) {
    EXPECT_EQ(call(scanner.handle()), QVS_OK) << name << ": captured";
  }
  // Must succeed for the last loop to mean anything; otherwise the captured image would still be
  // there and the exports would work.
  ASSERT_EQ(QVS_ClearCaptureImageBuffer(scanner.handle()), QVS_OK);
  for (const auto& [name, call] : EveryExport(folder)) {
    EXPECT_EQ(call(scanner.handle()), QVS_ERROR) << name << ": cleared";
  }
}

// The wording of the entry differs from function to function, so each text is matched separately
// instead of being built from the name.
TEST(QvsImageExportTest, NoImageEntriesNameTheFunction) {
  CapturedScanner scanner(288, 340);
  ScratchFolder folder;
  const std::string path = folder.File("out");
  // More than the 98998 bytes of the BMP or the 97966 of the raw record, so the absent image is
  // the reason for the refusal.
  std::vector<uint8_t> out(200000);
  int size = 0;
  const auto lines = BusinessLogOf([&] {
    (void)QVS_SaveCaptureImageBufferToBMP(scanner.handle(), path.c_str());
    (void)QVS_GetCaptureImageBufferToBMPImageBuffer(scanner.handle(), out.data(),
                                                    static_cast<int>(out.size()), &size);
    (void)QVS_SaveCaptureImageBufferToWSQ(scanner.handle(), 0.75f, path.c_str());
    (void)QVS_GetCaptureImageBufferTo19794_4ImageBuffer(
        scanner.handle(), out.data(), static_cast<int>(out.size()), &size, 0, 0.0f);
  });
  EXPECT_TRUE(Logged(lines, "QVS_SaveCaptureImageBufferToBMP() Buffer not initialized"));
  EXPECT_TRUE(
      Logged(lines, "QVS_GetCaptureImageBufferToBMPImageBuffer() Buffer ins not initialized"));
  EXPECT_TRUE(Logged(lines, "QVS_SaveCaptureImageBufferToWSQ() Buffer is not initialized"));
  EXPECT_TRUE(
      Logged(lines, "QVS_GetCaptureImageBufferTo19794_4ImageBuffer() Buffer is not initialized"));
  // The absent image has to be noticed without leaving even an empty output file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// An image is captured first, so that QVS_ERR_INVALID_PARAMETERS can be told from the QVS_ERROR of
// an empty record.
TEST(QvsImageExportTest, UnknownHandlesAndNullArgumentsAreRefused) {
  CapturedScanner scanner(288, 340);
  scanner.Capture(Ridges(288, 340));
  ScratchFolder folder;
  // Its address is a non-null pointer to live memory that was never handed out as a scanner
  // handle, so a plain null check is not enough to pass.
  int not_a_scanner = 0;
  for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&not_a_scanner)}) {
    for (const auto& [name, call] : EveryExport(folder)) {
      EXPECT_EQ(call(handle), QVS_ERR_INVALID_PARAMETERS) << name;
    }
    int size = 0;
    EXPECT_EQ(QVS_DecompressWSQBMP(handle, "a.wsq", folder.File("b.bmp").c_str()),
              QVS_ERR_INVALID_PARAMETERS);
    // The handle is judged before the WSQ data: with a valid handle, null data leads to QVS_ERROR,
    // as WsqToBmpFailures expects.
    EXPECT_EQ(QVS_DecompressWSQBMPMem(handle, nullptr, 0, nullptr, 0, &size),
              QVS_ERR_INVALID_PARAMETERS);
  }
  void* h = scanner.handle();
  // Stands in as a non-null buffer where some other argument is the null one.
  uint8_t byte = 0;
  EXPECT_EQ(QVS_SaveCaptureImageBufferToBMP(h, nullptr), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_SaveCaptureImageBufferToWSQ(h, 0.75f, nullptr), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_SaveCaptureImageBufferTo19794_4(h, nullptr, 0, 0.0f), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_GetCaptureImageBufferToBMPImageBuffer(h, &byte, 1, nullptr),
            QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_DecompressWSQBMP(h, nullptr, "b.bmp"), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(QVS_DecompressWSQBMPMem(h, &byte, 1, &byte, 1, nullptr), QVS_ERR_INVALID_PARAMETERS);
}

// Mended: the buffer exports used to write into a buffer of unknown size.
TEST(QvsImageExportTest, BufferExportsRefuseNullAndSmallBuffersWritingNothing) {
  CapturedScanner scanner(288, 340);
  scanner.Capture(Ridges(288, 340));
  for (const BufferExport& exporter : BufferExports()) {
    int needed = -1;
    // Contract of the size query: the call is refused, yet `needed` is set. Export() depends on
    // both halves, so a function that returned early without setting the size would break it.
    EXPECT_EQ(exporter.call(scanner.handle(), nullptr, 0, &needed), QVS_ERR_INVALID_PARAMETERS)
        << exporter.name;
    ASSERT_GT(needed, 0) << exporter.name;

    // The vector really has `needed` bytes although the call is told one less. A stray write of
    // the full image would thus stay in bounds and show up as bytes other than 0xCD.
    std::vector<uint8_t> small(static_cast<size_t>(needed), 0xCD);
    int size = -1;
    EXPECT_EQ(exporter.call(scanner.handle(), small.data(), needed - 1, &size),
              QVS_ERR_INVALID_PARAMETERS)
        << exporter.name;
    EXPECT_EQ(size, needed) << exporter.name;
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xCD)) << exporter.name << " wrote";

    // Reset so that the size left by the refused call cannot satisfy the check after the
    // successful one. Here the capacity equals the need exactly, the smallest that must be
    // accepted.
    size = -1;
    EXPECT_EQ(exporter.call(scanner.handle(), small.data(), needed, &size), QVS_OK)
        << exporter.name;
    EXPECT_EQ(size, needed) << exporter.name;
  }
}

// Works in two steps: WsqBitRate() must give the expected rate, then both export forms must give
// the bytes that EncodeWsqRecordData() yields at that rate. A failure therefore tells a wrong rule
// from an export that does not apply it.
TEST(QvsImageExportTest, WsqExportsEncodeAtTheBitRateRule) {
  struct Row {
    Pixels image;
    float ratio;
    // Expected outcome of the rule: 0.75 / 2 = 0.375 for the uniform image, and 10 cut down to 7.5
    // for the checkerboard.
    float rate;
    const char* why;
  };
  const Row rows[] = {
      {Uniform(288, 340, 255), 0.75f, 0.375f, "all blocks uniform: half the ratio"},
      {Checkerboard(288, 340), 10.0f, 7.5f, "all blocks busy: the ratio, at most 7.5"},
      {Ridges(288, 340), 0.75f, 0.75f, "busy ridges: the ratio"},
  };
  ScratchFolder folder;
  for (const Row& row : rows) {
    CapturedScanner scanner(288, 340);
    scanner.Capture(row.image);
    ASSERT_FLOAT_EQ(WsqBitRate(row.image, 288, 340, row.ratio), row.rate) << row.why;
    const auto expected = EncodeWsqRecordData(row.image, 288, 340, row.rate);
    ASSERT_TRUE(expected) << row.why;
    EXPECT_EQ(ExportWsq(scanner.handle(), row.ratio), *expected) << row.why;

    // The same path is written again for each row, so the file must be replaced as a whole;
    // leftover bytes of a longer earlier stream would break the comparison.
    const std::string path = folder.File("capture.wsq");
    ASSERT_EQ(QVS_SaveCaptureImageBufferToWSQ(scanner.handle(), row.ratio, path.c_str()), QVS_OK);
    EXPECT_EQ(ReadFile(path), *expected) << row.why;
  }
}

// Zero and negative ratios are finite numbers that still give no usable rate. They fail with
// QVS_ERROR, unlike NaN and the infinities, which are refused as invalid parameters.
TEST(QvsImageExportTest, WsqExportWithoutAUsableRatioFailsAndLeavesNoFile) {
  CapturedScanner scanner(288, 340);
  scanner.Capture(Ridges(288, 340));
  ScratchFolder folder;
  const std::string path = folder.File("capture.wsq");
  std::vector<uint8_t> out(1 << 20);
  int size = 0;
  const auto lines = BusinessLogOf([&] {
    EXPECT_EQ(QVS_SaveCaptureImageBufferToWSQ(scanner.handle(), 0.0f, path.c_str()), QVS_ERROR);
    EXPECT_EQ(QVS_GetCaptureImageBufferToWSQImageBuffer(scanner.handle(), -1.0f, out.data(),
                                                        static_cast<int>(out.size()), &size),
              QVS_ERROR);
  });
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(Logged(lines, "QVS_SaveCaptureImageBufferToWSQ() QVS_ERROR"));
  EXPECT_TRUE(Logged(lines, "QVS_GetCaptureImageBufferToWSQImageBuffer() WSQ encoding failed"));
}

// Every export that takes a WSQ ratio, to a file (`path` set) or a buffer.
struct RatioExport {
  // The exact function name, because the test builds the expected log entry from it.
  const char* name;
  // Takes the arguments of both forms. A file export ignores the buffer, capacity and size, and a
  // buffer export ignores the path, so one loop can call either.
  std::function<int(void* handle, float ratio, const std::string& path, unsigned char* out,
                    int capacity, int* size)>
      call;
};

std::vector<RatioExport> RatioExports() {
  return {
      {"QVS_SaveCaptureImageBufferToWSQ",
       [](void* h, float ratio, const std::string& path, unsigned char*, int, int*) {
         return QVS_SaveCaptureImageBufferToWSQ(h, ratio, path.c_str());
       }},
      {"QVS_GetCaptureImageBufferToWSQImageBuffer",
       [](void* h, float ratio, const std::string&, unsigned char* out, int capacity, int* size) {
         return QVS_GetCaptureImageBufferToWSQImageBuffer(h, ratio, out, capacity, size);
       }},
      {"QVS_SaveCaptureImageBufferToWSQVar",
       [](void* h, float ratio, const std::string& path, unsigned char*, int, int*) {
         // 400 x 400 lies inside the accepted 32 to 1024, which leaves the ratio as the only thing
         // to refuse.
         return QVS_SaveCaptureImageBufferToWSQVar(h, ratio, path.c_str(), 400, 400);
       }},
      {"QVS_GetCaptureImageBufferToWSQImageBufferVar",
       [](void* h, float ratio, const std::string&, unsigned char* out, int capacity, int* size) {
         return QVS_GetCaptureImageBufferToWSQImageBufferVar(h, ratio, out, capacity, size, 400,
                                                             400);
       }},
      {"QVS_SaveCaptureImageBufferTo19794_4",
       [](void* h, float ratio, const std::string& path, unsigned char*, int, int*) {
         // Compression 2 is needed here: any other value makes a raw record, which accepts even a
         // NaN ratio.
         return QVS_SaveCaptureImageBufferTo19794_4(h, path.c_str(), 2, ratio);
       }},
      {"QVS_GetCaptureImageBufferTo19794_4ImageBuffer",
       [](void* h, float ratio, const std::string&, unsigned char* out, int capacity, int* size) {
         return QVS_GetCaptureImageBufferTo19794_4ImageBuffer(h, out, capacity, size, 2, ratio);
       }},
  };
}

// A ratio that is no finite number gives no bit rate (NaN passes every clamp
// of the rule untouched), so every export that would hand it to the WSQ coder
// refuses it with -112, writes no file and leaves the buffer and its size
// alone. A finite ratio above 7.5 is the rule's cap.
TEST(QvsImageExportTest, RatiosThatAreNoNumberAreRefusedWhereTheyReachTheWsqCoder) {
  CapturedScanner scanner(288, 340);
  scanner.Capture(Ridges(288, 340));
  ScratchFolder folder;
  const std::string path = folder.File("refused.out");
  const float bad_ratios[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
  for (const RatioExport& exporter : RatioExports()) {
    for (const float ratio : bad_ratios) {
      SCOPED_TRACE(std::string(exporter.name) + " ratio " + std::to_string(ratio));
      // The 0x5A fill and the size of -7 are marks that a refused call must leave as they are.
      // Even setting the size to 0 at the start of a function would be caught.
      std::vector<uint8_t> out(1 << 20, 0x5A);
      int size = -7;
      const auto lines = BusinessLogOf([&] {
        EXPECT_EQ(exporter.call(scanner.handle(), ratio, path, out.data(),
                                static_cast<int>(out.size()), &size),
                  QVS_ERR_INVALID_PARAMETERS);
      });
      EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_EQ(size, -7);
      EXPECT_EQ(out[0], 0x5A);
      EXPECT_TRUE(Logged(lines, std::string(exporter.name) + "() ratio is not a finite number"));
    }
  }
  // 1e30 is finite, so it passes the refusal and is capped. On busy ridges the rate is the ratio
  // itself, so both calls encode at 7.5 and must give equal bytes.
  EXPECT_EQ(ExportWsq(scanner.handle(), 1e30f), ExportWsq(scanner.handle(), 7.5f))
      << "a ratio above 7.5 is 7.5";
}

TEST(QvsImageExportTest, ReframedImageIsCentredOrCroppedEqually) {
  // A 4 x 3 image with distinct pixels 1..12.
  CapturedImage image;
  image.width = 4;
  image.height = 3;
  // Row by row, the pixel at column x and row y is y * 4 + x + 1, so an expected value shows at
  // once where it came from.
  for (int i = 1; i <= 12; ++i) image.pixels.push_back(static_cast<uint8_t>(i));
  struct Row {
    int width, height;
    Pixels expected;
    const char* why;
  };
  // The offset is (new side - old side) / 2, rounded toward zero; positive values pad with 255 and
  // negative ones crop. For 2 x 1 both offsets are -1, so the output starts at column 1, row 1: 6,
  // 7. For 3 x 2 both are 0; rounding down instead would give -1 and the pixels 6, 7, 8, 10, 11,
  // 12.
  const Row rows[] = {
      {4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "same size: unchanged"},
      {7,
       4,
       {255, 1,   2,   3,   4,   255, 255,  //
        255, 5,   6,   7,   8,   255, 255,  //
        255, 9,   10,  11,  12,  255, 255,  //
        255, 255, 255, 255, 255, 255, 255},
       "wider by 3, higher by 1: offsets 1 and 0, the extra white column and row right and below"},
      {2, 1, {6, 7}, "smaller: cropped one column each side and one row each side"},
      {3, 2, {1, 2, 3, 5, 6, 7}, "odd difference: (3 - 4) / 2 = 0, the extra column goes right"},
      {6,
       5,
       {255, 255, 255, 255, 255, 255,  //
        255, 1,   2,   3,   4,   255,  //
        255, 5,   6,   7,   8,   255,  //
        255, 9,   10,  11,  12,  255,  //
        255, 255, 255, 255, 255, 255},
       "larger by 2 each way: one white column and row on each side"},
  };
  for (const Row& row : rows) {
    const CapturedImage framed = ReframeImage(image, row.width, row.height);
    EXPECT_EQ(framed.width, row.width) << row.why;
    EXPECT_EQ(framed.height, row.height) << row.why;
    EXPECT_EQ(framed.pixels, row.expected) << row.why;
  }
}

// Both limits are inclusive. The refused rows put one side just outside while the other is fine,
// so width and height are shown to be checked separately, in the file form and the buffer form.
TEST(QvsImageExportTest, ReframedWsqSidesMustLieIn32To1024) {
  CapturedScanner scanner(288, 340);
  scanner.Capture(Ridges(288, 340));
  ScratchFolder folder;
  const std::string path = folder.File("framed.wsq");
  // 4 MiB is four times the 1024 * 1024 pixels of the largest frame, so the buffer form is not
  // refused for its capacity.
  std::vector<uint8_t> out(4 << 20);
  struct Row {
    int width, height, expected;
  };
  const Row rows[] = {{31, 340, QVS_ERR_INVALID_PARAMETERS},
                      {1025, 340, QVS_ERR_INVALID_PARAMETERS},
                      {288, 31, QVS_ERR_INVALID_PARAMETERS},
                      {288, 1025, QVS_ERR_INVALID_PARAMETERS},
                      {32, 32, QVS_OK},
                      {1024, 1024, QVS_OK}};
  for (const Row& row : rows) {
    int size = 0;
    EXPECT_EQ(QVS_SaveCaptureImageBufferToWSQVar(scanner.handle(), 0.75f, path.c_str(), row.width,
                                                 row.height),
              row.expected)
        << row.width << " x " << row.height;
    EXPECT_EQ(QVS_GetCaptureImageBufferToWSQImageBufferVar(scanner.handle(), 0.75f, out.data(),
                                                           static_cast<int>(out.size()), &size,
                                                           row.width, row.height),
              row.expected)
        << row.width << " x " << row.height;
  }
}

TEST(QvsImageExportTest, ReframedWsqHoldsTheCentredImage) {
  CapturedScanner scanner(288, 340);
  const Pixels image = Ridges(288, 340);
  scanner.Capture(image);
  struct Row {
    int width, height;
  };
  // The sizes cover odd differences in both directions. 401 x 499 pads 56 columns left and 57
  // right, 79 rows above and 80 below. 33 x 1023 crops 127 columns left and 128 right while
  // padding 341 rows above and 342 below. 287 x 341 has offsets of 0, so it loses the last column
  // and gains a white row at the bottom.
  for (const Row& row : {Row{401, 499}, Row{33, 1023}, Row{287, 341}}) {
    std::vector<uint8_t> wsq(4 << 20);
    int size = 0;
    ASSERT_EQ(QVS_GetCaptureImageBufferToWSQImageBufferVar(scanner.handle(), 2.25f, wsq.data(),
                                                           static_cast<int>(wsq.size()), &size,
                                                           row.width, row.height),
              QVS_OK);
    wsq.resize(static_cast<size_t>(size));
    const auto decoded = platform::wsq::WsqDecode(wsq);
    ASSERT_TRUE(decoded.ok()) << row.width << " x " << row.height;
    EXPECT_EQ(decoded.image.width, row.width);
    EXPECT_EQ(decoded.image.height, row.height);
    // ReframeImage() is checked pixel by pixel in its own test, so it can supply the reference
    // here.
    const CapturedImage expected = ReframeImage({image, 288, 340}, row.width, row.height);
    // WSQ is lossy, so the pixels are compared by their mean difference and not for equality. An
    // image placed at the wrong offset would show up as a larger difference.
    EXPECT_LT(export_test::MeanAbsoluteDifference(decoded.image.pixels, expected.pixels), 6.0)
        << row.width << " x " << row.height;
  }
}

TEST(QvsImageExportTest, FingerImageRecordOfTheCapturedImage) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  CapturedScanner scanner(288, 340);
  const Pixels image = Ridges(288, 340);
  scanner.Capture(image);
  struct Row {
    int compression;
    float ratio;
    // Expected value of the record's compression byte at offset 29: 0 for raw pixels, 2 for WSQ.
    uint8_t field;
    const char* why;
  };
  const Row rows[] = {
      {0, 0.0f, 0, "raw"},
      {0, 0.75f, 0, "compression 0 is raw whatever the ratio"},
      {2, 0.0f, 0, "compression 2 at ratio 0 is raw"},
      {2, 0.75f, 2, "compression 2 with a ratio is WSQ"},
      {1, 0.75f, 0, "any compression but 2 is raw"},
      {3, 0.75f, 0, "any compression but 2 is raw"},
      {99, 0.75f, 0, "any compression but 2 is raw"},
      {-1, 0.75f, 0, "any compression but 2 is raw"},
      {0, kNaN, 0, "a raw record never reaches the WSQ coder, so any ratio will do"},
      {1, kInfinity, 0, "a raw record never reaches the WSQ coder, so any ratio will do"},
  };
  ScratchFolder folder;
  for (const Row& row : rows) {
    std::vector<uint8_t> record(200000);
    int size = 0;
    ASSERT_EQ(QVS_GetCaptureImageBufferTo19794_4ImageBuffer(scanner.handle(), record.data(),
                                                            static_cast<int>(record.size()), &size,
                                                            row.compression, row.ratio),
              QVS_OK)
        << row.why;
    record.resize(static_cast<size_t>(size));
    EXPECT_EQ(record[29], row.field) << row.why;
    if (row.field == 0) {
      // 46 bytes of headers plus 288 * 340 = 97920 pixels make 97966. It must stop the test on a
      // mismatch, because the std::equal() below reads 97920 bytes from offset 46 without knowing
      // where the record ends.
      ASSERT_EQ(size, 97966) << row.why;
      // The length field holds the same total, highest byte first: 0x017EAE = 97966.
      EXPECT_EQ(std::vector<uint8_t>(record.begin() + kRecordLengthField,
                                     record.begin() + kRecordLengthField + 6),
                (std::vector<uint8_t>{0, 0, 0, 0x01, 0x7E, 0xAE}))
          << row.why;
      EXPECT_TRUE(std::equal(image.begin(), image.end(), record.begin() + 46)) << row.why;
    } else {
      // The WSQ stream starts where the raw pixels would, at offset 46. Its length depends on the
      // coder, so the decoded dimensions are checked instead of a fixed size.
      const auto decoded = platform::wsq::WsqDecode(std::span<const uint8_t>(record).subspan(46));
      ASSERT_TRUE(decoded.ok()) << row.why;
      EXPECT_EQ(decoded.image.width, 288);
      EXPECT_EQ(decoded.image.height, 340);
    }
    const std::string path = folder.File("capture.iso");
    ASSERT_EQ(QVS_SaveCaptureImageBufferTo19794_4(scanner.handle(), path.c_str(), row.compression,
                                                  row.ratio),
              QVS_OK)
        << row.why;
    // The file form must match the buffer form for raw and WSQ records alike.
    EXPECT_EQ(ReadFile(path), record) << row.why;
  }
}

TEST(QvsImageExportTest, UnwritableFilesFailWithTheirEntries) {
  CapturedScanner scanner(288, 340);
  scanner.Capture(Ridges(288, 340));
  ScratchFolder folder;
  // The parent folder is never created, so opening the file fails although every argument is
  // valid; hence QVS_ERROR and not QVS_ERR_INVALID_PARAMETERS.
  const std::string nowhere = folder.File("missing-folder/out");
  const auto lines = BusinessLogOf([&] {
    EXPECT_EQ(QVS_SaveCaptureImageBufferToBMP(scanner.handle(), nowhere.c_str()), QVS_ERROR);
    EXPECT_EQ(
        QVS_SaveCaptureImageBufferToWSQVar(scanner.handle(), 0.75f, nowhere.c_str(), 320, 320),
        QVS_ERROR);
    EXPECT_EQ(QVS_SaveCaptureImageBufferTo19794_4(scanner.handle(), nowhere.c_str(), 0, 0.0f),
              QVS_ERROR);
  });
  // The BMP entry is expected to carry the path, while the other two are matched by fixed texts.
  EXPECT_TRUE(Logged(lines, "QVS_SaveCaptureImageBufferToBMP() Cannot open file " + nowhere));
  EXPECT_TRUE(Logged(lines, "QVS_SaveCaptureImageBufferToWSQVar() WSQ file write failed"));
  EXPECT_TRUE(Logged(lines, "QVS_SaveCaptureImageBufferTo19794_4() failed to make ISO image file"));
}

TEST(QvsImageExportTest, WsqRoundTripsBackToBmp) {
  // Width 315 needs one padding byte per row, which a multiple of 4 would leave untested.
  CapturedScanner scanner(315, 354);
  const Pixels image = Ridges(315, 354);
  scanner.Capture(image);
  ScratchFolder folder;
  const std::string wsq_path = folder.File("capture.wsq");
  const std::string bmp_path = folder.File("capture.bmp");
  ASSERT_EQ(QVS_SaveCaptureImageBufferToWSQ(scanner.handle(), 2.25f, wsq_path.c_str()), QVS_OK);
  const auto lines = BusinessLogOf([&] {
    // A fatal failure inside the lambda leaves only the lambda, not the test; the size assertion
    // on the BMP below is what stops the rest.
    ASSERT_EQ(QVS_DecompressWSQBMP(scanner.handle(), wsq_path.c_str(), bmp_path.c_str()), QVS_OK);
  });
  EXPECT_TRUE(Logged(lines, "QVS_DecompressWSQBMP() successful"));
  const std::vector<uint8_t> bmp = ReadFile(bmp_path);
  ASSERT_EQ(bmp.size(), 1078u + 316 * 354);
  // An uncompressed BMP may leave this field 0. The capture export writes the real size there, so
  // the two kinds of file differ even for equal pixels.
  EXPECT_EQ(Little32(bmp, 34), 0u) << "the decode layout leaves the image size 0";
  EXPECT_EQ(Little32(bmp, 38), 19686u);
  EXPECT_EQ(Little32(bmp, 42), 19686u);
  for (int row = 0; row < 354; ++row) {
    // Byte 315 of a 316-byte row is its padding. For the last row the index is 1078 + 353 * 316 +
    // 315 = 112941, the final byte of the file.
    ASSERT_EQ(bmp[1078 + static_cast<size_t>(row) * 316 + 315], 0) << "padding of row " << row;
  }
  const auto read = image_api::ReadGrayBmpFile(bmp_path.c_str());
  ASSERT_EQ(read.status, image_api::BmpFileStatus::kLoaded);
  EXPECT_EQ(read.image.width, 315);
  EXPECT_EQ(read.image.height, 354);
  EXPECT_LT(export_test::MeanAbsoluteDifference(read.image.pixels, image), 6.0);

  // In memory: the same BMP.
  const std::vector<uint8_t> wsq = ReadFile(wsq_path);
  // The same size query as in the buffer exports: a null output is refused, but the needed size is
  // still reported.
  int needed = 0;
  EXPECT_EQ(QVS_DecompressWSQBMPMem(scanner.handle(), wsq.data(), static_cast<int>(wsq.size()),
                                    nullptr, 0, &needed),
            QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(needed, static_cast<int>(bmp.size()));
  std::vector<uint8_t> in_memory(static_cast<size_t>(needed));
  int size = 0;
  ASSERT_EQ(QVS_DecompressWSQBMPMem(scanner.handle(), wsq.data(), static_cast<int>(wsq.size()),
                                    in_memory.data(), needed, &size),
            QVS_OK);
  EXPECT_EQ(size, needed);
  // Holds the file and memory conversions to one layout, headers and padding included.
  EXPECT_EQ(in_memory, bmp);
}

TEST(QvsImageExportTest, WsqToBmpFailures) {
  CapturedScanner scanner(288, 340);
  ScratchFolder folder;
  const std::string garbage_path = folder.File("garbage.wsq");
  // A short byte sequence that the decoder must reject, used both as a file and as a buffer.
  const std::vector<uint8_t> garbage = {0xFF, 0xA0, 0xFF, 0xA8, 0x00, 0x02, 0x12};
  export_test::WriteFile(garbage_path, garbage);
  const std::string missing = folder.File("missing.wsq");
  const std::string bmp_path = folder.File("out.bmp");

  // A valid stream of an image wider than the in-memory limit.
  const Pixels wide = Ridges(1025, 40);
  // Encoded directly, without a scanner capture, since the scanner here is 288 x 340 and the
  // stream has to be 1025 wide.
  const auto wide_wsq = platform::wsq::WsqEncode(wide, 1025, 40, 8, {});
  ASSERT_TRUE(wide_wsq.ok());
  const std::string wide_path = folder.File("wide.wsq");
  export_test::WriteFile(wide_path, wide_wsq.bytes);
  std::vector<uint8_t> out(1 << 20);
  int size = 0;

  const auto lines = BusinessLogOf([&] {
    EXPECT_EQ(QVS_DecompressWSQBMP(scanner.handle(), missing.c_str(), bmp_path.c_str()), QVS_ERROR);
    EXPECT_EQ(QVS_DecompressWSQBMP(scanner.handle(), garbage_path.c_str(), bmp_path.c_str()),
              QVS_ERROR);
    EXPECT_EQ(
        QVS_DecompressWSQBMPMem(scanner.handle(), garbage.data(), static_cast<int>(garbage.size()),
                                out.data(), static_cast<int>(out.size()), &size),
        QVS_ERROR);
    // Null data with a claimed length of 100 counts as a failed decode, not as an invalid
    // parameter.
    EXPECT_EQ(QVS_DecompressWSQBMPMem(scanner.handle(), nullptr, 100, out.data(),
                                      static_cast<int>(out.size()), &size),
              QVS_ERROR);
    // The BMP would take 1078 + 1028 * 40 = 42198 bytes and `out` has 1 MiB, so the refusal is due
    // to the width and not to lack of room.
    EXPECT_EQ(QVS_DecompressWSQBMPMem(scanner.handle(), wide_wsq.bytes.data(),
                                      static_cast<int>(wide_wsq.bytes.size()), out.data(),
                                      static_cast<int>(out.size()), &size),
              QVS_ERROR);
  });
  // Must be checked before the conversion of the wide stream below, which succeeds and creates
  // this very file.
  EXPECT_FALSE(std::filesystem::exists(bmp_path));
  EXPECT_TRUE(Logged(lines, "QVS_DecompressWSQBMP() Cannot read file " + missing));
  EXPECT_TRUE(Logged(lines, "QVS_DecompressWSQBMP() failed to decode WSQ file"));
  EXPECT_TRUE(Logged(lines, "QVS_DecompressWSQBMPMem() failed to decode WSQ buffer"));

  // The file conversion has no such limit, but an unwritable BMP fails.
  EXPECT_EQ(QVS_DecompressWSQBMP(scanner.handle(), wide_path.c_str(), bmp_path.c_str()), QVS_OK);
  // The same stream has just been converted, so what fails here is the writing.
  EXPECT_EQ(QVS_DecompressWSQBMP(scanner.handle(), wide_path.c_str(),
                                 folder.File("missing-folder/out.bmp").c_str()),
            QVS_ERROR);
}

TEST(QvsImageExportTest, BuildBmpImageChecksItsCapacity) {
  const Pixels image = Ridges(5, 3);
  // Width 5 is padded to a stride of 8, so three rows take 24 bytes and the total is 1102.
  const size_t total = 1078 + 8 * 3;
  std::vector<uint8_t> out(total, 0xCD);
  // One byte too few is refused with -1 before anything is written, which the untouched 0xCD fill
  // confirms.
  EXPECT_EQ(BuildBmpImage(image.data(), 5, 3, out.data(), static_cast<int>(total) - 1), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(total, 0xCD));
  EXPECT_EQ(BuildBmpImage(nullptr, 5, 3, out.data(), static_cast<int>(total)), -1);
  EXPECT_EQ(BuildBmpImage(image.data(), 0, 3, out.data(), static_cast<int>(total)), -1);
  // Success is 0, not the number of bytes, so a caller has to work out the size itself.
  ASSERT_EQ(BuildBmpImage(image.data(), 5, 3, out.data(), static_cast<int>(total)), 0);
  // Image size 0 and resolution 19686 are the decode layout, also found in the BMP made by
  // QVS_DecompressWSQBMP(). The capture export has its own values in both fields.
  EXPECT_EQ(Little32(out, 34), 0u);
  EXPECT_EQ(Little32(out, 38), 19686u);
}

}  // namespace
}  // namespace scanner_api
