// Feeds arbitrary device answers to the Tarnholt transactions: the first
// byte picks the number of image tries, the rest is what the IN pipe
// delivers, in order, to an image read (header and data), a reply read, a
// block read with its replies and a data read. Whatever the bytes, no read
// may pass a buffer and an image that is taken holds exactly its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/result_codes.h"
#include "diag/tarnholt/tarnholt_commands.h"
#include "diag/tarnholt/tarnholt_link.h"
#include "diag/tarnholt/testing/scripted_pipes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int tries = data[0] % 3;
  diag::tarnholt::testing::ScriptedPipes pipes(std::span<const uint8_t>(data + 1, size - 1));
  diag::tarnholt::TarnholtLink link(pipes, /*largest_read=*/4096);

  diag::CISImage image;
  try {
    const int result = link.ReadImage(diag::tarnholt::kCmdImageStill, &image, tries);
    if (result == diag::kISOk && image.Empty()) std::abort();
  } catch (const diag::CISException&) {
    // Memory for a large but consistent header: refused cleanly.
  }
  diag::tarnholt::TarnholtReply reply;
  (void)link.SendPacketReadReply(diag::tarnholt::ReadRegisterPacket(7), &reply, 2);
  std::vector<unsigned char> blocks(5000);
  (void)link.ReadBlocks(diag::tarnholt::kCmdReadNvmBlock, blocks.data(),
                        static_cast<uint32_t>(blocks.size()), 4096, true);
  unsigned char identity[160];
  (void)link.SendPacketReadData({32, {160}}, nullptr, identity, sizeof identity, 1);
  if (pipes.consumed() > size - 1) std::abort();
  return 0;
}
