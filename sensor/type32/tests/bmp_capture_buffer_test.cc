/*
 * Checks the BMP decoder on files built by the simulator's encoder, with header bytes patched to
 * reach the top-down and refused cases, and checks the device status mapping from a table. Each
 * test builds its own input, so none depends on another.
 */
#include "sensor/type32/bmp_capture_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensor/type32/velmora_net_sensor.h"
#include "sim/type32/net_scanner_http_server.h"

namespace sensor::type32 {
namespace {

TEST(MapDeviceStatus, MapsTheKnownStatuses) {
  struct Case {
    int status, mapped;
  };
  // Some codes appear both unsigned and as the same byte read signed, and both must map alike:
  // 0x8F is 143, and 143 - 256 = -113.
  const Case cases[] = {{0, 0},       {0x8F, -12}, {-113, -12}, {0x91, -10}, {-111, -10},
                        {0xC0, -502}, {0xD8, -11}, {0x90, -1},  {0xD3, -1},  {0x100, 0}};
  for (const Case& c : cases) EXPECT_EQ(MapDeviceStatus(c.status), c.mapped) << c.status;
}

std::vector<uint8_t> Ramp(int w, int h) {
  std::vector<uint8_t> g(static_cast<size_t>(w * h));
  // The pattern repeats every 251 pixels, which is no multiple of the widths used here, so
  // neighbouring rows differ and a row copied to the wrong neighbour shows.
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(i * 7 % 251);
  return g;
}

void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(BmpToCaptureBuffer, TurnsBottomUpFilesOver) {
  const std::vector<uint8_t> gray = Ramp(320, 480);
  const std::vector<uint8_t> bmp = sim::type32::NetScannerHttpServer::EncodeBmp(gray, 320, 480);
  // 1078 bytes before the pixels plus 320 * 480 = 153600; a width of 320 needs no padding.
  ASSERT_EQ(bmp.size(), 154678u);
  std::vector<uint8_t> frame;
  int w = 0, h = 0;
  ASSERT_EQ(BmpToCaptureBuffer(bmp.data(), bmp.size(), &w, &h, &frame), 1);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 480);
  frame.resize(gray.size());
  EXPECT_EQ(frame, gray);
  // The file's first row is the image's last.
  EXPECT_EQ(std::memcmp(bmp.data() + 1078, gray.data() + 479 * 320, 320), 0);
}

TEST(BmpToCaptureBuffer, CopiesTopDownFilesAndPadsRows) {
  // 5 wide: rows padded to 8 bytes; negative height: top-down.
  const std::vector<uint8_t> gray = Ramp(5, 3);
  std::vector<uint8_t> bmp = sim::type32::NetScannerHttpServer::EncodeBmp(gray, 5, 3);
  // Only the sign of the height changes; the pixel rows stay in the bottom-up order the encoder
  // wrote.
  Put32(bmp, 22, -3);
  std::vector<uint8_t> frame;
  int w = 0, h = 0;
  ASSERT_EQ(BmpToCaptureBuffer(bmp.data(), bmp.size(), &w, &h, &frame), 1);
  EXPECT_EQ(h, 3);
  // Top-down now: output row 0 is the file's row 0, i.e. the image's last.
  EXPECT_EQ(std::memcmp(frame.data(), gray.data() + 2 * 5, 5), 0);
}

TEST(BmpToCaptureBuffer, RefusesWhatIsNoUsableFile) {
  const std::vector<uint8_t> good = sim::type32::NetScannerHttpServer::EncodeBmp(Ramp(8, 4), 8, 4);
  struct Case {
    const char* why;
    size_t at;
    int32_t value;
    int bytes;
    size_t length;
  };
  // The good file holds 4 rows of 8, or 32 pixel bytes. Height 40 would need 39 * 8 + 8 = 320, and
  // one byte less leaves 31. The truncated cases write back the 'B' already there, so only their
  // length differs.
  const Case cases[] = {
      {"24 bits per pixel", 28, 24, 2, good.size()},
      {"width 0", 18, 0, 4, good.size()},
      {"height 0", 22, 0, 4, good.size()},
      {"width 4096", 18, 4096, 4, good.size()},
      {"height -4096", 22, -4096, 4, good.size()},
      {"not BM", 0, 'X', 1, good.size()},
      {"rows past the data", 22, 40, 4, good.size()},
      {"truncated in the rows", 0, 'B', 1, good.size() - 1},
      {"truncated in the header", 0, 'B', 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> bmp = good;
    // Writes the value low byte first, over as many bytes as the field has.
    for (int i = 0; i < c.bytes; ++i)
      bmp[c.at + static_cast<size_t>(i)] = static_cast<uint8_t>(c.value >> (8 * i));
    std::vector<uint8_t> frame;
    int w = 0, h = 0;
    EXPECT_EQ(BmpToCaptureBuffer(bmp.data(), c.length, &w, &h, &frame), 0);
  }
  std::vector<uint8_t> frame;
  int w = 0;
  EXPECT_EQ(BmpToCaptureBuffer(good.data(), good.size(), &w, nullptr, &frame), 0);
  EXPECT_EQ(BmpToCaptureBuffer(nullptr, good.size(), &w, &w, &frame), 0);
}

}  // namespace
}  // namespace sensor::type32
