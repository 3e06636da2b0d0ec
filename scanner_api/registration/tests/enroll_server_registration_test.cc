/*
 * Runs the registration check against small test servers beside the test program and compares
 * result codes, printed messages and the servers' own call counters. The fixture points the
 * process class registry at files in a test folder, so a class starts unregistered unless the test
 * writes its key. Ensure calls the check for the test class, and RegisterCalls reads how often the
 * held server was asked to register. The message tests capture standard output around a single
 * call, since the text is part of the contract.
 */
#include "scanner_api/registration/enroll_server_registration.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/com_initialization.h"
#include "platform/com/host_program.h"
#include "platform/com/process_class_registry.h"
#include "platform/com/testing/test_com_server.h"
#include "platform/com/tests/registry_folder.h"
#include "platform/dynamic_library.h"

namespace scanner_api {
namespace {

namespace com = platform::com;

// The copies beside the test program.
constexpr const char* kGood = "libcom_test_server_good.so";
constexpr const char* kNegative = "libcom_test_server_negative.so";
constexpr const char* kNoExport = "libcom_test_server_no_export.so";
constexpr const char* kNotALibrary = "libcom_test_not_a_library.so";

std::string BesideProgram(const char* file) { return (com::HostProgramFolder() / file).string(); }

// Members are built in declaration order and destroyed in reverse: the registry needs the folder's
// files when it is constructed, and the held library closes before both go away.
class RegistrationTest : public ::testing::Test {
 protected:
  // The injected failure would outlast the test that set it, so it is set back to S_OK after each
  // test of the fixture.
  void TearDown() override { com::InjectCoInitializeFailure(com::S_OK); }

  // Keeps a server loaded for the test, so its counters survive the
  // registration check's own loads and unloads.
  int RegisterCalls(const char* file) {
    // Opens the library on the first call only; later calls read the counter of the one already
    // held, whatever file they name. -1 for a failed load cannot be mistaken for a count.
    if (!held_.IsOpen() && !held_.Open(BesideProgram(file))) return -1;
    return held_.Function<com::testing::ProbeFunction>(com::testing::kRegisterCallsProbe)();
  }

  int Ensure(const char* file) {
    return EnsureServerRegistered(com::testing::kTestClass, com::testing::kTestInterface, file,
                                  kRegisterServerExport);
  }

  com::testing::RegistryFolder folder_;
  com::ScopedProcessClassRegistry registry_{folder_.files()};
  platform::DynamicLibrary held_;
};

TEST_F(RegistrationTest, CreatableClassNeedsNoRegistration) {
  // Besides checking the starting count, this loads the server before the check runs, so that the
  // counter read at the end is the same one.
  ASSERT_EQ(RegisterCalls(kGood), 0);
  // Writes the server's path under the class's key by hand, which makes the class creatable
  // without any registration call.
  ASSERT_TRUE(com::ProcessClassRegistry().Write(
      com::RegistryHive::kUser, com::InprocServerKey(com::RegistryForm(com::testing::kTestClass)),
      "", BesideProgram(kGood)));
  EXPECT_EQ(Ensure(kGood), kRegistrationOk);
  // Still 0: the check returned right after the creation probe and did not reach the export.
  EXPECT_EQ(RegisterCalls(kGood), 0);
  EXPECT_EQ(com::ComInitializeCount(), 0) << "initialisation is balanced";
}

TEST_F(RegistrationTest, UnregisteredClassIsRegisteredByTheLibraryBesideTheProgram) {
  ASSERT_EQ(RegisterCalls(kGood), 0);
  ::testing::internal::CaptureStdout();
  // The first creation fails because no key was written, so the result 0 can only come from the
  // export's success.
  EXPECT_EQ(Ensure(kGood), kRegistrationOk);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(RegisterCalls(kGood), 2) << "the export, then the standard registration";
  EXPECT_EQ(com::ComInitializeCount(), 0);
  EXPECT_EQ(com::OleInitializeCount(), 0);
}

// All cases share one registry, so their order matters: kGood registers the class and comes last,
// because after it a case with COM available would find the class creatable and return 0. The
// printed -2147467259 is the signed reading of 0x80004005.
TEST_F(RegistrationTest, ResultsWhenTheClassIsNotCreated) {
  struct Case {
    const char* file;
    bool com_fails;
    int result;
    std::string printed;
    const char* reason;
  } cases[] = {
      {kNoExport, false, kRegistrationClassNotCreated,
       "ERROR: '" + BesideProgram(kNoExport) + "' is NOT a valid COM server!\n\n",
       "library without the export"},
      {kNegative, false, kRegistrationClassNotCreated,
       "ERROR: '" + BesideProgram(kNegative) + "' reported error code '-2147467259'!\n\n",
       "registration that fails is not reported as done"},
      {kNotALibrary, false, kRegistrationClassNotCreated, "", "a file that is no library"},
      {"libno_such_server.so", false, kRegistrationClassNotCreated, "", "no file"},
      {kNoExport, true, kRegistrationComUnavailable,
       "ERROR: '" + BesideProgram(kNoExport) + "' is NOT a valid COM server!\n\n",
       "COM unavailable and nothing registered"},
      {kGood, true, kRegistrationOk, "", "COM unavailable, but the library registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Set on every pass, also to S_OK, so that one case's failure does not carry over into the
    // next.
    com::InjectCoInitializeFailure(c.com_fails ? com::E_OUTOFMEMORY : com::S_OK);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Ensure(c.file), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST_F(RegistrationTest, EnrollmentServerMissingBesideTheProgram) {
  EXPECT_EQ(EnsureEnrollUIServerRegistered(kEnrollServerLibraryFile, kRegisterServerExport),
            kRegistrationClassNotCreated);
  // Null names end the check after the creation probe; COM did initialise, so the result is -112
  // and not -111.
  EXPECT_EQ(EnsureEnrollUIServerRegistered(nullptr, nullptr), kRegistrationClassNotCreated);
}

TEST(RegisterComServer, ResultsAndMessages) {
  struct Case {
    std::string path;
    int unregister;
    int result;
    std::string printed;
  } cases[] = {
      {BesideProgram(kGood), 0, 0, ""},
      {BesideProgram(kGood), 1, 0, ""},
      {BesideProgram(kNotALibrary), 0, -1,
       "ERROR: '" + BesideProgram(kNotALibrary) + "' is NOT a valid Win32 DLL!\n\n"},
      {"/no/such/server.so", 0, -1, "ERROR: '/no/such/server.so' is NOT a valid Win32 DLL!\n\n"},
      {BesideProgram(kNoExport), 0, -2,
       "ERROR: '" + BesideProgram(kNoExport) + "' is NOT a valid COM server!\n\n"},
      {BesideProgram(kNoExport), 1, -2,
       "ERROR: '" + BesideProgram(kNoExport) + "' is NOT a valid COM server!\n\n"},
      {BesideProgram(kNegative), 0, -3,
       "ERROR: '" + BesideProgram(kNegative) + "' reported error code '-2147467259'!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RegisterComServer(c.path.c_str(), c.unregister), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
  ::testing::internal::CaptureStdout();
  // A null path takes the same branch as a library that does not load, with nothing between the
  // quotes.
  EXPECT_EQ(RegisterComServer(nullptr, 0), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: '' is NOT a valid Win32 DLL!\n\n");
}

}  // namespace
}  // namespace scanner_api
