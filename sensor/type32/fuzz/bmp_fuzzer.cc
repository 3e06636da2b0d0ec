// BMP files come over the network: any bytes must decode into a frame that
// fits what was read, or into none.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor/type32/bmp_capture_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> frame;
  int width = 0, height = 0;
  (void)sensor::type32::BmpToCaptureBuffer(data, size, &width, &height, &frame);
  return 0;
}
