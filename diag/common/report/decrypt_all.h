// The two ways the dialog deciphers diagnosis files: every file of a folder
// ("Decrypt All files") and a chosen list of files ("Select Log Files").
//
// The folder walk skips names that start with ".", folders and files that
// cannot be opened, lists named pipes, sockets and devices as skipped
// without opening them, and deciphers the rest in byte order of their names (a
// Windows listing's order is not reproduced; sorting keeps runs
// repeatable). The folder is listed once before the first file is
// deciphered, so the outputs of this walk are met only by a later walk,
// which lists them as incorrect files. Outputs go beside their inputs.
//
// Thread-safety: callable from any thread; concurrent walks of one folder
// race on the output files.
#pragma once

#include <string>
#include <vector>

#include "diag/common/report/file_decipherer.h"

namespace diag::report {

// The names the walk of `folder` deciphers, in order.
[[nodiscard]] std::vector<std::string> ListDecipherCandidates(const std::string& folder);

// Deciphers every candidate of `folder`; the list and log show each by its
// name in the folder. Unreadable files give no outcome.
[[nodiscard]] std::vector<DecipherOutcome> DecryptAllFiles(const std::string& folder);

// Deciphers each chosen file by its full path; unreadable files give no
// outcome.
[[nodiscard]] std::vector<DecipherOutcome> DecryptSelectedFiles(
    const std::vector<std::string>& paths);

}  // namespace diag::report
