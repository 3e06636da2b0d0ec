/*
 * Checks the C API's image loaders, which decode BMP and WSQ into a caller's gray buffer, and its
 * exporters, which write gray pixels as BMP, 19794-4, JPEG and JP2. Refusal checks prefill the
 * output with a marker byte and the sizes with -1, so that a refused call can be shown to have
 * left them alone. The capacity passed in is often smaller than the real buffer, so a stray write
 * lands in memory the test owns and is noticed. Loader tests read fixtures or files written to a
 * temporary folder; export tests mostly run one table of function pointers through the same
 * checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_api/qve_api.h"
#include "image_api/tests/qve_test_support.h"
#include "image_api/tests/test_decoders.h"
#include "imaging/gray_bmp_writer.h"
#include "platform/testing/temp_folder.h"
#include "platform/wsq/testing/pgm_file.h"
#include "platform/wsq/wsq_encoder.h"

namespace image_api {
namespace {

// KIT_SOURCE_DIR has to be a string literal, since it is joined to the path by literal
// concatenation. The trailing slash lets callers append a bare file name.
const std::string kData = KIT_SOURCE_DIR "/image_api/tests/data/";
// Marker for bytes a call must not write. The tests give it meaning only by filling a buffer with
// it before the call.
constexpr uint8_t kUntouched = 0xA5;

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it
// only through a later check of size or content.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces become a default istreambuf_iterator, which is the end-of-stream position, so
  // the vector takes everything up to the end of the file.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Written into a folder of this run's own: runs of several trees share the
// temporary folder.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  // Static, so the folder is made on the first call and shared by every later one. Each test
  // therefore needs its own file names: a repeated name overwrites the earlier file.
  static const platform::TempFolder folder("kit_qve_images_");
  const std::string path = (folder / name).string();
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before its path is handed to a loader.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Also true for an empty buffer, so the check says something only when the buffer has bytes in it.
bool AllUntouched(const std::vector<uint8_t>& buffer) {
  return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kUntouched; });
}

using testing::Extractor;

TEST(QveLoadTest, BmpFixtureFromFile) {
  std::vector<uint8_t> image(743 * 775);
  int width = 0, height = 0;
  ASSERT_EQ(QVE_LoadImageFromBMPFile((kData + "card0003_05.bmp").c_str(), image.data(),
                                     static_cast<int>(image.size()), &width, &height),
            kQveOk);
  EXPECT_EQ(width, 743);
  EXPECT_EQ(height, 775);
  // Round trip through the BMP export gives back the file's pixels.
  Extractor e;
  // Sized for the whole file and not just the pixels: headers and palette come first, and each
  // 743-pixel row is padded to 744 bytes.
  std::vector<uint8_t> bmp(scanner_api::GrayBmpSize(743, 775));
  int length = 0;
  ASSERT_EQ(QVE_GetImageBufferToBMPImageBuffer(e.get(), image.data(), 743, 775, bmp.data(),
                                               static_cast<int>(bmp.size()), &length),
            kQveOk);
  const auto original = ReadFileBytes(kData + "card0003_05.bmp");
  // Asserted before the comparison below, which walks to the end of the original and relies on the
  // export being just as long.
  ASSERT_EQ(static_cast<size_t>(length), original.size());
  // Pixel rows start at 1078: a 14-byte file header, a 40-byte info header and 256 palette entries
  // of 4 bytes. The bytes before that are left out, so header fields may differ between the two
  // files.
  EXPECT_TRUE(std::equal(original.begin() + 1078, original.end(), bmp.begin() + 1078))
      << "same rows and the same zero padding";
}

TEST(QveLoadTest, BmpLoaderResults) {
  // A 5 x 3 image needs 15 bytes once loaded, because the loader drops the row padding that the
  // file itself carries. That is why 15 is the exact capacity in the cases below.
  const auto small = scanner_api::EncodeGrayBmp(std::vector<uint8_t>(5 * 3, 40), 5, 3);
  const std::string small_path = WriteTemp("qve_small.bmp", small);
  auto corrupt = small;
  // Offset 28 is the low byte of the bit count: 14 bytes of file header plus 14 into the info
  // header. Everything else stays valid, so the refusal can only come from this field.
  corrupt[28] = 16;  // 16 bits per pixel
  const std::string corrupt_path = WriteTemp("qve_corrupt.bmp", corrupt);
  struct Case {
    std::string path;
    int capacity;
    int result;
    const char* why;
  };
  // Two kinds of failure are told apart: a file that cannot be opened counts as a bad parameter,
  // while a file that opens but cannot be used, or does not fit, is an error.
  const Case cases[] = {
      {small_path, 15, kQveOk, "exact capacity"},
      {small_path, 14, kQveError, "capacity one byte short"},
      {small_path, -1, kQveError, "negative capacity"},
      {corrupt_path, 15, kQveError, "refused header"},
      {"/nonexistent/none.bmp", 15, kQveInvalidParameters, "missing file"},
  };
  for (const auto& c : cases) {
    // The buffer holds 15 bytes whatever capacity the case claims, so a loader that ignored a
    // capacity of 14 would change the marker bytes instead of overrunning the vector.
    std::vector<uint8_t> image(15, kUntouched);
    int width = -1, height = -1;
    EXPECT_EQ(QVE_LoadImageFromBMPFile(c.path.c_str(), image.data(), c.capacity, &width, &height),
              c.result)
        << c.why;
    if (c.result == kQveOk) {
      EXPECT_EQ(image, std::vector<uint8_t>(15, 40));
    } else {
      EXPECT_TRUE(AllUntouched(image)) << c.why;
      EXPECT_EQ(width, -1) << c.why;
    }
  }
  std::vector<uint8_t> image(15);
  int width = 0, height = 0;
  EXPECT_EQ(QVE_LoadImageFromBMPFile(nullptr, image.data(), 15, &width, &height),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_LoadImageFromBMPBuffer(nullptr, 10, image.data(), 15, &width, &height),
            kQveInvalidParameters);
  // From here on each call spoils one argument or the data itself. Null pointers and a negative
  // length are bad parameters, whereas a short capacity or cut data is an error.
  EXPECT_EQ(QVE_LoadImageFromBMPBuffer(small.data(), -1, image.data(), 15, &width, &height),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_LoadImageFromBMPBuffer(small.data(), static_cast<int>(small.size()), image.data(),
                                       15, nullptr, &height),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_LoadImageFromBMPBuffer(small.data(), static_cast<int>(small.size()), image.data(),
                                       14, &width, &height),
            kQveError)
      << "from memory, capacity one byte short";
  // 60 bytes cover both headers, 54 bytes together, and end 6 bytes into the palette. The header
  // can be read in full, but the pixels it promises are absent.
  EXPECT_EQ(QVE_LoadImageFromBMPBuffer(small.data(), 60, image.data(), 15, &width, &height),
            kQveError)
      << "truncated data";
}

TEST(QveLoadTest, WsqFromFileAndMemoryMatchTheReferenceDecoder) {
  const auto reference =
      platform::wsq::testing::ReadPgm(kData + "nist_crop_257x363_2.25bpp.decoded.pgm");
  ASSERT_TRUE(reference);
  const std::string path = kData + "nist_crop_257x363_2.25bpp.wsq";
  const auto bytes = ReadFileBytes(path);
  // Two separate buffers, so the file and memory routes can be compared with each other before
  // either is held against the reference.
  std::vector<uint8_t> from_file(257 * 363), from_memory(257 * 363);
  int width = 0, height = 0;
  ASSERT_EQ(QVE_LoadImageFromWSQFile(path.c_str(), from_file.data(),
                                     static_cast<int>(from_file.size()), &width, &height),
            kQveOk);
  EXPECT_EQ(width, 257);
  EXPECT_EQ(height, 363);
  ASSERT_EQ(
      QVE_LoadImageFromWSQBuffer(bytes.data(), static_cast<int>(bytes.size()), from_memory.data(),
                                 static_cast<int>(from_memory.size()), &width, &height),
      kQveOk);
  EXPECT_EQ(from_file, from_memory);
  for (size_t i = 0; i < from_file.size(); ++i) {
    // One gray level of difference is allowed, as decoders may round their floating-point results
    // differently. The bytes are promoted to int before the subtraction, so a negative difference
    // is handled properly by abs.
    ASSERT_LE(std::abs(from_file[i] - reference->pixels[i]), 1) << "pixel " << i;
  }
}

TEST(QveLoadTest, WsqLoaderResults) {
  const auto fixture = ReadFileBytes(kData + "nist_512x512.wsq");
  // WSQ files wider than 1024 are refused; from memory the same stream loads
  // when the caller's buffer holds it.
  std::vector<uint8_t> wide_pixels(1025 * 600);
  // A repeating pattern, i * 31 modulo 256, gives the encoder varied content instead of a flat
  // image.
  for (size_t i = 0; i < wide_pixels.size(); ++i) wide_pixels[i] = static_cast<uint8_t>(i * 31);
  platform::wsq::WsqEncodeOptions options;
  options.bit_rate = 0.75;
  const auto wide = platform::wsq::WsqEncode(wide_pixels, 1025, 600, 8, options);
  ASSERT_TRUE(wide.ok());
  const std::string wide_path = WriteTemp("qve_wide.wsq", wide.bytes);
  auto truncated = fixture;
  truncated.resize(truncated.size() / 2);
  const std::string truncated_path = WriteTemp("qve_truncated.wsq", truncated);
  // File and memory results are kept apart because the width limit applies to files only. The wide
  // stream at full capacity is the one row where they differ. The bytes are held by pointer to
  // avoid copying whole streams.
  struct Case {
    std::string path;
    const std::vector<uint8_t>* bytes;
    int capacity;
    int file_result;
    int memory_result;
    const char* why;
  };
  const Case cases[] = {
      {kData + "nist_512x512.wsq", &fixture, 512 * 512, kQveOk, kQveOk, "exact capacity"},
      {kData + "nist_512x512.wsq", &fixture, 512 * 512 - 1, kQveError, kQveError,
       "capacity one byte short"},
      {wide_path, &wide.bytes, 1025 * 600, kQveError, kQveOk, "wider than 1024"},
      {wide_path, &wide.bytes, 1025 * 600 - 1, kQveError, kQveError,
       "wider than 1024, capacity one byte short"},
      {truncated_path, &truncated, 512 * 512, kQveError, kQveError, "truncated stream"},
  };
  for (const auto& c : cases) {
    // Sized for the largest case, 615000 pixels, so even the wide image written despite a refusal
    // would stay inside the vector.
    std::vector<uint8_t> image(1025 * 600, kUntouched);
    int width = -1, height = -1;
    EXPECT_EQ(QVE_LoadImageFromWSQFile(c.path.c_str(), image.data(), c.capacity, &width, &height),
              c.file_result)
        << c.why;
    if (c.file_result != kQveOk) {
      EXPECT_TRUE(AllUntouched(image)) << c.why;
    }
    // The file call may have filled the buffer, so the marker and the sizes are restored before
    // the memory call is judged.
    std::fill(image.begin(), image.end(), kUntouched);
    width = height = -1;
    EXPECT_EQ(QVE_LoadImageFromWSQBuffer(c.bytes->data(), static_cast<int>(c.bytes->size()),
                                         image.data(), c.capacity, &width, &height),
              c.memory_result)
        << c.why << " (from memory)";
    if (c.memory_result == kQveOk) {
      // The address of the byte vector tells which image the row uses, and so which pixel count to
      // expect.
      EXPECT_EQ(width * height, c.bytes == &wide.bytes ? 1025 * 600 : 512 * 512) << c.why;
    } else {
      EXPECT_TRUE(AllUntouched(image)) << c.why << " (from memory)";
    }
  }
  std::vector<uint8_t> image(16);
  int width = 0, height = 0;
  EXPECT_EQ(QVE_LoadImageFromWSQFile("/nonexistent/x.wsq", image.data(), 16, &width, &height),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_LoadImageFromWSQBuffer(nullptr, 0, image.data(), 16, &width, &height),
            kQveInvalidParameters);
  EXPECT_EQ(QVE_LoadImageFromWSQBuffer(fixture.data(), 10, image.data(), 16, &width, &height),
            kQveError);
  EXPECT_EQ(width, 0) << "a failed decode reports no size";
}

// The frame header's height and width (big-endian, after the marker 0xFFA2,
// the segment length and the black and white levels) set to 65535 x 65535.
std::vector<uint8_t> WithForgedFrameSize(std::vector<uint8_t> wsq) {
  // The bound keeps all ten bytes inside the stream: two of marker, four that are skipped, and the
  // four size bytes overwritten at i + 6. Only the first match is changed.
  for (size_t i = 0; i + 10 <= wsq.size(); ++i) {
    if (wsq[i] == 0xFF && wsq[i + 1] == 0xA2) {
      std::fill_n(wsq.begin() + static_cast<std::ptrdiff_t>(i) + 6, 4, 0xFF);
      return wsq;
    }
  }
  // No frame header was found. The empty result lets the caller stop instead of testing an
  // unchanged stream.
  return {};
}

TEST(QveLoadTest, WsqMemoryLoaderRefusesAForgedSizeBeforeDecoding) {
  const auto forged = WithForgedFrameSize(ReadFileBytes(kData + "nist_512x512.wsq"));
  ASSERT_FALSE(forged.empty());
  // The capacity is what the real image needs, so the forged size alone makes the load fail. 65535
  // x 65535 is 4294836225, which wraps to -131071 in 32-bit signed arithmetic and would then look
  // smaller than any capacity.
  std::vector<uint8_t> image(512 * 512, kUntouched);
  int width = -1, height = -1;
  EXPECT_EQ(QVE_LoadImageFromWSQBuffer(forged.data(), static_cast<int>(forged.size()), image.data(),
                                       static_cast<int>(image.size()), &width, &height),
            kQveError);
  // A size refusal happens at the frame header, before any plane is
  // allocated; later decoding failures would report a size of 0.
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
  EXPECT_TRUE(AllUntouched(image));
}

using ExportFunction = int (*)(void*, const unsigned char*, int, int, unsigned char*, int, int*);

// The four exports share one signature, which lets a single loop test them all. The name is
// printed on failure, where a function pointer would say nothing.
struct ExportCase {
  ExportFunction function;
  const char* name;
};

const ExportCase kExports[] = {
    {QVE_GetImageBufferToBMPImageBuffer, "BMP"},
    {QVE_GetImageBufferTo19794_4ImageBuffer, "19794-4"},
    {QVE_GetImageBufferToJPEGImageBuffer, "JPEG"},
    {QVE_GetImageBufferToJP2ImageBuffer, "JP2"},
};

TEST(QveExportTest, EveryExportChecksItsCapacity) {
  Extractor e;
  const auto image = testing::RidgeImage(64, 48);
  for (const auto& x : kExports) {
    // The first run has ample room and serves to learn the length. The later runs are set from it,
    // which relies on an export giving the same bytes for the same input.
    std::vector<uint8_t> out(200000);
    int length = 0;
    ASSERT_EQ(x.function(e.get(), image.data(), 64, 48, out.data(), static_cast<int>(out.size()),
                         &length),
              kQveOk)
        << x.name;
    ASSERT_GT(length, 0) << x.name;
    // Four spare bytes follow the exact capacity, and the first of them shows whether the export
    // wrote past its limit.
    std::vector<uint8_t> exact(static_cast<size_t>(length) + 4, kUntouched);
    int exact_length = 0;
    EXPECT_EQ(x.function(e.get(), image.data(), 64, 48, exact.data(), length, &exact_length),
              kQveOk)
        << x.name;
    EXPECT_EQ(exact_length, length) << x.name;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + length, exact.begin())) << x.name;
    EXPECT_EQ(exact[static_cast<size_t>(length)], kUntouched) << x.name << " wrote past the end";
    // The buffer is one byte larger than the capacity passed on, so an export that ignored the
    // limit would still write within the vector.
    std::vector<uint8_t> short_out(static_cast<size_t>(length), kUntouched);
    int short_length = -1;
    EXPECT_EQ(
        x.function(e.get(), image.data(), 64, 48, short_out.data(), length - 1, &short_length),
        kQveError)
        << x.name;
    EXPECT_TRUE(AllUntouched(short_out)) << x.name;
    EXPECT_EQ(short_length, -1) << x.name;
  }
}

TEST(QveExportTest, EveryExportRefusesNullsAndEmptySizes) {
  Extractor e;
  // 16 pixels match the 4 x 4 size used below, so each call has just one bad argument and the
  // result can be pinned to it.
  std::vector<uint8_t> image(16, 9), out(4096);
  int length = 0;
  for (const auto& x : kExports) {
    EXPECT_EQ(x.function(e.get(), nullptr, 4, 4, out.data(), 4096, &length), kQveInvalidParameters)
        << x.name;
    EXPECT_EQ(x.function(e.get(), image.data(), 4, 4, nullptr, 4096, &length),
              kQveInvalidParameters)
        << x.name;
    EXPECT_EQ(x.function(e.get(), image.data(), 4, 4, out.data(), 4096, nullptr),
              kQveInvalidParameters)
        << x.name;
    EXPECT_EQ(x.function(e.get(), image.data(), 0, 4, out.data(), 4096, &length),
              kQveInvalidParameters)
        << x.name;
    EXPECT_EQ(x.function(e.get(), image.data(), 4, -4, out.data(), 4096, &length),
              kQveInvalidParameters)
        << x.name;
  }
}

TEST(QveExportTest, FormatsAndLengths) {
  Extractor e;
  const auto image = testing::RidgeImage(256, 360);
  std::vector<uint8_t> out(200000);
  int length = 0;
  // Only the first 15 bytes of the ridge image are used here. A width of 5 is not a multiple of 4,
  // so the padding shows in the length: 3 rows of 8 bytes make 24.
  ASSERT_EQ(
      QVE_GetImageBufferToBMPImageBuffer(e.get(), image.data(), 5, 3, out.data(), 200000, &length),
      kQveOk);
  EXPECT_EQ(length, 1078 + 24) << "5 x 3 BMP: rows padded to 8 bytes";

  ASSERT_EQ(QVE_GetImageBufferTo19794_4ImageBuffer(e.get(), image.data(), 256, 360, out.data(),
                                                   200000, &length),
            kQveOk);
  // The pixels follow 46 bytes of headers and run to the end of the record: 46 + 92160 = 92206
  // bytes.
  EXPECT_EQ(length, 46 + 256 * 360);
  EXPECT_EQ(out[29], 0) << "uncompressed";
  EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin() + 46));

  ASSERT_EQ(QVE_GetImageBufferToJPEGImageBuffer(e.get(), image.data(), 256, 360, out.data(), 200000,
                                                &length),
            kQveOk);
  // Only the first length bytes are passed on, because the buffer still holds the longer 19794-4
  // record from the step before. JPEG is lossy, so properties are checked here and not pixels.
  const auto jpeg = testing::DecodeJpeg({out.data(), static_cast<size_t>(length)});
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->components, 1);
  EXPECT_EQ(jpeg->x_density, 96);

  ASSERT_EQ(QVE_GetImageBufferToJP2ImageBuffer(e.get(), image.data(), 256, 360, out.data(), 200000,
                                               &length),
            kQveOk);
  const auto jp2 = testing::DecodeJp2({out.data(), static_cast<size_t>(length)});
  ASSERT_TRUE(jp2);
  EXPECT_EQ(jp2->pixels, image) << "under the size cap the image comes back exactly";
}

}  // namespace
}  // namespace image_api
