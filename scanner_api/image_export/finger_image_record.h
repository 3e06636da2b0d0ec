// The ISO/IEC 19794-4 finger image record as the kit writes it: one finger,
// one view, 500 pixels per inch, 8-bit pixels, either raw (rows top to bottom)
// or as a WSQ stream, and the WSQ bit-rate rule every WSQ export of the kit
// uses.
//
// Layout (big-endian): a 32-byte general header ("FIR\0", "010\0", a 6-byte
// record length, device 0x0402, acquisition level 31, one finger, pixels per
// inch, 500 dpi four times, depth 8, compression 0 or 2), a 14-byte finger
// header (block length, position 0, one view, view 1, quality 254,
// impression 0, width, height) and the image data.
//
// Thread-safety: pure functions except SaveFingerImageRecord, which writes
// the file it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scanner_api {

enum class FingerImageCompression : uint8_t { kUncompressed = 0, kWsq = 2 };

// Bytes before the image data: general header and finger header.
inline constexpr size_t kFingerImageRecordHeaderSize = 46;

// Largest width or height the record's 16-bit line-length fields hold.
inline constexpr int kFingerImageMaxSide = 0xFFFF;

// The record around `data` (raw pixels or a WSQ stream of a width x height
// image). Empty when width or height lies outside 1..kFingerImageMaxSide.
[[nodiscard]] std::vector<uint8_t> FormatFingerImageRecord(std::span<const uint8_t> data, int width,
                                                           int height,
                                                           FingerImageCompression compression);

// True when a record asked for with `compression` and `ratio` carries WSQ
// data: compression 2 with a ratio other than 0 (NaN counts as not 0).
[[nodiscard]] bool RecordUsesWsq(int compression, float ratio);

// The WSQ bit rate for an image: busy 8 x 8 blocks (those where between 6 and
// 58 of the 64 pixels are brighter than 180) push the rate towards 12 bits per
// pixel, clamped to [ratio / 2, ratio] with ratio at most 7.5.
[[nodiscard]] float WsqBitRate(std::span<const uint8_t> pixels, int width, int height, float ratio);

// The whole record for a width x height image: raw pixels, or the WSQ stream
// when RecordUsesWsq(compression, ratio). nullopt when the sizes are invalid,
// `pixels` is short, or WSQ encoding fails.
[[nodiscard]] std::optional<std::vector<uint8_t>> MakeFingerImageRecord(
    std::span<const uint8_t> pixels, int width, int height, int compression, float ratio);

// C-style front ends shared by the scanner API and the image extraction API.
// BuildFingerImageRecord writes the record into `out` (room for `capacity`
// bytes) and its length into *size; SaveFingerImageRecord writes it to the
// file `path`. Both return 1 on success and 0 on failure (bad arguments,
// an output too small for the record, encoder or file failure); a failed
// build writes nothing and a failed save leaves no file behind.
int BuildFingerImageRecord(const unsigned char* pixels, int width, int height, int compression,
                           unsigned char* out, int capacity, int* size, float ratio);
int SaveFingerImageRecord(const unsigned char* pixels, int width, int height, int compression,
                          const char* path, float ratio);

}  // namespace scanner_api
