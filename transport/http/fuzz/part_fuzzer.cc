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

#include "platform/clock.h"
#include "platform/locked_buffer.h"
#include "transport/http/image_stream_client.h"

namespace {

// Header passes sleep between looks; here time only moves when they do, and
// nothing waits for real (a yielding fake clock would hand the processor
// away at every pass).
class StepClock final : public platform::Clock {
 public:
  platform::Millis NowMs() const override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  bool WaitUntil(std::condition_variable_any&, std::unique_lock<std::mutex>&,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    if (!ready() && now_ < deadline) now_ = deadline;
    return ready();
  }

 private:
  platform::Millis now_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  StepClock clock;
  transport::http::CImageStreamClient client(nullptr, clock);
  client.OpenStreamForTest(data + 1, size - 1);
  const bool skip = (data[0] & 1) != 0;
  platform::LockedBuffer buffer;
  // A few parts show every stage; more only repeat them (and each read
  // zeroes the whole buffer, up to ten megabytes after a large length).
  constexpr int kParts = 8;
  for (int part = 0; part < kParts; ++part) {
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
