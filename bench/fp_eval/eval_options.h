// Command line of fp_eval: [--threads N] DIR.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace fp_eval {

inline constexpr const char* kUsage = "usage: fp_eval [--threads N] DIR";

struct EvalOptions {
  int threads = 1;
  std::string dir;
};

// Why the command line was refused, to print beside the usage.
struct UsageError {
  std::string reason;
};

// The options, or the reason they were refused: an unknown option (--help
// included), a thread count that is not a positive number, a missing or
// second folder.
std::variant<EvalOptions, UsageError> ParseEvalOptions(const std::vector<std::string>& args);

}  // namespace fp_eval
