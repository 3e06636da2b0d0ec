/*
 * Turns a dialog's picture name into a path below the lower-cased language folder, giving nothing
 * when a check fails; it does not test that the file itself exists.
 */
#include "enroll_ui/dialogs/resource_path.h"

#include <string>

#include "enroll_ui/translate/message_translator.h"
#include "enroll_ui/translate/unicode_text.h"

namespace enroll_ui {

std::optional<std::filesystem::path> BuildResourcePath(const std::filesystem::path& host_folder,
                                                       std::string_view language,
                                                       std::string_view relative) {
  if (!IsValidLanguage(language)) return std::nullopt;
  std::filesystem::path folder = host_folder / "res";
  if (!language.empty()) folder /= AsciiLower(language);
  // The error_code overload reports a failed lookup as false, without throwing.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  std::string name(relative);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  // Pictures stay inside the language folder.
  if (name.find("..") != std::string::npos) return std::nullopt;
  // Leading slashes had to go first: joining with an absolute path would drop `folder`.
  std::filesystem::path path = folder / name;
  if (path.native().size() > kMaxResourcePath) return std::nullopt;
  return path;
}

}  // namespace enroll_ui
