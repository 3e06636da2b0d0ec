/*
 * Runs command exchanges over one set of pipes and builds the block and image transfers from the
 * same two helpers, Write and ReadReply. Each public transaction takes the transfer lock itself
 * and keeps it until it returns. Where an exchange is retried, it starts again from the packet,
 * not from the step that failed. The single exchanges fold pipe errors into one code, while the
 * block transfers return the first pipe error they met.
 */
#include "diag/tarnholt/tarnholt_link.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "diag/common/result_codes.h"
#include "diag/tarnholt/tarnholt_commands.h"
#include "diag/tarnholt/tarnholt_image_header.h"

namespace diag::tarnholt {
namespace {

// Keeps the first failure of a sequence whose later steps still run.
void KeepFirstFailure(int& result, int status) {
  if (result == kISOk) result = status;
}

}  // namespace

// The caller must hold the transfer lock. Locking here instead would let another thread's packet
// in between this write and its reply.
int TarnholtLink::Write(const TarnholtPacket& packet) {
  const auto wire = packet.Serialize();
  return pipes_.SendBytes(wire.data(), static_cast<int>(wire.size()));
}

int TarnholtLink::ReadReply(TarnholtReply* reply) {
  std::array<unsigned char, TarnholtReply::kWireSize> wire{};
  const int status = pipes_.ReceiveBytes(wire.data(), static_cast<int>(wire.size()));
  // The caller's reply changes only on success. With a null reply the 16 bytes are still received,
  // which keeps them out of the next read.
  if (status == kISOk && reply != nullptr) *reply = *TarnholtReply::Parse(wire);
  return status;
}

int TarnholtLink::SendPacket(const TarnholtPacket& packet) {
  std::lock_guard lock(pipes_.TransferLock());
  return Write(packet) == kISOk ? kISOk : kISErrTransaction;
}

int TarnholtLink::SendPacketReadReply(const TarnholtPacket& packet, TarnholtReply* reply,
                                      int tries) {
  std::lock_guard lock(pipes_.TransferLock());
  for (int attempt = 0; attempt < tries; ++attempt) {
    // A new attempt sends the packet again, so the device may get a command twice when only its
    // reply was lost.
    if (Write(packet) == kISOk && ReadReply(reply) == kISOk) return kISOk;
  }
  return kISErrUsbRead;
}

int TarnholtLink::SendPacketReadData(const TarnholtPacket& packet, TarnholtReply* reply,
                                     unsigned char* data, int length, int tries) {
  std::lock_guard lock(pipes_.TransferLock());
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (Write(packet) != kISOk) continue;
    // A null reply skips this read altogether, for commands whose data follows the packet
    // directly.
    if (reply != nullptr && ReadReply(reply) != kISOk) continue;
    if (pipes_.ReceiveBytes(data, length) == kISOk) return kISOk;
  }
  return kISErrUsbRead;
}

int TarnholtLink::ReadBlocks(uint32_t command, unsigned char* buffer, uint32_t total,
                             uint32_t block_length, bool reply_first) {
  // The upper limit is there because the block length is passed to the pipe as an int.
  if (total == 0 || block_length == 0 || block_length > INT32_MAX) return -1;
  std::lock_guard lock(pipes_.TransferLock());
  int result = kISOk;
  std::vector<unsigned char> partial;
  for (uint32_t offset = 0; offset < total; offset += block_length) {
    // The device always sends whole blocks: a last block that would pass
    // the buffer's end is read whole into scratch and cut, so nothing is
    // written past the buffer and nothing is left queued on the pipe.
    const uint32_t fits = std::min(block_length, total - offset);
    // With a total of 10000 and blocks of 4096, the offsets are 0, 4096 and 8192; the last block
    // has room for 1808 bytes and goes through scratch.
    unsigned char* target = buffer + offset;
    if (fits < block_length) {
      partial.resize(block_length);
      target = partial.data();
    }
    int status = Write(BlockPacket(command, offset));
    if (status == kISOk && reply_first) status = ReadReply(nullptr);
    if (status == kISOk) status = pipes_.ReceiveBytes(target, static_cast<int>(block_length));
    if (status == kISOk && target != buffer + offset) std::copy_n(target, fits, buffer + offset);
    KeepFirstFailure(result, status);
    if (offset > UINT32_MAX - block_length) break;  // the next offset would wrap
  }
  return result;
}

int TarnholtLink::WriteNvmBlocks(const unsigned char* buffer, uint32_t total) {
  if (total == 0) return -1;
  std::lock_guard lock(pipes_.TransferLock());
  int result = kISOk;
  std::vector<unsigned char> block(kNvmBlockSize);
  for (uint32_t offset = 0; offset < total; offset += kNvmBlockSize) {
    // The device takes whole blocks; a caller's partial last block is not
    // read past its end.
    const uint32_t length = std::min(kNvmBlockSize, total - offset);
    // The fill starts where the copy ended: a last piece of 1808 bytes is followed by 2288 bytes
    // of 0xFF, which also overwrite what the previous block left there.
    std::fill(std::copy_n(buffer + offset, length, block.begin()), block.end(), 0xFF);
    int status = Write(BlockPacket(kCmdWriteNvmBlock, offset));
    if (status == kISOk) status = pipes_.SendBytes(block.data(), static_cast<int>(block.size()));
    if (status == kISOk) status = ReadReply(nullptr);
    KeepFirstFailure(result, status);
    if (offset > UINT32_MAX - kNvmBlockSize) break;
  }
  return result;
}

int TarnholtLink::ReadImage(uint32_t image_command, CISImage* image, int tries) {
  std::lock_guard lock(pipes_.TransferLock());
  std::array<unsigned char, TarnholtImageHeader::kWireSize> wire{};
  bool answered = false;
  // Only the packet and its header are retried. Once a header has arrived, the pixels get a single
  // pass.
  for (int attempt = 0; attempt < tries && !answered; ++attempt) {
    answered = Write(TarnholtPacket{image_command, {}}) == kISOk &&
               pipes_.ReceiveBytes(wire.data(), static_cast<int>(wire.size())) == kISOk;
  }
  if (!answered) return kISErrUsbRead;
  // The buffer is exactly kWireSize long, so Parse cannot return empty here.
  const TarnholtImageHeader header = *TarnholtImageHeader::Parse(wire);
  switch (header.Check()) {
    case TarnholtImageHeader::Verdict::kNoImage:
      return kISErrNoImageData;
    case TarnholtImageHeader::Verdict::kInconsistent:
      // The data behind a header we cannot take would be read as the
      // answer to the next command.
      pipes_.ResetReadPipe();
      return kISErrNoImageData;
    case TarnholtImageHeader::Verdict::kImage:
      break;
  }
  // By now the device has announced pixels, so a missing image still needs the reset to drop them.
  if (image == nullptr) {
    pipes_.ResetReadPipe();
    return kISErrNullArgument;
  }
  image->Create(static_cast<int>(header.width), static_cast<int>(header.height));
  unsigned char* pixels = image->Data();
  const uint32_t count = header.byte_count;
  int status = kISOk;
  // At the default limit, an image of 150000 bytes arrives in pieces of 65536, 65536 and 18928.
  // The first failed piece ends the loop and its code is returned.
  for (uint32_t offset = 0; offset < count; offset += static_cast<uint32_t>(largest_read_)) {
    const int piece = static_cast<int>(std::min<uint32_t>(largest_read_, count - offset));
    status = pipes_.ReceiveBytes(pixels + offset, piece);
    if (status != kISOk) break;
  }
  return status;
}

}  // namespace diag::tarnholt
