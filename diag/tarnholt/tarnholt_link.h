// TarnholtLink: the five transaction shapes of the Tarnholt protocol and
// the block and image reads built on them, over TarnholtPipes.
//
//   packet                              SendPacket
//   packet, 16-byte reply               SendPacketReadReply
//   packet, [reply], data block         SendPacketReadData
//   per 4096-byte block: packet, [reply], block     ReadBlocks
//   per block: packet {7, offset}, block, reply     WriteNvmBlocks
//   packet, image header, image data    ReadImage
//
// Each transaction holds the transfer lock from its first write to its
// last read, so command, reply and data of one exchange stay together when
// the capture worker, posted commands and the application share a device.
//
// Untrusted input: the image header's byte count must be exactly width x
// height with sides of at most 8192 before any pixel memory is sized from
// it; otherwise the image stays as it was, the IN pipe is reset (the data
// the device queued behind the header is dropped, so the next exchange
// starts in step) and the read gives -199. Block transfers report the first
// failing block, not the last one, while still trying every block.
//
// Thread-safety: as the pipes'; every transaction serialises on the lock.
#pragma once

#include <cstdint>

#include "diag/common/is_image.h"
#include "diag/tarnholt/tarnholt_packet.h"
#include "diag/tarnholt/tarnholt_pipes.h"
#include "diag/tarnholt/tarnholt_reply.h"

namespace diag::tarnholt {

class TarnholtLink {
 public:
  static constexpr int kDefaultLargestRead = 65536;

  explicit TarnholtLink(TarnholtPipes& pipes, int largest_read = kDefaultLargestRead)
      : pipes_(pipes), largest_read_(largest_read > 0 ? largest_read : kDefaultLargestRead) {}

  // One write of the packet: 0, or -200. One attempt.
  int SendPacket(const TarnholtPacket& packet);
  // Up to `tries` attempts of write + 16-byte read: 0 at the first that
  // succeeds, -97 when none does (or tries <= 0). `reply` may be null.
  int SendPacketReadReply(const TarnholtPacket& packet, TarnholtReply* reply, int tries);
  // Up to `tries` attempts of write, 16-byte reply (when `reply` is given)
  // and a read of `length` bytes into `data`: 0 or -97.
  int SendPacketReadData(const TarnholtPacket& packet, TarnholtReply* reply, unsigned char* data,
                         int length, int tries);
  // Block-wise read: {command, offset} per block, a 16-byte reply first when
  // asked, then the block into buffer + offset (a last partial block is
  // read whole and cut to the buffer). -1 for a total or block length of 0;
  // else 0 or the first failing transfer's code.
  int ReadBlocks(uint32_t command, unsigned char* buffer, uint32_t total, uint32_t block_length,
                 bool reply_first);
  // Block-wise NVM write in 4096-byte blocks: {7, offset}, the block, a
  // 16-byte reply. -1 for a total of 0; else 0 or the first failure. A last
  // partial block is sent as a full block padded with 0xFF.
  int WriteNvmBlocks(const unsigned char* buffer, uint32_t total);
  // One image: up to `tries` attempts of {image_command} + 16-byte header;
  // -97 when none succeeds, -199 for no image or a refused header (image
  // unchanged); then the pixels in reads of at most the largest read,
  // straight into the image. The last read's status (0 when all arrived).
  int ReadImage(uint32_t image_command, CISImage* image, int tries);

 private:
  int Write(const TarnholtPacket& packet);
  int ReadReply(TarnholtReply* reply);

  TarnholtPipes& pipes_;
  const int largest_read_;
};

}  // namespace diag::tarnholt
