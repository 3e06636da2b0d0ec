#include "scanner_api/logging/image_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/enciphered_file_key.h"
#include "crypto/rijndael_context.h"
#include "imaging/gray_bmp_writer.h"
#include "platform/dump_image_hook.h"
#include "platform/logging.h"
#include "platform/owned_place.h"
#include "scanner_api/logging/log_configuration.h"

namespace scanner_api {
namespace {

constexpr int kArgumentsRefused = -1;
constexpr int kImageBlockUnavailable = -5;
constexpr int kFileNotWritten = -2;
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

std::string ErrorText(int error_number) { return std::generic_category().message(error_number); }

enum class FileWrite { kWritten, kNotOpened, kWriteFailed };

struct FileWriteOutcome {
  FileWrite result = FileWrite::kWritten;
  std::string failure;  // why the file was not opened or not wholly written
};

// Owner-only file `name` in `folder` (or the working folder), created or
// emptied. Only a regular file of ours takes the image: a link another user
// could have planted under a dump's name is not followed, so the image
// cannot be redirected elsewhere, and the open does not wait, so a named
// pipe there cannot hold the frame-reading thread.
FileWriteOutcome WriteOwnerOnlyFile(int folder, const char* name, std::span<const uint8_t> bytes) {
  platform::OwnedOpen file =
      platform::OpenOwnFile(folder, name, platform::OwnFileWrite::kReplace, kOwnerOnlyFile);
  if (!file.ok()) return {FileWrite::kNotOpened, file.refusal};
  const int fd = file.descriptor.get();
  // An existing file keeps its rights when emptied: narrow them as well.
  ::fchmod(fd, kOwnerOnlyFile);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {FileWrite::kWriteFailed, ErrorText(n < 0 ? errno : ENOSPC)};
    done += static_cast<size_t>(n);
  }
  if (!file.descriptor.Close()) return {FileWrite::kWriteFailed, ErrorText(errno)};
  return {};
}

// The dump folder, made owner-only when missing. One found in its place is
// used only when it is a folder of ours that no one else may write to (a
// link only where no one else could have made it): the working folder may be
// shared, and anyone who could write into the dump folder could plant names
// there for the dumps to clobber. The dumps are written into the opened
// folder, so the name cannot be swapped in between.
platform::OwnedOpen OpenDumpFolder() {
  platform::OwnedOpen folder = platform::OpenOwnFolder(AT_FDCWD, kImageDumpFolder);
  struct stat info {};
  // Ours and closed to writers: only narrow who may read the images.
  if (folder.ok() && ::fstat(folder.descriptor.get(), &info) == 0 && (info.st_mode & 077) != 0) {
    ::fchmod(folder.descriptor.get(), kOwnerOnlyFolder);
  }
  return folder;
}

void LogDumpFailure(std::string_view cause) {
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kError,
          std::string("DumpImage() ") + std::string(cause));
}

// A refused folder refuses every frame: say so once each time the dumps are
// switched on, not once a frame.
void LogRefusedFolderOnce(const std::string& refusal) {
  static std::atomic<unsigned> reported_for_switch{0};
  const unsigned current = ImageDumpSwitchCount();
  if (reported_for_switch.exchange(current) == current) return;
  LogDumpFailure(std::string("folder ") + kImageDumpFolder + " refused: " + refusal);
}

// Marker, BMP and padding, enciphered, in `content`; 0, or the result code
// of WriteEncryptedBmp.
int EncipherImage(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& content) {
  if (pixels == nullptr) return kArgumentsRefused;
  const size_t bmp_size = GrayBmpSize(width, height);
  if (bmp_size == 0 || bmp_size > static_cast<size_t>(INT32_MAX) - kCipherBlock) {
    return kArgumentsRefused;
  }
  try {
    content = EncipheredContent(pixels, width, height, bmp_size);
  } catch (const std::bad_alloc&) {
    return kImageBlockUnavailable;
  }
  return content.empty() ? kArgumentsRefused : 0;
}

// The transports' hook reports nothing; a failed dump is in the log.
void DumpFromHook(const uint8_t* pixels, int width, int height, const char* name_format,
                  va_list args) {
  (void)DumpImageV(pixels, width, height, name_format, args);
}

}  // namespace

int WriteEncryptedBmp(const uint8_t* pixels, int width, int height, const char* path) {
  if (path == nullptr) return kArgumentsRefused;
  std::vector<uint8_t> content;
  const int enciphered = EncipherImage(pixels, width, height, content);
  if (enciphered != 0) return enciphered;
  // A file that cannot be made takes nothing and is no failure here; one
  // that was made but not wholly written is.
  const FileWriteOutcome outcome = WriteOwnerOnlyFile(AT_FDCWD, path, content);
  return outcome.result == FileWrite::kWriteFailed ? kFileNotWritten : 0;
}

bool DumpImageV(const uint8_t* pixels, int width, int height, const char* name_format,
                va_list args) {
  if (!ImageDumpsEnabled()) return true;
  if (name_format == nullptr) {
    LogDumpFailure("no name");
    return false;
  }
  const platform::OwnedOpen folder = OpenDumpFolder();
  if (!folder.ok()) {
    LogRefusedFolderOnce(folder.refusal);
    return false;
  }
  const std::string format = std::string(kImageDumpFolder) + "/" + name_format;
  char path[kMaxDumpPathChars + 1];
  const int length = std::vsnprintf(path, sizeof path, format.c_str(), args);
  if (length < 0 || length > kMaxDumpPathChars) {  // a cut name could hit another file
    LogDumpFailure("name too long");
    return false;
  }
  std::vector<uint8_t> content;
  const int enciphered = EncipherImage(pixels, width, height, content);
  if (enciphered != 0) {
    LogDumpFailure(
        std::string(path) + " not written: " +
        (enciphered == kImageBlockUnavailable ? "out of memory" : "no image of that size"));
    return false;
  }
  const char* name = path + std::strlen(kImageDumpFolder) + 1;
  const FileWriteOutcome outcome = WriteOwnerOnlyFile(folder.descriptor.get(), name, content);
  if (outcome.result != FileWrite::kWritten) {
    LogDumpFailure(std::string(path) + " not written: " + outcome.failure);
    return false;
  }
  return true;
}

bool DumpImage(const uint8_t* pixels, int width, int height, const char* name_format, ...) {
  va_list args;
  va_start(args, name_format);
  const bool written = DumpImageV(pixels, width, height, name_format, args);
  va_end(args);
  return written;
}

void InstallImageDumpHook() { platform::SetImageDumpWriter(&DumpFromHook); }

}  // namespace scanner_api
