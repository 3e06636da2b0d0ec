// An image download's body comes from the network: whatever it holds, the
// body reader stores at most one image, keeps only a whole BMP (by its own
// declared size) or a GIF, and reports none otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/locked_buffer.h"
#include "transport/http/image_stream_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  transport::http::CImageStreamClient client;
  platform::LockedBuffer buffer;
  if (client.DownloadForTest(data, size, buffer) != 200) std::abort();
  std::lock_guard lock(buffer.mutex());
  const int stored = buffer.value();
  if (stored < 0 || stored > transport::http::kMaxImageBytes) std::abort();
  if (stored > 0 && (buffer.data()[0] != 'B' && buffer.data()[0] != 'G')) std::abort();
  return 0;
}
