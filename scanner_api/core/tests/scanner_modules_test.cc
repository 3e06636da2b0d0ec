// The modules the scanner API calls, through the QVS_ functions with their
// default hooks: image dumps of captured frames under log mode 7, and the
// enrollment-server registration check that QVS_Init makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crypto/enciphered_file_key.h"
#include "crypto/rijndael_context.h"
#include "platform/com/com_initialization.h"
#include "platform/com/host_program.h"
#include "platform/com/process_class_registry.h"
#include "platform/com/tests/registry_folder.h"
#include "scanner_api/core/tests/scanner_api_fixture.h"
#include "scanner_api/logging/log_configuration.h"
#include "scanner_api/logging/tests/scratch_folder.h"
#include "scanner_api/registration/enroll_server_registration.h"

namespace scanner_api {
namespace {

namespace fs = std::filesystem;
namespace com = platform::com;

// The tests run captures and initialisation through the public functions and look at what the
// modules behind them leave: dump files, printed text and registration results. The dump test
// reads an enciphered file with ReadBytes, which gives an empty vector if the file cannot be
// opened, and passes it to Decipher to check the plain header. The registration test wraps the
// enrollment hook, because QVS_Init does not report its result. Log settings, hooks and the
// injected COM failure are process-wide, so each TearDown restores what its tests changed.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works in place on its own copy of the bytes and returns them at the same length, so the padding
// after the content is still there.
std::vector<uint8_t> Decipher(std::vector<uint8_t> bytes) {
  auto cipher = std::make_unique<crypto::RijndaelContext>();
  crypto::InitRijndaelContext(cipher.get());
  const crypto::EncipheredFileKey key = crypto::CurrentEncipheredFileKey();
  crypto::SetRijndaelKey(cipher.get(), key.data());
  crypto::RijndaelDecryptBuffer(cipher.get(), bytes.data(), bytes.data(),
                                static_cast<int>(bytes.size()));
  return bytes;
}

class ScannerDumpTest : public ScannerApiFixture {
 protected:
  void TearDown() override {
    // Back to the start configuration before the scratch folder goes.
    ASSERT_EQ(ApplyLogMode(1), 0);
    ASSERT_EQ(SetLogFileName(kDefaultLogFileName), 0);
  }
  testing::ScratchWorkingFolder folder_;
};

TEST_F(ScannerDumpTest, ModeSevenDumpsEveryCapturedFrameAndModeEightStopsIt) {
  auto script = bus_.Plug(5);
  script->SetImageSize(640, 480);
  script->SetNextDumpNumber(11);  // the first capture, before mode 7, takes 11
  StartApi();
  void* handle = Handle(0);

  ASSERT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  EXPECT_FALSE(fs::exists("ilog")) << "no dumps before mode 7";

  SetInt(handle, QVS_PARAM_LOG_MODE, 7);
  ASSERT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  // The counter starts at 11 and the capture before mode 7 used that number without writing a
  // file, so the first dump is number 12, padded to five digits.
  const fs::path dump = fs::path("ilog") / "ei_n_00012.ebm";
  ASSERT_TRUE(fs::exists(dump));
  const std::vector<uint8_t> file = ReadBytes(dump);
  // 3 + 1078 + 640 * 480 = 308281 bytes of content, padded to whole blocks.
  ASSERT_EQ(file.size(), 308288u);
  const std::vector<uint8_t> plain = Decipher(file);
  EXPECT_EQ(plain[0], 0x0E);
  EXPECT_EQ(plain[1], 0x28);
  EXPECT_EQ(plain[2], 0x6B);
  // Three bytes precede the bitmap, so its BM signature starts at index 3.
  EXPECT_EQ(plain[3], 'B');
  EXPECT_EQ(plain[4], 'M');
  EXPECT_EQ(fs::status("ilog").permissions() & fs::perms::all, fs::perms::owner_all)
      << "raw fingerprints stay with their owner";
  EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  int eight = 8;
  // The call reports an error and still changes the state: dumping stops. The next capture would
  // have written number 13.
  EXPECT_EQ(QVS_SetParameter(handle, QVS_PARAM_LOG_MODE, &eight), QVS_ERROR);
  ASSERT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  EXPECT_FALSE(fs::exists(fs::path("ilog") / "ei_n_00013.ebm"))
      << "a refused mode turns the dumps off";
}

// The test servers beside the test program stand in for the enrollment
// server's library; the registry is a scratch one.
class ScannerRegistrationTest : public ScannerApiFixture {
 protected:
  void SetUp() override {
    ModuleHooks hooks = Process().hooks();
    // The hook in place before the swap does the real check; the wrapper only records the file
    // name and the result on the way through.
    const auto check = hooks.ensure_enroll_server;
    hooks.ensure_enroll_server = [this, check](const char* file, const char* export_name) {
      seen_file_ = file;
      result_ = check(file, export_name);
      return result_;
    };
    previous_ = Process().SwapModuleHooks(hooks);
    bus_.Plug(5);
    InstallSources();
  }

  void TearDown() override {
    // The wrapper captures this fixture, so it has to be uninstalled before the fixture is
    // destroyed.
    Process().SwapModuleHooks(previous_);
    com::InjectCoInitializeFailure(com::S_OK);
    std::error_code ignored;
    // The error code overload does not throw, and a case without a server leaves no file to
    // remove.
    fs::remove(ServerBesideProgram(), ignored);
  }

  static fs::path ServerBesideProgram() {
    return com::HostProgramFolder() / kEnrollServerLibraryFile;
  }

  // QVS_Init and QVS_Uninit; the registration result QVS_Init saw, and what
  // was printed meanwhile.
  int InitAndUninit(std::string* printed) {
    // Reset so that the result of an earlier case cannot pass for this one if the hook is not
    // called.
    result_ = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QVS_Init(), QVS_OK) << "the registration result only informs";
    *printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(QVS_Uninit(), QVS_OK);
    return result_;
  }

  // Declared before registry_, which is built from its files and so has to be destroyed first.
  com::testing::RegistryFolder registry_folder_;
  com::ScopedProcessClassRegistry registry_{registry_folder_.files()};
  ModuleHooks previous_;
  std::string seen_file_;
  int result_ = 1;
};

TEST_F(ScannerRegistrationTest, InitChecksTheEnrollmentServer) {
  struct Case {
    const char* server;  // copied beside the program as the enrollment library
    bool com_fails;
    int result;
    bool prints;
    const char* reason;
  } cases[] = {
      {nullptr, false, kRegistrationClassNotCreated, false, "no library beside the program"},
      {nullptr, true, kRegistrationComUnavailable, false, "COM cannot be initialised"},
      {KIT_TEST_SERVER_NEGATIVE, false, kRegistrationClassNotCreated, true,
       "the library's registration fails"},
      {KIT_TEST_SERVER_GOOD, false, kRegistrationOk, false, "the library registers itself"},
  };
  // The scratch registry lasts through all the cases and is not cleared between them; the one
  // registration that succeeds comes last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::error_code ignored;
    // Without this, copy_file would fail on the library left by the previous case, since it does
    // not overwrite by default.
    fs::remove(ServerBesideProgram(), ignored);
    if (c.server != nullptr) fs::copy_file(c.server, ServerBesideProgram());
    // Set in every case, because the injected failure of the second one would otherwise carry over
    // to the third.
    com::InjectCoInitializeFailure(c.com_fails ? com::E_OUTOFMEMORY : com::S_OK);
    std::string printed;
    EXPECT_EQ(InitAndUninit(&printed), c.result);
    EXPECT_EQ(seen_file_, "libplexwin.so");
    EXPECT_EQ(printed.find("reported error code") != std::string::npos, c.prints) << printed;
    // Holds for the failing case as well: an initialisation that did not succeed must not be
    // counted or undone.
    EXPECT_EQ(com::ComInitializeCount(), 0) << "initialisation is balanced";
  }
}

}  // namespace
}  // namespace scanner_api
