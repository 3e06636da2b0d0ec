/*
 * Runs DecipherFile over the files of a folder or over a given list, one after another, and
 * collects the outcomes in that order. A folder that cannot be opened yields an empty list, not an
 * error.
 */
#include "diag/common/report/decrypt_all.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace diag::report {

std::vector<std::string> ListDecipherCandidates(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // increment(error) reports a failure through `error` instead of throwing; the walk then stops
  // and keeps the names found so far.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // A separate code, so that one entry that cannot be examined does not end the walk.
    // is_directory then gives false and the name stays listed.
    std::error_code kind_error;
    // A link to a folder counts as a folder, as the system's listing says.
    if (it->is_directory(kind_error)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<DecipherOutcome> DecryptAllFiles(const std::string& folder) {
  std::vector<DecipherOutcome> outcomes;
  for (const std::string& name : ListDecipherCandidates(folder)) {
    std::optional<DecipherOutcome> outcome = DecipherFile(folder + "/" + name, name);
    if (outcome) outcomes.push_back(std::move(*outcome));
  }
  return outcomes;
}

std::vector<DecipherOutcome> DecryptSelectedFiles(const std::vector<std::string>& paths) {
  std::vector<DecipherOutcome> outcomes;
  for (const std::string& path : paths) {
    std::optional<DecipherOutcome> outcome = DecipherFile(path, path);
    if (outcome) outcomes.push_back(std::move(*outcome));
  }
  return outcomes;
}

}  // namespace diag::report
