#include "diag/common/report/file_decipherer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "diag/common/report/diagnosis_envelope.h"
#include "diag/common/report/diagnosis_file.h"

namespace diag::report {
namespace {

// A text-mode read hands out at most this many characters per call (a
// 255-byte buffer with its terminator).
constexpr size_t kLogChunkLength = 254;

std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string FromTextMode(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  return text;
}

// Chunks as a line-by-line read with a 255-byte buffer returns them.
std::vector<std::string> SplitIntoChunks(const std::string& text) {
  std::vector<std::string> chunks;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && end - start < kLogChunkLength) {
      if (text[end++] == '\n') break;
    }
    // The log takes the chunk as a C string: it ends at a zero byte.
    std::string chunk = text.substr(start, end - start);
    chunk.resize(std::strlen(chunk.c_str()));
    if (!chunk.empty()) chunks.push_back(std::move(chunk));
    start = end;
  }
  return chunks;
}

DecipherOutcome Incorrect(const std::string& name) {
  return DecipherOutcome{name + "=> incorrect file format", {}, {}};
}

DecipherOutcome TooLarge(const std::string& name) {
  return DecipherOutcome{name + kTooLargeSuffix, {}, {}};
}

DecipherOutcome NotRegular(const std::string& name) {
  return DecipherOutcome{name + kNotRegularFileSuffix, {}, {}};
}

// What the path names, looked up without opening it (a named pipe blocks an
// open until a writer comes).
enum class InputKind { kRegular, kFolder, kOther, kMissing };

InputKind KindOfInput(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return InputKind::kMissing;
  if (S_ISREG(info.st_mode)) return InputKind::kRegular;
  if (S_ISDIR(info.st_mode)) return InputKind::kFolder;
  return InputKind::kOther;
}

DecipherOutcome NotWritten(const std::string& name, int result) {
  if (result == kNotRegularFile) return DecipherOutcome{name + kOutputNotRegularSuffix, {}, {}};
  return DecipherOutcome{name + "=> output file cannot be written", {}, {}};
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Whether the image record holds the whole BMP its own header describes.
// The file has no length field, but the BMP has: a record cut short still
// deciphers to an image marker, so its size (and where its rows end) is
// checked against the whole blocks the file holds. A partial last block
// deciphers to noise and counts as missing.
bool HoldsWholeBmp(const std::vector<uint8_t>& content, size_t file_length) {
  constexpr size_t kInfoHeaderEnd = 54;
  if (content.size() < kInfoHeaderEnd || content[0] != 'B' || content[1] != 'M') return false;
  const uint64_t declared = Le32(content, 2);
  const size_t whole_blocks = file_length / kEnvelopeBlockSize * kEnvelopeBlockSize;
  if (declared < kInfoHeaderEnd || kMarkerSize + declared > whole_blocks) return false;
  // Uncompressed 8-bit rows (what the writer makes) must end within it too.
  const uint16_t bits = static_cast<uint16_t>(content[28] | content[29] << 8);
  if (bits != 8 || Le32(content, 30) != 0) return true;
  const uint64_t width = Le32(content, 18);
  const auto height = static_cast<int32_t>(Le32(content, 22));
  const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  const uint64_t stride = (width + 3) / 4 * 4;
  return Le32(content, 10) + stride * rows <= declared;
}

DecipherOutcome ExtractImage(const std::string& path, const std::string& name,
                             const std::vector<uint8_t>& content, size_t file_length) {
  if (!HoldsWholeBmp(content, file_length)) return Incorrect(name);
  const std::string output = path + ".bmp";
  const int written = WriteOwnerOnlyFile(output, content);
  if (written != kDiagnosisFileWritten) return NotWritten(name, written);
  return DecipherOutcome{
      name + "=> image file extracted", {"[", name, "]", " => image file", "\r\n\r\n"}, output};
}

DecipherOutcome ExtractText(const std::string& path, const std::string& name,
                            const std::vector<uint8_t>& content, const char* what) {
  const std::string output = path + ".txt";
  const std::string stored = ToTextModeBytes(AsText(content));
  const int written = WriteOwnerOnlyFile(output, AsBytes(stored));
  if (written != kDiagnosisFileWritten) return NotWritten(name, written);
  // The log shows what the text-mode read of the output gives back; taken
  // from the bytes just written rather than by opening the name again,
  // which by now may hold something else (a pipe would block the open).
  DecipherOutcome outcome{name + what, {"[", name, "]", "\r\n\r\n"}, output};
  for (std::string& chunk : TextModeChunks(stored)) outcome.log_chunks.push_back(std::move(chunk));
  return outcome;
}

}  // namespace

std::string ToTextModeBytes(const std::string& bytes) {
  std::string stored;
  stored.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    if (c == '\n') stored.push_back('\r');
    stored.push_back(c);
  }
  return stored;
}

std::vector<std::string> ReadTextModeChunks(const std::string& path) {
  // The whole file: its CR LF pairs make it longer than the deciphered
  // content, which may reach the reader's cap.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return TextModeChunks(bytes);
}

std::vector<std::string> TextModeChunks(const std::string& stored) {
  return SplitIntoChunks(FromTextMode(stored));
}

std::string WhyNotDeciphered(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    struct stat link {};
    if (error == ELOOP) return "a loop of symbolic links, not deciphered";
    if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return "a dangling symbolic link (its target does not exist), not deciphered";
    }
    if (error == ENOENT) return "no such file";
    return std::string("cannot be looked at: ") + std::strerror(error);
  }
  if (S_ISDIR(info.st_mode)) return "a folder, not a diagnosis file";
  // Pipes, sockets and devices get their own list entry.
  if (!S_ISREG(info.st_mode)) return {};
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file < 0) return std::string("cannot be opened: ") + std::strerror(errno);
  ::close(file);
  return {};
}

std::optional<DecipherOutcome> DecipherFile(const std::string& path, const std::string& name) {
  switch (KindOfInput(path)) {
    case InputKind::kOther:
      return NotRegular(name);
    case InputKind::kFolder:
    case InputKind::kMissing:
      return std::nullopt;
    case InputKind::kRegular:
      break;
  }
  // The reader checks the kind again on what it opened: the entry may have
  // been replaced since.
  bool longer = false;
  const std::optional<std::vector<uint8_t>> file = ReadDiagnosisFileBytes(path, &longer);
  if (!file) return std::nullopt;
  // Only the start of a longer file was read: written out, it would pass for
  // the whole record. Its first block tells whether it is a record at all.
  if (longer) {
    return OpenEnvelope(std::span(*file).first(kEnvelopeBlockSize)) ? TooLarge(name)
                                                                    : Incorrect(name);
  }
  const std::optional<OpenedEnvelope> opened = OpenEnvelope(*file);
  if (!opened) return Incorrect(name);
  switch (opened->kind) {
    case DiagnosisFileKind::kImage:
      return ExtractImage(path, name, opened->content, file->size());
    case DiagnosisFileKind::kDeviceInfo:
      return ExtractText(path, name, opened->content, "=> device log file extracted");
    case DiagnosisFileKind::kSystemInfo:
      break;
  }
  return ExtractText(path, name, opened->content, "=> system log file extracted");
}

}  // namespace diag::report
