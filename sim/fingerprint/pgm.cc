/*
 * Converts grey images to and from binary PGM bytes, and moves whole files between disk and
 * memory. The two halves are independent: the parser sees only a byte span, so a caller first
 * reads a file and then parses the result. Parsing runs a forward-only cursor over the header and
 * takes the pixels from where it stops. Failures come back as a Result error or false.
 */
#include "sim/fingerprint/pgm.h"

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/owned_place.h"
#include "platform/regular_file.h"

namespace sim::fingerprint {
namespace {

// The rights fopen gives a file it creates (narrowed by the umask).
constexpr mode_t kNewFileRights = 0666;

// Images larger than this are refused before any allocation.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

// unique_ptr skips its deleter for a null pointer, so a failed fopen leads to no fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class HeaderReader {
 public:
  explicit HeaderReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Next decimal field after whitespace and comments; false if none.
  bool Number(uint64_t& value) {
    SkipSpaceAndComments();
    // Tells a missing field from a literal 0, as value is 0 in both cases.
    size_t digits = 0;
    value = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      if (value > 1'000'000'000) return false;
      value = value * 10 + (bytes_[pos_++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  // Exactly one whitespace byte ends the header.
  bool EndOfHeader() {
    // Skipping further whitespace here would eat pixels, since a first sample of 10 or 32 looks
    // like a newline or a space.
    if (pos_ >= bytes_.size() || !IsSpace(bytes_[pos_])) return false;
    ++pos_;
    return true;
  }
  size_t position() const { return pos_; }

 private:
  static bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // A comment is skipped up to its newline, which the next pass takes as whitespace; one that
  // never ends stops at the end of the data.
  void SkipSpaceAndComments() {
    while (pos_ < bytes_.size()) {
      if (IsSpace(bytes_[pos_])) {
        ++pos_;
      } else if (bytes_[pos_] == '#') {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  std::span<const uint8_t> bytes_;
  // Relies on ParsePgm having checked that both magic bytes are present.
  size_t pos_ = 2;  // after the magic
};

}  // namespace

// A 3 x 2 image becomes 11 header bytes followed by 6 samples, 17 bytes in all.
std::vector<uint8_t> EncodePgm(const GrayImage& image) {
  const std::string header =
      "P5\n" + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.cells().begin(), image.cells().end());
  return bytes;
}

Result<GrayImage> ParsePgm(std::span<const uint8_t> bytes) {
  using R = Result<GrayImage>;
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '5') return R::Error("not a P5 image");
  HeaderReader reader(bytes);
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t maxval = 0;
  if (!reader.Number(width) || !reader.Number(height) || !reader.Number(maxval) ||
      !reader.EndOfHeader()) {
    return R::Error("malformed PGM header");
  }
  if (width == 0 || height == 0 || width * height > kMaxPixels) return R::Error("bad image size");
  if (maxval == 0 || maxval > 255) return R::Error("only 8-bit PGM images are supported");
  const size_t pixels = static_cast<size_t>(width * height);
  // The position never passes the end of the data, so this subtraction cannot wrap. Bytes after
  // the last pixel are ignored.
  if (bytes.size() - reader.position() < pixels) return R::Error("truncated PGM data");
  GrayImage image(static_cast<int>(width), static_cast<int>(height));
  // Samples are copied as stored, whatever maxval says: with maxval 15, white stays 15.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(reader.position()), pixels,
              image.cells().begin());
  return image;
}

// An empty result from WriteOwnFile counts as success; anything else is reduced to false, so
// callers learn no reason.
bool WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  // As fopen(path, "wb") made it, but a link another user could have made
  // or a named pipe at the name is not written through and another user's
  // file is left alone.
  return platform::WriteOwnFile(AT_FDCWD, path.c_str(), bytes, kNewFileRights).empty();
}

// Sets no limit on size: the whole file ends up in memory.
Result<std::vector<uint8_t>> ReadFile(const std::string& path) {
  using R = Result<std::vector<uint8_t>>;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return R::Error("cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // fread returns 0 both at the end of the file and on an error. Only this check tells them apart,
  // and it discards a partial read.
  if (std::ferror(file.get())) return R::Error("cannot read " + path);
  return bytes;
}

Result<std::vector<uint8_t>> ReadRegularFile(const std::string& path, size_t max_bytes) {
  using R = Result<std::vector<uint8_t>>;
  using platform::RegularFileFault;
  platform::RegularFileRead read = platform::ReadRegularFile(path, max_bytes);
  switch (read.fault) {
    case RegularFileFault::kNone:
      // The member would be copied without the move, as only a whole local variable is moved from
      // implicitly on return.
      return std::move(read.bytes);
    case RegularFileFault::kAbsent:
    case RegularFileFault::kNotOpened:
      return R::Error("cannot open " + path);
    case RegularFileFault::kNotRegular:
      return R::Error(path + " is no regular file");
    case RegularFileFault::kTooLarge:
      return R::Error(path + " is longer than " + std::to_string(max_bytes) + " bytes");
    // These faults share the general message below, as would a fault value that has no case here.
    case RegularFileFault::kNotExamined:
    case RegularFileFault::kReadFailed:
      break;
  }
  return R::Error("cannot read " + path);
}

}  // namespace sim::fingerprint
