// The batch program's pieces: the command line and the text view.
#include <gtest/gtest.h>

#include <sstream>

#include "diag/app/text_vestrel_view.h"
#include "diag/app/vestrel_options.h"

namespace diag::app {
namespace {

// Each case pairs arguments with the expected options. Fields left out take the defaults below, so
// the empty command line also checks that the dialog is the default mode. A rejected case needs
// only a non-empty error; its wording is not compared.
TEST(VestrelOptionsTest, CommandLines) {
  struct Case {
    const char* reason;
    std::vector<std::string> args;
    bool accepted;
    VestrelMode mode = VestrelMode::kDialog;
    // Empty items vanish: "dkr400,,tarnholt10" gives two names, while "," leaves none and is
    // refused.
    std::vector<std::string> simulate = {};
    std::vector<std::string> files = {};
    std::string folder = {};
  } cases[] = {
      {"nothing: the dialog", {}, true},
      {"simulate a list",
       {"--simulate", "dkr400,,tarnholt10", "--batch", "create-log"},
       true,
       VestrelMode::kCreateLog,
       {"dkr400", "tarnholt10"}},
      {"decrypt-all without a folder", {"--batch", "decrypt-all"}, true, VestrelMode::kDecryptAll},
      {"decrypt-all with a folder",
       {"--batch", "decrypt-all", "/x"},
       true,
       VestrelMode::kDecryptAll,
       {},
       {},
       "/x"},
      {"decrypt files",
       {"--batch", "decrypt", "a", "b"},
       true,
       VestrelMode::kDecrypt,
       {},
       {"a", "b"}},
      {"options after the files",
       {"--batch", "decrypt", "a", "--simulate", "dkr400"},
       true,
       VestrelMode::kDecrypt,
       {"dkr400"},
       {"a"}},
      {"decrypt needs a file", {"--batch", "decrypt"}, false},
      {"decrypt-all takes one folder", {"--batch", "decrypt-all", "a", "b"}, false},
      {"create-log takes nothing", {"--batch", "create-log", "a"}, false},
      {"unknown mode", {"--batch", "explode"}, false},
      {"--batch alone", {"--batch"}, false},
      {"empty simulate list", {"--simulate", ","}, false},
      {"--simulate alone", {"--simulate"}, false},
      {"click in a batch run", {"--click", "create-log", "--batch", "create-log"}, false},
      {"unknown argument", {"--frobnicate"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const ParsedOptions parsed = ParseVestrelOptions(c.args);
    // A mismatch stops the whole test, because the checks below dereference the options; cases
    // after the failing one do not run.
    ASSERT_EQ(parsed.options.has_value(), c.accepted) << parsed.error;
    if (!c.accepted) {
      EXPECT_FALSE(parsed.error.empty());
      continue;
    }
    EXPECT_EQ(parsed.options->mode, c.mode);
    EXPECT_EQ(parsed.options->simulate, c.simulate);
    EXPECT_EQ(parsed.options->files, c.files);
    EXPECT_EQ(parsed.options->folder, c.folder);
  }
}

// The view is handed the full log or list each time and must print only what it has not printed
// yet, with "\r\n" turned into "\n". Showing an empty log or list makes it forget, so later
// content prints from its start.
TEST(TextVestrelViewTest, PrintsWhatIsNewOnce) {
  std::ostringstream out;
  TextVestrelView view(out);
  view.ShowLog("");
  view.ShowLog("a\r\n");
  view.ShowLog("a\r\nb\r\n");  // only b is new
  view.ShowList({"one"}, 0);
  view.ShowList({"one", "two"}, 1);
  view.ShowLog("");  // emptied
  view.ShowLog("c\r\n");
  view.ShowList({}, -1);
  // After the emptying, "three" at index 0 counts as new although two entries were shown before.
  view.ShowList({"three"}, 0);
  view.AppendLog("d\r\n");
  view.ShowLog("c\r\nd\r\ne\r\n");  // only e is new after the append
  // An appended entry counts as shown too, so of the three entries in the next list only "five" is
  // printed.
  view.AppendListEntry("four");
  view.ShowList({"three", "four", "five"}, 2);
  EXPECT_EQ(out.str(), "a\nb\none\ntwo\nc\nthree\nd\ne\nfour\nfive\n");
}

}  // namespace
}  // namespace diag::app
