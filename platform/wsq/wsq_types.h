// Value types shared by the WSQ encoder and decoder: result codes, the
// decoded image, encoding options and decoding limits.
//
// WSQ (Wavelet Scalar Quantization) is the FBI's gray-scale fingerprint
// image compression. The codec keeps no state between calls; any number of
// threads may encode and decode at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::wsq {

enum class WsqStatus {
  kOk,
  kInvalidArgument,   // encoder input: null/short pixels, bad size, depth, rate or comment
  kNotWsq,            // the data does not start with the start-of-image marker
  kTruncated,         // the data ends inside a segment or before the end-of-image marker
  kBadSegment,        // a segment has a wrong length or an unknown marker appears
  kMissingSegment,    // a block or frame arrives before the tables it needs
  kDuplicateSegment,  // a second start-of-image or frame header, or a fourth block
  kBadTable,          // a transform, quantization or Huffman table is malformed
  kBadEntropyData,    // Huffman codes that do not decode, or too many coefficients
  kBadDimensions,     // width or height 0, or beyond the decoding limits
  kUnsupported,       // valid syntax this codec does not implement (none at present)
  kFileError,         // the file cannot be opened or read
  // A restart interval ends without its restart marker, a restart marker
  // arrives inside an interval, or a zero run crosses an interval boundary.
  kBadRestart,
  kRestartOutOfSequence,  // a restart marker with another number than the next in turn
};

// Short English name of a status, for logs.
const char* WsqStatusName(WsqStatus status);

// An 8-bit gray image, rows top to bottom without padding.
struct WsqImage {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  int depth = 8;
  int ppi = -1;       // -1 when the stream does not state it
  bool lossy = true;  // WSQ is always lossy
};

struct WsqDecodeResult {
  WsqStatus status = WsqStatus::kOk;
  WsqImage image;
  bool ok() const { return status == WsqStatus::kOk; }
};

struct WsqEncodeResult {
  WsqStatus status = WsqStatus::kOk;
  std::vector<uint8_t> bytes;
  bool ok() const { return status == WsqStatus::kOk; }
};

// Wavelet filter pair of an encoded stream.
enum class WsqFilterBank {
  kStandard,    // the 9/7 pair every FBI encoder uses
  kEvenLength,  // a 6/2 pair, for checking decoders that must read such streams
};

struct WsqEncodeOptions {
  // Target compressed size in bits per pixel, e.g. 0.75 (about 15:1) or 2.25.
  double bit_rate = 0.75;
  int ppi = -1;  // written into the NIST comment; -1 = not stated
  // Extra comment text. Text starting with "NIST_COM" is merged into the
  // codec's own NIST comment; other text goes into a comment of its own.
  std::string comment;
  WsqFilterBank filter_bank = WsqFilterBank::kStandard;
  // Quantization indices per restart interval; 0 writes no restart markers,
  // as reference encoders do. With an interval, each block restarts its
  // entropy coding (marker RST0..RST7 in turn) after every that many
  // indices, so damage stays within one interval.
  uint16_t restart_interval = 0;
};

// Largest image the codec agrees to encode or decode by default: well above
// any 1000 ppi ten-print card, small enough that a forged header cannot make
// the decoder allocate gigabytes.
inline constexpr int64_t kDefaultMaxPixels = 24 * 1024 * 1024;

struct WsqDecodeLimits {
  int max_width = 65535;
  int max_height = 65535;
  int64_t max_pixels = kDefaultMaxPixels;
};

}  // namespace platform::wsq
