/*
 * Builds an ordered list of candidate paths from the environment override, the anchor's library
 * folder and the executable's folder, then returns the first that is a regular file. The lookup
 * and the failure message use the same candidate list, so the message names the folders really
 * searched. File system errors count as "not found" rather than being thrown.
 */
#include "platform/data_files.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string ExecutableFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

// The folder of the shared library that holds `anchor`; empty when the
// address lies in the executable itself (or in no module).
std::string LibraryFolder(const void* anchor) {
  if (anchor == nullptr) return {};
  Dl_info info{};
  if (::dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  const fs::path module(info.dli_fname);
  // dladdr may report the main program by the name it was started with, which can be relative;
  // such a name is not taken for a library.
  if (!module.is_absolute()) return {};
  std::error_code error;
  // Links are resolved so that the comparison with /proc/self/exe, itself a resolved path, works.
  const fs::path resolved = fs::canonical(module, error);
  if (error) return {};
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error && resolved == exe) return {};
  return resolved.parent_path().string();
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

DataFileSearch DefaultDataFileSearch(const void* anchor) {
  DataFileSearch search;
  // A variable that is set but empty counts as unset.
  if (const char* folder = std::getenv(kDataDirSetting); folder != nullptr && *folder != '\0') {
    search.override_folder = folder;
  }
  // The library's folder goes in before the executable's, so data beside the library wins.
  if (std::string library = LibraryFolder(anchor); !library.empty()) {
    search.base_folders.push_back(std::move(library));
  }
  if (std::string exe = ExecutableFolder(); !exe.empty()) search.base_folders.push_back(exe);
  return search;
}

std::vector<std::string> DataFileCandidates(std::string_view deliverable, std::string_view name,
                                            const DataFileSearch& search) {
  const fs::path relative = fs::path(deliverable) / fs::path(name);
  std::vector<std::string> candidates;
  if (!search.override_folder.empty()) {
    candidates.push_back((fs::path(search.override_folder) / relative).string());
    return candidates;
  }
  for (const std::string& base : search.base_folders) {
    fs::path folder(base);
    // Tries the base itself and up to kMaxFoldersUp parents. From /opt/kit/bin the share folders
    // are /opt/kit/bin/share, /opt/kit/share, /opt/share and /share, where the root ends the climb
    // early.
    for (int up = 0; up <= kMaxFoldersUp && !folder.empty(); ++up) {
      candidates.push_back((folder / "share" / relative).string());
      if (!folder.has_relative_path()) break;  // the root has no parent
      folder = folder.parent_path();
    }
  }
  return candidates;
}

std::optional<std::string> FindDataFile(std::string_view deliverable, std::string_view name,
                                        const DataFileSearch& search) {
  for (const std::string& candidate : DataFileCandidates(deliverable, name, search)) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> FindDataFile(std::string_view deliverable, std::string_view name) {
  return FindDataFile(deliverable, name, DefaultDataFileSearch());
}

std::optional<std::string> InstallPrefixOf(std::string_view program_folder) {
  fs::path folder(program_folder);
  // A trailing slash leaves the file name empty; taking the parent turns "/opt/kit/bin/" into
  // "/opt/kit/bin", whose prefix is /opt/kit.
  if (!folder.has_filename()) folder = folder.parent_path();  // "<prefix>/bin/"
  if (!folder.is_absolute() || folder.filename() != "bin") return std::nullopt;
  return folder.parent_path().string();
}

std::optional<std::string> RunningInstallPrefix() {
  const std::string folder = ExecutableFolder();
  if (folder.empty()) return std::nullopt;
  return InstallPrefixOf(folder);
}

std::string DescribeDataFileSearch(std::string_view deliverable, std::string_view name,
                                   const DataFileSearch& search) {
  std::string text = "data file " + std::string(name) + " not found (looked in";
  const char* separator = " ";
  for (const std::string& candidate : DataFileCandidates(deliverable, name, search)) {
    // Only the folder is listed, since the file name already opens the message.
    text += separator + fs::path(candidate).parent_path().string();
    separator = ", ";
  }
  text += "); set ";
  text += kDataDirSetting;
  text += " to a folder holding " + std::string(deliverable) + "/" + std::string(name);
  return text;
}

}  // namespace platform
