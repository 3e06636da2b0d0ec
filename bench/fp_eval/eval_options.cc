/*
 * Walks the arguments once, left to right, and returns at the first one it refuses. Options and
 * the folder may come in either order, and a repeated --threads overrides the earlier value.
 */
#include "bench/fp_eval/eval_options.h"

#include <charconv>

namespace fp_eval {
namespace {

// More threads than this is a typing slip, not a machine.
constexpr int kMaxThreads = 1024;

bool ParseThreads(const std::string& text, int* threads) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so "4x" is caught by ptr, while
  // empty or overflowing text is caught by ec.
  if (ec != std::errc() || ptr != end || value < 1 || value > kMaxThreads) return false;
  *threads = value;
  return true;
}

}  // namespace

std::variant<EvalOptions, UsageError> ParseEvalOptions(const std::vector<std::string>& args) {
  EvalOptions options;
  bool have_dir = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--threads") {
      if (i + 1 == args.size()) return UsageError{"--threads needs a number"};
      if (!ParseThreads(args[++i], &options.threads)) {
        return UsageError{"--threads needs a number from 1 to 1024, not \"" + args[i] + "\""};
      }
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here; it is taken as the folder name.
      return UsageError{"unknown option " + a};
    } else if (have_dir) {
      return UsageError{"one folder only, not also " + a};
    } else {
      options.dir = a;
      have_dir = true;
    }
  }
  if (!have_dir) return UsageError{"no folder given"};
  return options;
}

}  // namespace fp_eval
