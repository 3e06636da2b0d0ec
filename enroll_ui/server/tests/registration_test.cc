/*
 * Runs a module's registration against a registry kept in files and checks which values arrive, in
 * which hive, and what is left after removal or a failure. A store wrapper counts writes and
 * deletions and can refuse one of them, which lets the tests reach the failure paths. One table of
 * expected values serves both directions: present after an install, absent after an unregistration
 * or a failed install.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enroll_ui/server/plexwin_module.h"
#include "platform/com/tests/registry_folder.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;
using com::RegistryHive;
using com::testing::RegistryFolder;

const std::string kClassKey = "CLSID\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}";
const std::string kAppIdKey = "AppID\\{1195192E-73BB-4427-AC51-08D65B378D41}";
const std::string kTypeLibKey = "TypeLib\\{B0AD7B34-78E3-4FE7-B613-ABC4FD0CCB3C}\\1.0";

// A store that records writes into a real registry and fails the n-th
// operation (0: never).
class FlakyStore final : public com::RegistryStore {
 public:
  FlakyStore(com::ClassRegistry registry, int fail_at) : real_(registry), fail_at_(fail_at) {}
  bool Write(RegistryHive hive, const std::string& key, const std::string& name,
             const std::string& data) override {
    // The count goes up before the comparison, so operations are numbered from 1 and a fail_at_ of
    // 0 never matches. Just one operation is refused: with fail_at_ 5 the fifth returns false and
    // the sixth reaches the real store again, so a cleanup after the failure can succeed.
    if (++operations_ == fail_at_) return false;
    return real_.Write(hive, key, name, data);
  }
  bool DeleteTree(RegistryHive hive, const std::string& key) override {
    // Deletions share the counter with writes, so fail_at_ is a position in the whole sequence,
    // whatever kind of operation stands there.
    if (++operations_ == fail_at_) return false;
    return real_.DeleteTree(hive, key);
  }
  int operations() const { return operations_; }

 private:
  com::ClassRegistryStore real_;
  int fail_at_;
  int operations_ = 0;
};

// Every value registration writes: key, name, data.
struct Expected {
  std::string key;
  std::string name;
  std::string data;
};

// Only the default value of InprocServer32 depends on module_path, so a caller that checks for
// absence by key and name can pass any path.
std::vector<Expected> ExpectedValues(const std::string& module_path) {
  return {
      {kAppIdKey, "", "Plexwin"},
      {"AppID\\Plexwin.DLL", "AppID", "{1195192E-73BB-4427-AC51-08D65B378D41}"},
      {"Plexwin.EnrollUIServer.1", "", "EnrollUIServer Class"},
      {"Plexwin.EnrollUIServer.1\\CLSID", "", "{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}"},
      {"Plexwin.EnrollUIServer", "", "EnrollUIServer Class"},
      {"Plexwin.EnrollUIServer\\CLSID", "", "{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}"},
      {"Plexwin.EnrollUIServer\\CurVer", "", "Plexwin.EnrollUIServer.1"},
      {kClassKey, "", "EnrollUIServer Class"},
      {kClassKey + "\\ProgID", "", "Plexwin.EnrollUIServer.1"},
      {kClassKey + "\\VersionIndependentProgID", "", "Plexwin.EnrollUIServer"},
      {kClassKey + "\\InprocServer32", "", module_path},
      {kClassKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {kClassKey + "\\TypeLib", "", "{B0AD7B34-78E3-4FE7-B613-ABC4FD0CCB3C}"},
      {kTypeLibKey, "", "Plexwin 1.0 Type Library"},
  };
}

// Reads one hive alone (the merged view would show the other one too).
std::optional<std::string> ReadHive(const RegistryFolder& folder, RegistryHive hive,
                                    const std::string& key, const std::string& name) {
  const com::RegistryFiles files = folder.files();
  // The hive that was not asked for is pointed at none.reg, a file these tests never write, so a
  // value found here comes from the wanted hive.
  const com::ClassRegistry only(
      hive == RegistryHive::kUser ? com::RegistryFiles{folder.path() / "none.reg", files.user}
                                  : com::RegistryFiles{files.machine, folder.path() / "none.reg"});
  return only.Read(key, name);
}

// The cases fix the rule that the word is matched whole and without regard to case: "uSeR" selects
// the user hive, while "user2", "use", an empty string and null all select the machine hive.
TEST(RegistrationTest, InstallWritesEveryKeyIntoTheHiveTheCommandLineSelects) {
  const struct {
    const char16_t* command_line;
    RegistryHive hive;
  } cases[] = {
      {u"USER", RegistryHive::kUser},    {u"user", RegistryHive::kUser},
      {u"uSeR", RegistryHive::kUser},    {u"user2", RegistryHive::kMachine},
      {u"use", RegistryHive::kMachine},  {u"", RegistryHive::kMachine},
      {nullptr, RegistryHive::kMachine},
  };
  for (const auto& c : cases) {
    // A string cannot be built from a null pointer, so null gets a label of its own. Narrowing
    // character by character keeps the text intact because the cases are plain ASCII.
    const std::u16string shown = c.command_line == nullptr ? u"(null)" : c.command_line;
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    // Each case gets its own folder; values left by an earlier case could otherwise satisfy the
    // first check or break the second.
    RegistryFolder folder;
    PlexwinModule module;
    module.SetModulePath("/opt/kit/libplexwin.so");
    FlakyStore store(com::ClassRegistry(folder.files()), 0);
    ASSERT_EQ(module.Install(true, c.command_line, store), com::S_OK);
    const RegistryHive other =
        c.hive == RegistryHive::kUser ? RegistryHive::kMachine : RegistryHive::kUser;
    for (const Expected& e : ExpectedValues("/opt/kit/libplexwin.so")) {
      EXPECT_EQ(ReadHive(folder, c.hive, e.key, e.name), e.data) << e.key << " " << e.name;
      EXPECT_FALSE(ReadHive(folder, other, e.key, e.name)) << e.key;
    }
  }
}

TEST(RegistrationTest, UnregisterRemovesOwnKeysAndKeepsSharedOnes) {
  RegistryFolder folder;
  const com::ClassRegistry registry(folder.files());
  // Another server's keys below the shared roots.
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, "AppID\\{OTHER}", "", "Other"));
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, "CLSID\\{OTHER}\\InprocServer32", "", "o"));
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, "TypeLib\\{OTHER}\\1.0", "", "Other"));
  // A stale value below the class key disappears: the key is replaced whole.
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, kClassKey + "\\Old", "", "stale"));
  PlexwinModule module;
  FlakyStore store(registry, 0);
  ASSERT_EQ(module.RegisterServer(store), com::S_OK);
  EXPECT_FALSE(registry.Read(kClassKey + "\\Old", ""));
  // The default module path is the file holding the server code.
  EXPECT_EQ(registry.Read(kClassKey + "\\InprocServer32", ""), module.ModulePath());

  ASSERT_EQ(module.UnregisterServer(store), com::S_OK);
  // The empty path does no harm, since only keys and names are looked up here.
  for (const Expected& e : ExpectedValues("")) EXPECT_FALSE(registry.Read(e.key, e.name)) << e.key;
  EXPECT_EQ(registry.Read("AppID\\{OTHER}", ""), "Other");
  EXPECT_EQ(registry.Read("CLSID\\{OTHER}\\InprocServer32", ""), "o");
  EXPECT_EQ(registry.Read("TypeLib\\{OTHER}\\1.0", ""), "Other");
}

TEST(RegistrationTest, InstallFailingMidwayRollsBack) {
  // Count the operations of a clean registration, then fail at each one.
  int operations = 0;
  {
    RegistryFolder folder;
    PlexwinModule module;
    FlakyStore store(com::ClassRegistry(folder.files()), 0);
    ASSERT_EQ(module.RegisterServer(store), com::S_OK);
    operations = store.operations();
  }
  // More than ten operations keep the three failure points below apart: with 11 they would be 1, 5
  // and 11.
  ASSERT_GT(operations, 10);
  for (const int fail_at : {1, operations / 2, operations}) {
    SCOPED_TRACE(fail_at);
    RegistryFolder folder;
    PlexwinModule module;
    FlakyStore store(com::ClassRegistry(folder.files()), fail_at);
    EXPECT_EQ(module.Install(true, nullptr, store), com::SELFREG_E_CLASS);
    // This registry is opened on the same files after the failed install and reads both hives
    // merged, so a value left behind in either one fails the test.
    const com::ClassRegistry registry(folder.files());
    for (const Expected& e : ExpectedValues(module.ModulePath())) {
      EXPECT_FALSE(registry.Read(e.key, e.name)) << e.key << " " << e.name;
    }
  }
}

TEST(RegistrationTest, UninstallReportsTheFirstFailure) {
  RegistryFolder folder;
  PlexwinModule module;
  FlakyStore store(com::ClassRegistry(folder.files()), 1);
  // Nothing was registered before, so the refused first operation is the failure the result has to
  // report, even though later ones go through.
  EXPECT_EQ(module.Install(false, nullptr, store), com::SELFREG_E_CLASS);
  EXPECT_GT(store.operations(), 1);  // the other removals were still tried
}

}  // namespace
}  // namespace enroll_ui
