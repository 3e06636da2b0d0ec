// plexwin_demo: the enrollment dialogs on a virtual scanner, as a client
// meets them. The program registers the dialog server for the current user
// (DllInstall with "user"), creates EnrollUIServer through COM-lite, hands
// it a client that captures through the kit's scanner API from a type-5
// virtual scanner on the simulated bus, and runs StartUI, then VerifyUI
// against the fingers just enrolled. Every capture shows an impression of
// the same synthetic finger, so any enrolled finger is found again.
//
//   plexwin_demo [language]
//
// Needs a display. The registry lives in KIT_COM_REGISTRY, or else is the
// user's own class registry (the user hive below ~/.config).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enroll_ui/server/plexwin_server.h"
#include "enroll_ui/testing/scanner_client.h"
#include "enroll_ui/translate/unicode_text.h"
#include "platform/com/co_create_instance.h"
#include "platform/com/com_initialization.h"
#include "platform/com/host_program.h"
#include "platform/com/process_class_registry.h"
#include "platform/dynamic_library.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/type5/type5_device.h"

namespace {

namespace com = platform::com;
namespace fp = sim::fingerprint;
using enroll_ui::BSTR;
using enroll_ui::LONG;
using enroll_ui::VARIANT;

constexpr int kSlots = 20;
constexpr LONG kCaptureQuality = 0;
constexpr LONG kFingersWanted = 1;

// Impressions of one synthetic finger, a new one for every capture.
class SyntheticFinger {
 public:
  SyntheticFinger() {
    fp::GeneratorSettings settings;
    settings.width = 320;
    settings.height = 480;
    generator_.emplace(fp::FingerprintGenerator::Create(settings).value());
    master_.emplace(generator_->Master(fp::Random::DeriveSeed(23, 1), std::nullopt));
  }
  fp::Impression Impression(uint64_t number) const {
    const uint64_t seed = 201 + number;
    fp::Random random(seed);
    return generator_
        ->Impress(*master_, generator_->RandomImpressionParams(*master_, 0.3, random).value(), seed)
        .value();
  }

 private:
  std::optional<fp::FingerprintGenerator> generator_;
  std::optional<fp::MasterPrint> master_;
};

// The caller's arrays of StartUI, owned here.
struct EnrollArrays {
  EnrollArrays() {
    for (auto* array : {&qv, &iso, &images}) {
      for (VARIANT& value : *array) com::VariantInit(&value);
    }
  }
  ~EnrollArrays() {
    for (auto* array : {&qv, &iso, &images}) {
      for (VARIANT& value : *array) (void)com::VariantClear(&value);
    }
  }
  std::vector<VARIANT> qv = std::vector<VARIANT>(kSlots);
  std::vector<VARIANT> iso = std::vector<VARIANT>(kSlots);
  std::vector<VARIANT> images = std::vector<VARIANT>(kSlots);
  std::vector<LONG> qv_sizes = std::vector<LONG>(kSlots);
  std::vector<LONG> iso_sizes = std::vector<LONG>(kSlots);
  std::vector<LONG> image_sizes = std::vector<LONG>(kSlots);
};

// Frees a BSTR when it goes.
struct Text {
  explicit Text(const std::string& utf8)
      : value(com::SysAllocString(enroll_ui::Utf8ToUtf16(utf8))) {}
  ~Text() { com::SysFreeString(value); }
  BSTR value;
};

int Fail(const char* what, long code = 0) {
  std::fprintf(stderr, "plexwin_demo: %s (%#lx)\n", what, static_cast<unsigned long>(code));
  return 1;
}

// The build puts the server library beside the program; an installed tree
// has the program in <prefix>/bin and the library in <prefix>/lib.
std::string PlexwinLibraryPath() {
  const std::filesystem::path folder = com::HostProgramFolder();
  const std::filesystem::path beside = folder / enroll_ui::kPlexwinLibraryFile;
  if (std::filesystem::exists(beside)) return beside.string();
  return (folder.parent_path() / "lib" / enroll_ui::kPlexwinLibraryFile).string();
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so the steps show while the dialogs run.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string language = argc > 1 ? argv[1] : "en";
  if (::getenv("DISPLAY") == nullptr && ::getenv("WAYLAND_DISPLAY") == nullptr) {
    return Fail("no display: the dialogs need one (try xvfb-run for a look without screen)");
  }
  // Per-user registration, as an installer would do it, into the user's own
  // hive: never a folder of a fixed name in the shared temporary folder,
  // which another user could make first (and fill) or leave unwritable.
  platform::DynamicLibrary library;
  if (!library.Open(PlexwinLibraryPath())) {
    return Fail("cannot load libplexwin.so beside the program or in ../lib");
  }
  using Install = com::HRESULT (*)(int32_t, const char16_t*);
  const auto install = library.Function<Install>("DllInstall");
  if (install == nullptr) return Fail("libplexwin.so has no DllInstall");
  if (const com::HRESULT hr = install(1, u"user"); com::FAILED(hr)) {
    return Fail("per-user registration failed", hr);
  }
  std::printf("Registered EnrollUIServer for the current user in %s\n",
              com::ProcessClassRegistry().files().user.c_str());

  // A type-5 virtual scanner on the simulated bus, showing the finger.
  const SyntheticFinger finger;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host(bus);
  auto scanner = std::make_shared<sim::type5::Type5Device>(
      finger.Impression(0), sim::type5::Type5Options{}, platform::SystemClock());
  bus->Plug(scanner);
  enroll_ui::testing::ScannerClient client;
  if (!client.Ready()) return Fail("the scanner API found no scanner", client.init_result());
  client.SetBeforeCapture([&](int capture) {
    scanner->PlaceFinger(finger.Impression(static_cast<uint64_t>(capture)));
  });

  if (com::FAILED(com::CoInitialize(nullptr))) return Fail("CoInitialize failed");
  void* object = nullptr;
  const com::HRESULT created =
      com::CoCreateInstance(enroll_ui::kClsidEnrollUIServer, nullptr, com::CLSCTX_INPROC_SERVER,
                            enroll_ui::kIidPlexwinServer, &object);
  if (com::FAILED(created)) return Fail("cannot create EnrollUIServer", created);
  auto* server = static_cast<enroll_ui::PlexwinServer*>(object);
  (void)server->SetStartCapture(&client);

  std::printf("StartUI: click a finger, place it twice, then Next and Finish\n");
  EnrollArrays arrays;
  const Text path("");
  const Text lang(language);
  com::HRESULT hr =
      server->StartUI(kCaptureQuality, kFingersWanted, 2, arrays.qv.data(), arrays.qv_sizes.data(),
                      arrays.iso.data(), arrays.iso_sizes.data(), arrays.images.data(),
                      arrays.image_sizes.data(), path.value, lang.value);
  std::printf("StartUI returned %#x; enrolled fingers:", static_cast<unsigned>(hr));
  int enrolled = 0;
  for (int slot = 0; slot < kSlots; slot += 2) {
    if (arrays.qv_sizes[static_cast<size_t>(slot)] > 0) {
      std::printf(" %d", slot / 2 + 1);
      ++enrolled;
    }
  }
  std::printf("%s\n", enrolled == 0 ? " none" : "");

  if (enrolled > 0) {
    std::printf("VerifyUI: place the finger again\n");
    LONG finger_index = 0;
    hr = server->VerifyUI(kCaptureQuality, 2001, arrays.qv.data(), arrays.qv_sizes.data(),
                          path.value, lang.value, &finger_index);
    std::printf("VerifyUI returned %#x; finger %ld\n", static_cast<unsigned>(hr),
                static_cast<long>(finger_index));
  }
  server->Release();
  com::CoUninitialize();
  return 0;
}
