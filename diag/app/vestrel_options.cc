/*
 * Turns the program's arguments into a VestrelOptions, or into the reason they were refused.
 * ParseVestrelOptions walks the list with one index, and each option that takes values moves that
 * index past what it consumed; ReadBatch does so through a reference. The first bad argument ends
 * the walk, and its message comes back without any options. The walk starts at index 0, so the
 * caller must leave the program's own name out.
 */
#include "diag/app/vestrel_options.h"

namespace diag::app {
namespace {

// Empty pieces are dropped: "a,,b," gives a and b, while "" and "," give an empty list.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    if (end > start) names.push_back(list.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

ParsedOptions Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

// The mode word after --batch and the arguments that follow it.
std::optional<std::string> ReadBatch(const std::vector<std::string>& args, size_t& i,
                                     VestrelOptions& options) {
  // On success `i` is left at the last argument consumed, so the caller's ++i lands on the next
  // option: for --batch decrypt a b --help it goes from 0 to 3. A returned string is the reason
  // for refusal.
  if (i + 1 >= args.size()) return "--batch needs a mode";
  const std::string& mode = args[++i];
  // Only a leading "--" ends the mode's arguments, so "decrypt -h" takes -h as a file name.
  std::vector<std::string> rest;
  while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) rest.push_back(args[++i]);
  if (mode == "create-log") {
    if (!rest.empty()) return "create-log takes no arguments";
    options.mode = VestrelMode::kCreateLog;
  } else if (mode == "decrypt-all") {
    if (rest.size() > 1) return "decrypt-all takes one folder at most";
    options.mode = VestrelMode::kDecryptAll;
    if (!rest.empty()) options.folder = rest[0];
  } else if (mode == "decrypt") {
    if (rest.empty()) return "decrypt needs at least one file";
    options.mode = VestrelMode::kDecrypt;
    options.files = std::move(rest);
  } else {
    return "unknown batch mode: " + mode;
  }
  return std::nullopt;
}

}  // namespace

ParsedOptions ParseVestrelOptions(const std::vector<std::string>& args) {
  VestrelOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--simulate") {
      if (i + 1 >= args.size()) return Refuse("--simulate needs scanner names");
      options.simulate = SplitNames(args[++i]);
      // A list such as "," gets this far and yields no names. An empty `simulate` means real
      // scanners, so it must not pass as a simulated run.
      if (options.simulate.empty()) return Refuse("--simulate needs scanner names");
    } else if (arg == "--batch") {
      if (auto why = ReadBatch(args, i, options)) return Refuse(*why);
    } else if (arg == "--click") {
      if (i + 1 >= args.size() || args[i + 1] != "create-log")
        return Refuse("--click takes create-log");
      ++i;
      options.click_create_log = true;
    } else {
      return Refuse("unknown argument: " + arg);
    }
  }
  // Checked after the walk because --batch may follow --click; a mode other than kDialog means
  // that --batch was given.
  if (options.click_create_log && options.mode != VestrelMode::kDialog)
    return Refuse("--click is for the dialog, not a batch run");
  return {options, {}};
}

const char* VestrelUsage() {
  return "usage: vestrel [--simulate NAME,NAME,...] [--batch MODE [ARGS...]] "
         "[--click create-log]\n"
         "  without --batch          opens the dialog\n"
         "  --batch create-log       writes the diagnosis files of every attached scanner\n"
         "  --batch decrypt-all [FOLDER]\n"
         "                           deciphers every file of FOLDER (default: here)\n"
         "  --batch decrypt FILE...  deciphers the files named\n"
         "  --simulate NAMES         uses virtual scanners (e.g. dkr400,tarnholt10)\n"
         "  --click create-log       the dialog clicks \"Create Log\" once, then closes\n";
}

}  // namespace diag::app
