// A stream's bytes come from the network: whatever they hold, the part
// reader (header lines, the "Content-Length" line, the body copy and the
// skipping of piled-up frames) must end, and a part it reports whole must
// hold exactly the length its header gave.
//
// Input: byte 0 bit 0 asks ReadFrame to skip piled frames; the rest is the
// stream as the server sent it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/locked_buffer.h"
#include "platform/testing/fake_clock.h"
#include "transport/http/image_stream_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Header passes sleep between looks: fake time keeps them instant.
  platform::FakeClock clock;
  transport::http::CImageStreamClient client(nullptr, clock);
  client.OpenStreamForTest(data + 1, size - 1);
  const bool skip = (data[0] & 1) != 0;
  platform::LockedBuffer buffer;
  // Each part read takes at least one byte or ends the stream.
  for (size_t part = 0; part <= size; ++part) {
    const size_t before = client.Unread();
    const int status = client.ReadFrame(buffer, skip);
    if (status == 200) {
      std::lock_guard lock(buffer.mutex());
      const int length = client.last_content_length();
      if (length < 1 || length > transport::http::kMaxPartBytes || buffer.value() != length ||
          buffer.capacity() < length) {
        std::abort();
      }
    }
    if (client.Unread() == 0 || (status != 200 && client.Unread() == before)) break;
  }
  return 0;
}
