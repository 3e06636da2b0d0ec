// Fuzzes the nibble-stream decoding on arbitrary streams: the line-start
// search, the header parsing and the line placement must stay inside the
// stream however its markers and numbers fall.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/ezusb/first_gen_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's length, so a read past it is seen by the sanitizers.
  std::vector<uint8_t> stream(data, data + size);
  std::vector<uint8_t> image(transport::ezusb::kFirstGenImageSize);
  (void)transport::ezusb::DecodeNibbleFrame(stream, image);
  std::vector<uint8_t> probe(data, data + size);
  (void)transport::ezusb::FindFirstLine(probe);
  (void)transport::ezusb::ParseLineHeader(std::span<const uint8_t>(data, size));
  return 0;
}
