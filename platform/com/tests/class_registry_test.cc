/*
 * Checks the file-backed class registry: which hive wins, how keys are matched and deleted, how
 * damaged or unwritable files are handled, and which files the process picks. Each registry under
 * test works on the files of a RegistryFolder, so the machine's real hives are not written. The
 * process-wide tests also change environment variables or install an override, which is state
 * shared with other tests in the same program, so they undo those changes before they end.
 */
#include "platform/com/class_registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

  // Only the default value is written here, so that the missing ThreadingModel below proves that
  // hiding works by key and not by value.
  ASSERT_TRUE(registry.Write(RegistryHive::kUser, kKey, "", "/home/me/user.so"));
  EXPECT_EQ(registry.Read(kKey, ""), "/home/me/user.so");
  EXPECT_FALSE(registry.Read(kKey, "ThreadingModel").has_value())
      << "the user's key replaces the machine's whole key";

  // Deletes the parent of kKey, which must take InprocServer32 with it and bring the machine's
  // values back into view.
  ASSERT_TRUE(
      registry.DeleteTree(RegistryHive::kUser, "CLSID\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}"));
  EXPECT_EQ(registry.Read(kKey, ""), "/opt/kit/machine.so");
  EXPECT_EQ(registry.Read(kKey, "ThreadingModel"), "Apartment");
}

TEST(ClassRegistry, KeysIgnoreLetterCaseAndValuesKeepAnyText) {
  RegistryFolder folder;
  const ClassRegistry registry(folder.files());
  // Tabs separate the fields of a hive line, newlines end it and backslashes are doubled, so this
  // text breaks a hive that does not escape its data.
  const std::string odd = "path with\ttab, new\nline and back\\slash";
  ASSERT_TRUE(registry.Write(RegistryHive::kUser, kKey, "", odd));
  EXPECT_EQ(registry.Read("clsid\\{eb7f4a8b-19e2-4978-8e69-9efc7564aa38}\\inprocserver32", ""),
            odd);
  // A second write to the same key and name replaces the value; it must not leave two entries of
  // which the older could be read.
  ASSERT_TRUE(registry.Write(RegistryHive::kUser, kKey, "", "replaced"));
  EXPECT_EQ(registry.Read(kKey, ""), "replaced");
}

TEST(ClassRegistry, DeleteTreeKeepsSiblingsWithALongerName) {
  RegistryFolder folder;
  const ClassRegistry registry(folder.files());
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, "CLSID\\{A}\\InprocServer32", "", "a"));
  // As text this key begins with "CLSID\{A}", so a deletion by bare prefix would remove it too.
  // The match has to end at a backslash or at the end of the key.
  ASSERT_TRUE(registry.Write(RegistryHive::kMachine, "CLSID\\{A}2\\InprocServer32", "", "a2"));
  ASSERT_TRUE(registry.DeleteTree(RegistryHive::kMachine, "CLSID\\{A}"));
  EXPECT_FALSE(registry.Read("CLSID\\{A}\\InprocServer32", "").has_value());
  EXPECT_EQ(registry.Read("CLSID\\{A}2\\InprocServer32", ""), "a2");
}

TEST(ClassRegistry, DamagedLinesAreSkipped) {
  RegistryFolder folder;
  {
    // A line holds key, value name and data, split by two tabs. The first line has none and the
    // last has one, so both are skipped; in the middle one nothing stands between the tabs, which
    // is the empty name of the default value.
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
  // A regular file stands where a folder is needed, so the write fails even for root, whom
  // permission bits would not stop.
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
  // Only the file name is compared, because the folder depends on the environment the test runs
  // in.
  EXPECT_EQ(unset.user.filename(), "user.reg");

  RegistryFolder folder;
  {
    // Kept in an inner scope so that the override has ended before the environment setting is
    // tried below.
    ScopedProcessClassRegistry scoped(folder.files());
    EXPECT_EQ(ProcessClassRegistry().files().user, folder.files().user);
  }
  ::setenv(kClassRegistrySetting, folder.path().c_str(), 1);
  EXPECT_EQ(ProcessClassRegistry().files().machine, folder.path() / "machine.reg");
  ::unsetenv(kClassRegistrySetting);
}

// Without the setting the user's hive is below the user's own folders, also
// when the environment names none: a fixed name in the shared temporary
// folder could be made first by another user.
TEST(ProcessClassRegistry, UserHiveIsBelowTheUsersOwnFolders) {
  // Copies the text, since a later setenv may invalidate the pointer from getenv. Nothing is
  // returned for an unset variable, which keeps it apart from an empty one when it is restored.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> home = saved("HOME"), config = saved("XDG_CONFIG_HOME");
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  // Copied at once, because getpwuid returns static storage that a later look-up of the account
  // may overwrite.
  const std::filesystem::path account_home = account->pw_dir;
  // Each step falls through to the next: a configuration folder of "" or "cfg" is not absolute, so
  // HOME decides; a HOME of "" or "home" is not either, so the account's folder does.
  const struct {
    const char* home;    // nullptr: unset
    const char* config;  // nullptr: unset
    std::filesystem::path user_hive;
  } cases[] = {
      {"/home/a", "/home/a/cfg", "/home/a/cfg/velmora-kit/com/user.reg"},
      {"/home/a", "", "/home/a/.config/velmora-kit/com/user.reg"},
      {"/home/a", "cfg", "/home/a/.config/velmora-kit/com/user.reg"},
      {"/home/a", nullptr, "/home/a/.config/velmora-kit/com/user.reg"},
      {nullptr, nullptr, account_home / ".config/velmora-kit/com/user.reg"},
      {"", nullptr, account_home / ".config/velmora-kit/com/user.reg"},
      {"home", "", account_home / ".config/velmora-kit/com/user.reg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") +
                 " XDG_CONFIG_HOME=" + (c.config ? c.config : "(unset)"));
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    // Passing nullopt keeps a KIT_COM_REGISTRY in the environment out of the result. EXPECT rather
    // than ASSERT lets the loop finish, so the variables are still restored after a mismatch.
    EXPECT_EQ(RegistryFilesForSetting(std::nullopt).user, c.user_hive);
  }
  home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
  config ? ::setenv("XDG_CONFIG_HOME", config->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace platform::com
