#include "platform/com/class_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/com/process_class_registry.h"
#include "platform/com/tests/registry_folder.h"

namespace platform::com {
namespace {

using testing::RegistryFolder;

constexpr const char* kKey = "CLSID\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}\\InprocServer32";

TEST(ClassRegistry, UserKeysHideMachineKeys) {
  RegistryFolder folder;
  const ClassRegistry registry(folder.files());
  EXPECT_FALSE(registry.Read(kKey, "").has_value());
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, kKey, "", "/opt/kit/machine.so"));
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, kKey, "ThreadingModel", "Apartment"));
  EXPECT_EQ(registry.Read(kKey, ""), "/opt/kit/machine.so");

  ASSERT_TRUE(registry.Write(RegistryHive::kUser, kKey, "", "/home/me/user.so"));
  EXPECT_EQ(registry.Read(kKey, ""), "/home/me/user.so");
  EXPECT_FALSE(registry.Read(kKey, "ThreadingModel").has_value())
      << "the user's key replaces the machine's whole key";

  ASSERT_TRUE(
      registry.DeleteTree(RegistryHive::kUser, "CLSID\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}"));
  EXPECT_EQ(registry.Read(kKey, ""), "/opt/kit/machine.so");
  EXPECT_EQ(registry.Read(kKey, "ThreadingModel"), "Apartment");
}

TEST(ClassRegistry, KeysIgnoreLetterCaseAndValuesKeepAnyText) {
  RegistryFolder folder;
  const ClassRegistry registry(folder.files());
  const std::string odd = "path with\ttab, new\nline and back\\slash";
  ASSERT_TRUE(registry.Write(RegistryHive::kUser, kKey, "", odd));
  EXPECT_EQ(registry.Read("clsid\\{eb7f4a8b-19e2-4978-8e69-9efc7564aa38}\\inprocserver32", ""),
            odd);
  ASSERT_TRUE(registry.Write(RegistryHive::kUser, kKey, "", "replaced"));
  EXPECT_EQ(registry.Read(kKey, ""), "replaced");
}

TEST(ClassRegistry, DeleteTreeKeepsSiblingsWithALongerName) {
  RegistryFolder folder;
  const ClassRegistry registry(folder.files());
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, "CLSID\\{A}\\InprocServer32", "", "a"));
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, "CLSID\\{A}2\\InprocServer32", "", "a2"));
  ASSERT_TRUE(registry.DeleteTree(RegistryHive::kMachine, "CLSID\\{A}"));
  EXPECT_FALSE(registry.Read("CLSID\\{A}\\InprocServer32", "").has_value());
  EXPECT_EQ(registry.Read("CLSID\\{A}2\\InprocServer32", ""), "a2");
}

TEST(ClassRegistry, DamagedLinesAreSkipped) {
  RegistryFolder folder;
  {
    std::ofstream out(folder.files().machine);
    // Backslashes of key paths are doubled in the file.
    out << "no tabs here\n"
        << "CLSID\\\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}\\\\InprocServer32\t\t/good.so\n"
        << "half\tline\n";
  }
  EXPECT_EQ(ClassRegistry(folder.files()).Read(kKey, ""), "/good.so");
}

TEST(ClassRegistry, UnwritableHiveIsReported) {
  RegistryFolder folder;
  std::ofstream(folder.path() / "file") << "x";
  const ClassRegistry registry({folder.path() / "file" / "machine.reg", folder.path() / "u"});
  EXPECT_FALSE(registry.Write(RegistryHive::kMachine, kKey, "", "x"));
}

TEST(ProcessClassRegistry, SettingNamesTheFolderOfBothHives) {
  const RegistryFiles set = RegistryFilesForSetting("/srv/kit");
  EXPECT_EQ(set.machine, "/srv/kit/machine.reg");
  EXPECT_EQ(set.user, "/srv/kit/user.reg");
  const RegistryFiles unset = RegistryFilesForSetting(std::nullopt);
  EXPECT_EQ(unset.machine, "/etc/velmora-kit/com/machine.reg");
  EXPECT_EQ(unset.user.filename(), "user.reg");

  RegistryFolder folder;
  {
    ScopedProcessClassRegistry scoped(folder.files());
    EXPECT_EQ(ProcessClassRegistry().files().user, folder.files().user);
  }
  ::setenv(kClassRegistrySetting, folder.path().c_str(), 1);
  EXPECT_EQ(ProcessClassRegistry().files().machine, folder.path() / "machine.reg");
  ::unsetenv(kClassRegistrySetting);
}

}  // namespace
}  // namespace platform::com
