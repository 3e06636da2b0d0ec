/*
 * Runs a registrar against registries backed by a test's own folder, covering placeholder
 * substitution, a register and unregister round trip, and module path lookup. The registry object
 * is read directly after each step, so the checks see what the registrar stored through the store.
 */
#include "platform/com/registrar.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/com/tests/registry_folder.h"

namespace platform::com {
namespace {

using testing::RegistryFolder;

TEST(RegistrarTest, SubstitutesKnownNamesOnly) {
  ClassRegistryStore store(ClassRegistry({}));
  const Registrar registrar(store, RegistryHive::kMachine, {{"MODULE", "/lib/x.so"}, {"A", "1"}});
  // Unknown names keep their percent signs, and the closing sign of one may open the next name: in
  // "%B%A%" B is unknown, so "%B" stays and "%A%" becomes 1.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%MODULE%", "/lib/x.so"}, {"x%A%y%A%", "x1y1"}, {"100%", "100%"},
      {"%B%A%", "%B1"},          {"%%", "%%"},         {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(registrar.Substitute(c.in), c.out) << c.in;
}

TEST(RegistrarTest, RegistersReplacesWholeAndKeepsSharedKeys) {
  RegistryFolder folder;
  ClassRegistry registry(folder.files());
  ClassRegistryStore store(registry);
  ASSERT_TRUE(registry.Write(RegistryHive::kUser, "CLSID\\{OTHER}\\InprocServer32", "", "o.so"));
  // Not named in the script, so only replacing the whole {MINE} key can make it disappear.
  ASSERT_TRUE(registry.Write(RegistryHive::kUser, "CLSID\\{MINE}\\Stale", "", "old"));
  const RegistryScript script = {
      {"CLSID", KeyRemoval::kNeverRemoved, {}},
      {"CLSID\\{MINE}", KeyRemoval::kReplacedWhole, {{"", "Mine"}}},
      {"CLSID\\{MINE}\\InprocServer32",
       KeyRemoval::kRemove,
       {{"", "%MODULE%"}, {"ThreadingModel", "Apartment"}}},
  };
  const Registrar registrar(store, RegistryHive::kUser, {{"MODULE", "/lib/mine.so"}});
  ASSERT_EQ(registrar.Register(script), S_OK);
  EXPECT_EQ(registry.Read("CLSID\\{MINE}\\InprocServer32", ""), "/lib/mine.so");
  EXPECT_EQ(registry.Read("CLSID\\{MINE}\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_FALSE(registry.Read("CLSID\\{MINE}\\Stale", ""));  // replaced whole

  ASSERT_EQ(registrar.Unregister(script), S_OK);
  EXPECT_FALSE(registry.Read("CLSID\\{MINE}", ""));
  // The shared CLSID key is marked kNeverRemoved, so unregistering must leave the neighbouring
  // class under it intact.
  EXPECT_EQ(registry.Read("CLSID\\{OTHER}\\InprocServer32", ""), "o.so");
}

TEST(RegistrarTest, ModulePathNamesTheFileHoldingTheCode) {
  const std::string path = ModulePathOf(reinterpret_cast<const void*>(&ModulePathOf));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(ModulePathOf(nullptr).empty());
}

}  // namespace
}  // namespace platform::com
