// Stream bytes come from the network: any bytes must parse into lines or
// none, and every pass must consume or stop, never read past the data.
#include <cstddef>
#include <cstdint>

#include "transport/http/image_stream_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  transport::http::CImageStreamClient client;
  // Two deliveries: a line may be split between them.
  const size_t half = size / 2;
  client.FeedForTest(data, half);
  (void)client.ParseLines();
  client.FeedForTest(data + half, size - half);
  size_t before = client.Unread() + 1;
  while (client.Unread() > 0 && client.Unread() < before) {
    before = client.Unread();
    (void)client.ParseLines();
  }
  return 0;
}
