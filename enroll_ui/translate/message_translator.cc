/*
 * Merges messages files into a table and rewrites dialog texts through it. LoadMessages finds and
 * reads the file, and LoadMessagesFromBytes decodes and parses it before taking the lock for the
 * merge alone. Translate first makes sure something is loaded, then TranslateText holds the lock
 * for the whole lookup, so a load cannot change the table halfway through. The mutex is not
 * recursive, so EnsureLoaded calls Size and LoadMessages without holding it.
 */
#include "enroll_ui/translate/message_translator.h"

#include <fstream>

#include "enroll_ui/translate/messages_file.h"
#include "enroll_ui/translate/unicode_text.h"
#include "platform/com/host_program.h"

namespace enroll_ui {
namespace {

constexpr size_t kLanguageMaxLength = 16;

// What one search for `key` in `text` may cost at worst, in character
// comparisons.
size_t SearchCost(std::u16string_view text, std::u16string_view key) {
  // A text of 99 characters and a key of 5 cost 500.
  return (text.size() + 1) * key.size();
}

// Replaces every occurrence of `key` in `text`, left to right without
// overlaps. False (text unchanged) when the result would pass the limit.
bool ReplaceAll(std::u16string& text, std::u16string_view key, std::u16string_view value) {
  std::u16string out;
  size_t at = 0;
  bool found = false;
  for (size_t hit = text.find(key); hit != std::u16string::npos; hit = text.find(key, at)) {
    found = true;
    out.append(text, at, hit - at);
    out.append(value);
    // The search resumes behind the key in the source text, so inserted values are not searched
    // again: with "ab" to "b", "abab" becomes "bb", and a key contained in its own value still
    // ends.
    at = hit + key.size();
    // Checked at each hit, so a multiplying key is stopped early rather than after the whole text
    // is built.
    if (out.size() > kTranslationMaxCharacters) return false;
  }
  if (!found) return true;
  out.append(text, at, std::u16string::npos);
  if (out.size() > kTranslationMaxCharacters) return false;
  text = std::move(out);
  return true;
}

}  // namespace

bool IsValidLanguage(std::string_view language) {
  if (language.size() > kLanguageMaxLength) return false;
  for (const char c : language) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

bool IsRightToLeftLanguage(std::string_view language) { return AsciiLower(language) == "ps"; }

uint32_t GetMessageBoxRtlFlags(std::string_view language) {
  return IsRightToLeftLanguage(language) ? kMessageBoxRtlFlags : 0;
}

uint32_t GetRtlExStyle(std::string_view language) {
  return IsRightToLeftLanguage(language) ? kRtlExStyle : 0;
}

CMessageTranslator::CMessageTranslator(std::filesystem::path host_folder)
    : host_folder_(std::move(host_folder)) {}

CMessageTranslator& CMessageTranslator::Instance() {
  static CMessageTranslator translator(platform::com::HostProgramFolder());
  static std::once_flag loaded;
  // Concurrent first callers wait for this single load. Its failure is ignored because
  // EnsureLoaded tries again later.
  std::call_once(loaded, [] { (void)translator.LoadMessages("EN"); });
  return translator;
}

std::filesystem::path CMessageTranslator::MessagesPath(std::string_view language) const {
  if (!IsValidLanguage(language)) return {};
  std::filesystem::path path = host_folder_ / "res";
  if (!language.empty()) path /= AsciiLower(language);
  return path / "messages.txt";
}

int CMessageTranslator::LoadMessages(std::string_view language) {
  const std::filesystem::path path = MessagesPath(language);
  if (path.empty()) return 0;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMessagesFileMaxBytes) return 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  std::string bytes(static_cast<size_t>(size), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Should the file have shrunk since its size was taken, this cuts off the unread zero bytes.
  bytes.resize(static_cast<size_t>(file.gcount()));
  LoadMessagesFromBytes(bytes);
  return 1;
}

void CMessageTranslator::LoadMessagesFromBytes(std::string_view bytes) {
  if (bytes.size() > kMessagesFileMaxBytes) return;
  const std::vector<MessageLine> lines = ParseMessageLines(DecodeMessagesText(bytes));
  std::lock_guard lock(mutex_);
  for (const MessageLine& line : lines) {
    if (line.key.size() > kMessageKeyMaxCharacters) continue;
    std::string key = Utf16ToUtf8(line.key);
    // A known key takes the newer value even when the table is full, so the last of several
    // duplicates wins.
    if (const auto known = table_.find(key); known != table_.end()) {
      known->second.value = line.value;
    } else if (table_.size() < kMessagesMaxKeys) {
      // Searched for as the translation sees it, after the same round trip.
      std::u16string searched = Utf8ToUtf16(key);
      table_.emplace(std::move(key), Entry{std::move(searched), line.value});
    }
  }
}

std::u16string CMessageTranslator::TranslateText(std::string_view text) const {
  std::lock_guard lock(mutex_);
  // The empty key (lines without a key) never changes a text, not even the
  // empty one.
  if (const auto whole = table_.find(std::string(text));
      whole != table_.end() && !whole->first.empty()) {
    return whole->second.value;
  }
  std::u16string result = Utf8ToUtf16(text);
  size_t budget = kTranslationSearchBudget;
  for (const auto& [name, entry] : table_) {
    // The empty key is found everywhere and would never finish.
    if (entry.key.empty() || entry.key.size() > result.size()) continue;
    const size_t cost = SearchCost(result, entry.key);
    // Stops at the first key that is too dear and returns the text as translated so far. A text of
    // 60001 characters and a 5-character key cost 300010, so the full budget of 16777216 pays for
    // 55 such searches.
    if (cost > budget) break;
    budget -= cost;
    if (!ReplaceAll(result, entry.key, entry.value)) break;
  }
  return result;
}

bool CMessageTranslator::EnsureLoaded() {
  // While the table stays empty, each Translate looks for the file again. Lines without a key also
  // fill an entry, which ends these retries.
  if (Size() == 0) (void)LoadMessages("EN");
  return Size() != 0;
}

std::u16string CMessageTranslator::Translate(std::string_view text) {
  if (!EnsureLoaded()) return Utf8ToUtf16(text);
  return TranslateText(text);
}

std::u16string CMessageTranslator::Translate(std::u16string_view text) {
  if (!EnsureLoaded()) return std::u16string(text);
  return TranslateText(Utf16ToUtf8(text));
}

size_t CMessageTranslator::Size() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace enroll_ui
