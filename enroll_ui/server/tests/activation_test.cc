// The server library loaded the way clients meet it. Library and test each
// hold their own copy of COM-lite; they find the same registry through the
// KIT_COM_REGISTRY setting, which this test points at a fresh folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "enroll_ui/server/plexwin_server.h"
#include "platform/com/co_create_instance.h"
#include "platform/com/com_initialization.h"
#include "platform/com/host_program.h"
#include "platform/com/inproc_server_cache.h"
#include "platform/com/process_class_registry.h"
#include "platform/com/tests/registry_folder.h"
#include "platform/dynamic_library.h"
#include "scanner_api/registration/enroll_server_registration.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;

// The test framework builds a new fixture for each test, so each starts with its own registry
// folder and no class registered.
class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No display: the library's dialogs cannot appear.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_EQ(::setenv(com::kClassRegistrySetting, folder_.path().c_str(), 1), 0);
    ASSERT_EQ(com::CoInitialize(nullptr), com::S_OK);
  }
  void TearDown() override {
    com::CoUninitialize();
    ::unsetenv(com::kClassRegistrySetting);
  }

  // The library must lie in the test program's own folder, where the registration helper is
  // expected to find it too.
  static std::string LibraryPath() {
    return (com::HostProgramFolder() / kPlexwinLibraryFile).string();
  }

  com::testing::RegistryFolder folder_;
};

// Follows one client from an empty registry through registration, creation and a dialog call to
// the last release, checking at each stage what the library reports.
TEST_F(ActivationTest, HostCheckRegistersTheLibraryBesideItThenTheClassIsCreated) {
  void* object = nullptr;
  // The baseline: with nothing registered, creation must fail. Without this, the later success
  // would not show that the helper did the registering.
  EXPECT_EQ(com::CoCreateInstance(kClsidEnrollUIServer, nullptr, com::CLSCTX_INPROC_SERVER,
                                  kIidPlexwinServer, &object),
            com::REGDB_E_CLASSNOTREG);

  EXPECT_EQ(scanner_api::EnsureEnrollUIServerRegistered(scanner_api::kEnrollServerLibraryFile,
                                                        scanner_api::kRegisterServerExport),
            scanner_api::kRegistrationOk);
  // The registered path has its symbolic links resolved, so the expected one is made canonical
  // before they are compared.
  EXPECT_EQ(com::ProcessClassRegistry().Read(
                "CLSID\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}\\InprocServer32", ""),
            std::filesystem::canonical(LibraryPath()).string());

  ASSERT_EQ(com::CoCreateInstance(kClsidEnrollUIServer, nullptr, com::CLSCTX_INPROC_SERVER,
                                  kIidPlexwinServer, &object),
            com::S_OK);
  auto* server = static_cast<PlexwinServer*>(object);
  void* unknown = nullptr;
  ASSERT_EQ(server->QueryInterface(com::IID_IUnknown, &unknown), com::S_OK);
  // COM identity: asking an object for IUnknown gives the same pointer each time, here the very
  // one creation returned.
  EXPECT_EQ(unknown, object);
  // Creation and QueryInterface each hold a reference, so giving one back leaves 1 and the object
  // lives on.
  EXPECT_EQ(server->Release(), 1u);

  // Opening a file that is already loaded yields the same loaded copy, so the export below answers
  // for the module that holds the live object.
  platform::DynamicLibrary library;
  ASSERT_TRUE(library.Open(LibraryPath()));
  const auto can_unload = library.Function<com::DllCanUnloadNowFunction>(com::kDllCanUnloadNow);
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), com::S_FALSE);

  // Without a display the dialog does not appear and nothing is written.
  VARIANT image;
  com::VariantInit(&image);
  // -1 is a marker: it must survive the call, since a dialog that does not appear writes no size.
  LONG width = -1;
  LONG height = -1;
  EXPECT_EQ(server->CaptureSingleUI(50, &image, &width, &height, nullptr, nullptr), com::S_FALSE);
  EXPECT_EQ(image.vt, com::VT_EMPTY);
  EXPECT_EQ(width, -1);

  EXPECT_EQ(server->Release(), 0u);
  // The object held the only lock. S_OK also shows that the failed dialog did not mark the GUI as
  // started, which would have pinned the library for good.
  EXPECT_EQ(can_unload(), com::S_OK);
}

TEST_F(ActivationTest, LibraryExportsOnlyTheServerEntryPoints) {
  platform::DynamicLibrary library;
  ASSERT_TRUE(library.Open(LibraryPath())) << library.Error();
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                           "DllUnregisterServer", "DllInstall"}) {
    EXPECT_NE(library.Symbol(name), nullptr) << name;
  }
  // Its copy of COM-lite stays private.
  EXPECT_EQ(library.Symbol("_ZN8platform3com19ProcessClassRegistryEv"), nullptr);

  void* factory = nullptr;
  const auto get = library.Function<com::DllGetClassObjectFunction>(com::kDllGetClassObject);
  // An interface id passed as the class id stands for a class the library does not serve.
  EXPECT_EQ(get(kIidPlexwinServer, com::IID_IClassFactory, &factory),
            com::CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(get(kClsidEnrollUIServer, com::IID_IClassFactory, &factory), com::S_OK);
  auto* class_factory = static_cast<com::IClassFactory*>(factory);
  void* object = nullptr;
  // A non-null outer object asks for aggregation, which is refused. The factory serves as the
  // outer only because it is a handy live pointer.
  EXPECT_EQ(class_factory->CreateInstance(class_factory, kIidPlexwinServer, &object),
            com::CLASS_E_NOAGGREGATION);
  // The lock must outlast the factory that took it: after the Release below the library still
  // answers S_FALSE.
  EXPECT_EQ(class_factory->LockServer(1), com::S_OK);
  class_factory->Release();
  const auto can_unload = library.Function<com::DllCanUnloadNowFunction>(com::kDllCanUnloadNow);
  EXPECT_EQ(can_unload(), com::S_FALSE);
  // The lock count belongs to the module, so a factory fetched afresh can undo a lock taken
  // through an earlier one.
  ASSERT_EQ(get(kClsidEnrollUIServer, com::IID_IClassFactory, &factory), com::S_OK);
  static_cast<com::IClassFactory*>(factory)->LockServer(0);
  static_cast<com::IClassFactory*>(factory)->Release();
  EXPECT_EQ(can_unload(), com::S_OK);
}

TEST_F(ActivationTest, UserInstallWritesTheUserHive) {
  platform::DynamicLibrary library;
  ASSERT_TRUE(library.Open(LibraryPath()));
  using Install = com::HRESULT (*)(int32_t, const char16_t*);
  const auto install = library.Function<Install>("DllInstall");
  ASSERT_NE(install, nullptr);
  // Upper case on purpose: the command is matched without regard to letter case.
  ASSERT_EQ(install(1, u"USER"), com::S_OK);
  const com::RegistryFiles files = folder_.files();
  EXPECT_TRUE(std::filesystem::exists(files.user));
  EXPECT_FALSE(std::filesystem::exists(files.machine));
  EXPECT_EQ(install(0, nullptr), com::S_OK);  // still per user
  EXPECT_FALSE(com::ProcessClassRegistry().Read(
      "CLSID\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}\\InprocServer32", ""));
}

}  // namespace
}  // namespace enroll_ui
