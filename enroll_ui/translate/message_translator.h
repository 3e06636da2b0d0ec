// The translation table every dialog text passes through: one per process,
// filled from "<host folder>/res/<language>/messages.txt", where the host
// folder is the folder of the process's executable (not this library's;
// a Java host therefore looks beside the `java` program).
//
// Lookup: when the whole text is a key, its value; otherwise every key
// found inside the text (in byte order of the keys, the empty key skipped)
// is replaced by its value, left to right, each replacement working on the
// result of the ones before. Keys are UTF-8; wide texts are converted to
// UTF-8 first and lose nothing.
//
// Results are returned by value: a fixed ring of result slots would be
// overwritten by other threads translating at the same time.
//
// Limits, so a bad file cannot run the process away or stall a dialog:
// files above 1 MiB are not read; only the first 4096 distinct keys are
// kept, and keys above 512 characters are skipped (no dialog text comes
// near either); a translation stops replacing once its text would pass
// 64 K characters, or once its searches have spent their budget (text
// length times key length summed over the keys searched), which an
// ordinary table spends only a small part of. The language must match [A-Za-z0-9_-]{0,16} (it
// becomes a folder name); the empty language means the res folder itself.
//
// Thread-safety: all functions may be called from any thread; the table
// has its own lock.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace enroll_ui {

inline constexpr size_t kMessagesFileMaxBytes = 1 << 20;
inline constexpr size_t kTranslationMaxCharacters = 64 * 1024;
inline constexpr size_t kMessagesMaxKeys = 4096;
inline constexpr size_t kMessageKeyMaxCharacters = 512;
inline constexpr size_t kTranslationSearchBudget = size_t{1} << 24;

class CMessageTranslator {
 public:
  // A table over `host_folder` (the folder holding "res"). The process's
  // instance uses the executable's folder and loads "EN" when made.
  explicit CMessageTranslator(std::filesystem::path host_folder);
  static CMessageTranslator& Instance();

  // 1 when the language's file was read, else 0 (missing, unreadable, too
  // large, or a language that is no plain name). Adds to the table: keys of
  // an earlier language stay unless replaced.
  int LoadMessages(std::string_view language);
  // The same from the file's bytes (tests, the fuzzer).
  void LoadMessagesFromBytes(std::string_view bytes);

  std::u16string TranslateText(std::string_view text) const;

  // The dialogs' entry points: with an empty table "EN" is loaded first;
  // with a still empty table the text comes back unchanged.
  std::u16string Translate(std::string_view text);
  std::u16string Translate(std::u16string_view text);

  size_t Size() const;

  // The file a language is read from; empty when the language is refused.
  std::filesystem::path MessagesPath(std::string_view language) const;

 private:
  bool EnsureLoaded();

  const std::filesystem::path host_folder_;
  mutable std::mutex mutex_;
  struct Entry {
    std::u16string key;  // the key as searched for, converted once at load
    std::u16string value;
  };
  // Keyed by the UTF-8 key: replacements go in its byte order.
  std::map<std::string, Entry> table_;
};

// A language name safe to use as a folder name.
bool IsValidLanguage(std::string_view language);

// "ps" (any letter case) reads right to left.
bool IsRightToLeftLanguage(std::string_view language);

// The platform's style flags for right-to-left message boxes and controls,
// for callers that keep the flag words.
inline constexpr uint32_t kMessageBoxRtlFlags = 0x00180000;  // MB_RIGHT | MB_RTLREADING
inline constexpr uint32_t kRtlExStyle = 0x00402000;          // WS_EX_LAYOUTRTL | WS_EX_RTLREADING
uint32_t GetMessageBoxRtlFlags(std::string_view language);
uint32_t GetRtlExStyle(std::string_view language);

}  // namespace enroll_ui
