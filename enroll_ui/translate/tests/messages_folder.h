// A throw-away host folder with messages files made by the test: the files
// are written in whichever encoding a case needs.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace enroll_ui::testing {

// kUtf16Le writes the same little-endian units as kUtf16LeBom but with no mark in front, so a
// reader has to recognise the encoding without one.
enum class Encoding { kUtf16LeBom, kUtf16Le, kUtf8Bom };

inline std::string Encode(const std::u16string& text, Encoding encoding) {
  std::string bytes;
  if (encoding == Encoding::kUtf8Bom) {
    bytes = "\xEF\xBB\xBF";
    for (const char16_t c : text) {  // the tests' texts stay in the BMP
      if (c < 0x80) {
        bytes += static_cast<char>(c);
      } else if (c < 0x800) {
        // Two-byte form: U+00FC gives 0xC0 | 3 = C3, then 0x80 | 0x3C = BC.
        bytes += static_cast<char>(0xC0 | (c >> 6));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        bytes += static_cast<char>(0xE0 | (c >> 12));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return bytes;
  }
  if (encoding == Encoding::kUtf16LeBom) bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    // Low byte first, whatever the host's byte order: 'O' (0x004F) becomes 4F 00.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class MessagesFolder {
 public:
  MessagesFolder() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string; each
    // object gets its own folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-messages-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~MessagesFolder() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would share the path, and whichever object died first would delete the folder under the
  // other.
  MessagesFolder(const MessagesFolder&) = delete;
  MessagesFolder& operator=(const MessagesFolder&) = delete;

  // Writes res/<folder>/<name> (folder empty: res itself).
  void Write(const std::string& folder, const std::string& bytes,
             const std::string& name = "messages.txt") const {
    const std::filesystem::path dir = path_ / "res" / folder;
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete when Write
    // returns.
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  void WriteText(const std::string& folder, const std::u16string& text,
                 Encoding encoding = Encoding::kUtf16LeBom) const {
    Write(folder, Encode(text, encoding));
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace enroll_ui::testing
