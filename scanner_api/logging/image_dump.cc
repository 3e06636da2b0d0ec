#include "scanner_api/logging/image_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "crypto/enciphered_file_key.h"
#include "crypto/rijndael_context.h"
#include "imaging/gray_bmp_writer.h"
#include "platform/dump_image_hook.h"
#include "platform/file_descriptor.h"
#include "scanner_api/logging/log_configuration.h"

namespace scanner_api {
namespace {

constexpr int kArgumentsRefused = -1;
constexpr int kImageBlockUnavailable = -5;
constexpr mode_t kOwnerOnlyFolder = 0700;
constexpr mode_t kOwnerOnlyFile = 0600;
constexpr size_t kMarkerSize = sizeof kImageFileMarker;
constexpr size_t kCipherBlock = crypto::kRijndaelBlockSize;

// Marker, BMP and zero padding to whole cipher blocks, enciphered in place.
std::vector<uint8_t> EncipheredContent(const uint8_t* pixels, int width, int height,
                                       size_t bmp_size) {
  const size_t plain = kMarkerSize + bmp_size;
  const size_t padded = (plain + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  std::vector<uint8_t> content(padded, 0);
  std::copy(std::begin(kImageFileMarker), std::end(kImageFileMarker), content.begin());
  const size_t written = WriteGrayBmp(
      {pixels, static_cast<size_t>(width) * static_cast<size_t>(height)}, width, height,
      std::span<uint8_t>(content).subspan(kMarkerSize, bmp_size), GrayBmpLayout::kWsqDecode);
  if (written != bmp_size) return {};
  auto cipher = std::make_unique<crypto::RijndaelContext>();
  crypto::InitRijndaelContext(cipher.get());
  const crypto::EncipheredFileKey key = crypto::CurrentEncipheredFileKey();
  crypto::SetRijndaelKey(cipher.get(), key.data());
  crypto::RijndaelEncryptBuffer(cipher.get(), content.data(), content.data(),
                                static_cast<int>(plain));
  return content;
}

// Owner-only file, created or truncated; symbolic links are not followed, so
// a link planted under a dump's name cannot redirect the image elsewhere.
void WriteOwnerOnlyFile(const char* path, std::span<const uint8_t> bytes) {
  platform::FileDescriptor file(
      ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile));
  if (file.get() < 0) return;
  // An existing file keeps its rights on O_TRUNC: narrow them as well.
  ::fchmod(file.get(), kOwnerOnlyFile);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The dump folder exists and only its owner may enter it.
void EnsureDumpFolder() {
  if (::mkdir(kImageDumpFolder, kOwnerOnlyFolder) == 0 || errno != EEXIST) return;
  struct stat info {};
  if (::lstat(kImageDumpFolder, &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    ::chmod(kImageDumpFolder, kOwnerOnlyFolder);
  }
}

void DumpFromHook(const uint8_t* pixels, int width, int height, const char* name_format,
                  va_list args) {
  DumpImageV(pixels, width, height, name_format, args);
}

}  // namespace

int WriteEncryptedBmp(const uint8_t* pixels, int width, int height, const char* path) {
  if (pixels == nullptr || path == nullptr) return kArgumentsRefused;
  const size_t bmp_size = GrayBmpSize(width, height);
  if (bmp_size == 0 || bmp_size > static_cast<size_t>(INT32_MAX) - kCipherBlock) {
    return kArgumentsRefused;
  }
  std::vector<uint8_t> content;
  try {
    content = EncipheredContent(pixels, width, height, bmp_size);
  } catch (const std::bad_alloc&) {
    return kImageBlockUnavailable;
  }
  if (content.empty()) return kArgumentsRefused;
  WriteOwnerOnlyFile(path, content);
  return 0;
}

void DumpImageV(const uint8_t* pixels, int width, int height, const char* name_format,
                va_list args) {
  if (!ImageDumpsEnabled() || pixels == nullptr || name_format == nullptr) return;
  EnsureDumpFolder();
  const std::string format = std::string(kImageDumpFolder) + "/" + name_format;
  char path[kMaxDumpPathChars + 1];
  const int length = std::vsnprintf(path, sizeof path, format.c_str(), args);
  if (length < 0 || length > kMaxDumpPathChars) return;  // a cut name could hit another file
  (void)WriteEncryptedBmp(pixels, width, height, path);
}

void DumpImage(const uint8_t* pixels, int width, int height, const char* name_format, ...) {
  va_list args;
  va_start(args, name_format);
  DumpImageV(pixels, width, height, name_format, args);
  va_end(args);
}

void InstallImageDumpHook() { platform::SetImageDumpWriter(&DumpFromHook); }

}  // namespace scanner_api
