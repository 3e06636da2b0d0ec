// The program `vestrel`: the dialog on wxWidgets, or a batch run of the same
// controller with its log on standard output (no display needed).
//
// The original's Windows-only start steps (common-control classes, shell
// manager, visual manager, registry key name) have no counterpart here: the
// wxApp below only shows the dialog modally, and the program ends with it.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "diag/app/text_vestrel_view.h"
#include "diag/app/usb_setup.h"
#include "diag/app/vestrel_controller.h"
#include "diag/app/vestrel_options.h"
#include "diag/app/wx/vestrel_dialog.h"
#include "diag/common/deformer_grid.h"
#include "diag/common/report/file_decipherer.h"

namespace diag::app {
namespace {

std::string WorkingFolder() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string(".") : here.string();
}

class VestrelApp : public wxApp {
 public:
  explicit VestrelApp(VestrelOptions options) : options_(std::move(options)) {}

  // The command line is the program's own, read before wx starts.
  bool OnInit() override { return true; }

  int OnRun() override {
    VestrelDialog dialog(nullptr, WorkingFolder());
    if (options_.click_create_log) {
      dialog.CallAfter([&dialog] {
        wxCommandEvent click(wxEVT_BUTTON, kCreateLogId);
        dialog.GetEventHandler()->ProcessEvent(click);
        dialog.Close();
      });
    }
    dialog.ShowModal();
    return 0;
  }

 private:
  VestrelOptions options_;
};

// The Tarnholt G10 warps its frames through a grid shipped beside the
// program; a copy of the program without it cannot open those scanners, and
// says so before anything else happens.
void WarnOfMissingDataFiles() {
  if (DefaultDeformerGridFile().empty()) {
    std::cerr << "vestrel: " << MissingDeformerGridMessage()
              << "; Tarnholt-G10 scanners cannot be opened\n";
  }
}

int RunBatch(const VestrelOptions& options) {
  TextVestrelView view(std::cout);
  NoFilePicker picker;
  VestrelController controller(view, picker, WorkingFolder());
  switch (options.mode) {
    case VestrelMode::kCreateLog: {
      WarnOfMissingDataFiles();
      // Every device's files written, or the run failed (the list says
      // which files are missing).
      const VestrelRun run = controller.CreateLog();
      return run.done > 0 && run.failed == 0 ? 0 : 1;
    }
    case VestrelMode::kDecryptAll: {
      const std::string folder = options.folder.empty() ? WorkingFolder() : options.folder;
      std::error_code error;
      if (!std::filesystem::is_directory(folder, error)) {
        std::cerr << "vestrel: not a folder: " << folder << "\n";
        return 1;
      }
      controller.DecryptAll(folder);
      return 0;
    }
    case VestrelMode::kDecrypt: {
      const VestrelRun run = controller.DecryptFiles(options.files);
      // The list has no entry for an input that cannot be read at all: say
      // why here.
      for (const std::string& file : options.files) {
        if (const std::string why = report::WhyNotDeciphered(file); !why.empty())
          std::cerr << "vestrel: " << file << ": " << why << "\n";
      }
      return run.done == static_cast<int>(options.files.size()) ? 0 : 1;
    }
    case VestrelMode::kDialog:
      break;
  }
  return 2;
}

int RunDialog(int argc, char** argv, VestrelOptions options) {
  // GTK aborts the process when it has no display to talk to; say so and
  // point at the batch runs instead.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::cerr << "vestrel: no display for the dialog; use --batch to run without one\n";
    return 1;
  }
  WarnOfMissingDataFiles();
  // wx takes the instance over and deletes it when it cleans up.
  wxApp::SetInstance(new VestrelApp(std::move(options)));
  const int status = wxEntry(argc, argv);
  if (status != 0) std::cerr << "vestrel: the dialog cannot start (no display?)\n";
  return status;
}

}  // namespace
}  // namespace diag::app

int main(int argc, char** argv) {
  using namespace diag::app;
  const std::vector<std::string> args(argv + 1, argv + argc);
  ParsedOptions parsed = ParseVestrelOptions(args);
  if (!parsed.options) {
    std::cerr << "vestrel: " << parsed.error << "\n" << VestrelUsage();
    return 2;
  }
  VestrelOptions options = std::move(*parsed.options);
  if (options.help) {
    std::cout << VestrelUsage();
    return 0;
  }
  if (options.simulate.empty()) {
    UseRealScanners();
  } else if (std::string why = UseSimulatedScanners(options.simulate); !why.empty()) {
    std::cerr << "vestrel: " << why << "\n";
    return 2;
  }
  if (options.mode != VestrelMode::kDialog) return RunBatch(options);
  // wx reads only its own start-up arguments; the program's are handled.
  char* wx_argv[] = {argv[0], nullptr};
  return RunDialog(1, wx_argv, std::move(options));
}
