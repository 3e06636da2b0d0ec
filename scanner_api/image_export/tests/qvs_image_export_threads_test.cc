// Exports while a streaming worker keeps replacing the captured image: each
// export works on a whole copy of one frame, taken under the image lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "image_api/bmp_reader.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/image_export/tests/export_test_support.h"
#include "scanner_api/testing/capture_end.h"

namespace scanner_api {
namespace {

int KeepStreaming(void*, int, unsigned char*, int, int, int, void* user) {
  ++*static_cast<std::atomic<int>*>(user);
  return 1;
}

TEST(QvsImageExportThreadsTest, ExportsDuringStreamingSeeWholeFrames) {
  export_test::CapturedScanner scanner(96, 80);
  auto script = scanner.script();
  // Frames alternate between two grey levels; an export that mixed two
  // frames would hold both.
  std::vector<testing::TestFrame> frames;
  for (int i = 0; i < 4000; ++i) {
    testing::TestFrame frame;
    frame.fill = i % 2 ? 0x30 : 0xC0;
    frames.push_back(frame);
  }
  script->QueueStreamFrames(frames);
  std::atomic<int> delivered{0};
  ASSERT_EQ(QVS_StartCapturing(scanner.handle(), KeepStreaming, &delivered), QVS_OK);
  // The worker counts into `delivered` until the stream has ended, which comes
  // after the abort returns: every way out of this scope waits for that end.
  const testing::CaptureEndGuard stream_end(scanner.handle());
  // Wait for the worker's first frame itself (slow under load or a sanitizer), with a bound
  // only against a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (delivered.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(delivered.load(), 0) << "the worker delivered no frame";

  std::vector<uint8_t> bmp(1078 + 96 * 80);
  int exported = 0;
  for (int i = 0; i < 200; ++i) {
    int size = 0;
    const int result = QVS_GetCaptureImageBufferToBMPImageBuffer(
        scanner.handle(), bmp.data(), static_cast<int>(bmp.size()), &size);
    ASSERT_EQ(result, QVS_OK);
    const auto image = image_api::ReadGrayBmp(bmp);
    ASSERT_TRUE(image);
    // The frame's stamp aside (test_sensor.h), every pixel is its fill.
    EXPECT_TRUE(testing::ShowsFill(image->pixels, image->pixels.back()))
        << "export " << i << " mixes frames";
    ++exported;
  }
  EXPECT_EQ(testing::AbortCapturingAndAwaitEnd(scanner.handle()), QVS_OK);
  EXPECT_EQ(exported, 200);
}

}  // namespace
}  // namespace scanner_api
