// Where a dialog's pictures live: "<host folder>/res/<language>/<relative>",
// the host folder being the folder of the process's executable. The
// relative names are written as the dialogs name them ("\img\X.jpg");
// backslashes become folder separators.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace enroll_ui {

// Longest path the dialogs use.
inline constexpr size_t kMaxResourcePath = 259;

// Nothing when the language is no plain name, when the language folder does
// not exist, or when the path would be longer than kMaxResourcePath. The
// empty language is the res folder itself.
std::optional<std::filesystem::path> BuildResourcePath(const std::filesystem::path& host_folder,
                                                       std::string_view language,
                                                       std::string_view relative);

}  // namespace enroll_ui
