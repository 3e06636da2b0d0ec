// CapturedImage: a copy of a scanner's captured image taken for an export, so
// the encoders run without holding the record's image lock (a streaming
// worker keeps writing frames meanwhile), and the image operations the
// exports share: re-framing to a caller-chosen size and WSQ encoding at the
// kit's bit-rate rule.
//
// Thread-safety: SnapshotCapturedImage takes the record's image lock for the
// copy; the other functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "scanner_api/core/scanner_record.h"

namespace scanner_api {

// Sides a re-framed WSQ export accepts.
inline constexpr int kMinReframeSide = 32;
inline constexpr int kMaxReframeSide = 1024;

struct CapturedImage {
  std::vector<uint8_t> pixels;  // width x height bytes, rows top to bottom
  int width = 0;
  int height = 0;
};

// The record's image, or nullopt when it has none: no image buffer, or the
// buffer was cleared (nothing captured since the scanner was added or since
// QVS_ClearCaptureImageBuffer).
[[nodiscard]] std::optional<CapturedImage> SnapshotCapturedImage(ScannerRecord& record);

// A width x height image, white (255) where `image` does not reach, with
// `image` centred on it: new pixel (x, y) is image pixel
// (x - (width - image.width) / 2, y - (height - image.height) / 2), the
// divisions truncating, so a smaller frame crops both sides equally (an odd
// difference crops one pixel more on the right or bottom).
[[nodiscard]] CapturedImage ReframeImage(const CapturedImage& image, int width, int height);

// The WSQ stream of `image` at WsqBitRate(image, ratio); nullopt when the
// encoder refuses (a ratio of 0 or below gives no usable bit rate).
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeImageWsq(const CapturedImage& image,
                                                                 float ratio);

}  // namespace scanner_api
