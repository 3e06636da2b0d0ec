// Loading the NFIQ 2 module from real shared libraries in the build tree:
// by folder, by file, with the wrong letter case, with a failing
// initialisation and without the score entry point.
#include "scanner_api/quality/nfiq2_module.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dynamic_library.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/nfiq/nfiq2_module_name.h"

namespace scanner_api {
namespace {

const std::string kModules = NFIQ2_TEST_MODULES;

std::string Folder(const char* name) { return kModules + "/" + name; }
std::string File(const char* name) {
  return Folder(name) + "/" + scanner_api::nfiq::kNfiq2ModuleFileName;
}

int InitCalls(const std::string& file) {
  platform::DynamicLibrary library;
  if (!library.Open(file)) return -1;
  const auto calls = library.Function<int (*)()>("NqsTestInitCalls");
  return calls != nullptr ? calls() : -1;
}

constexpr unsigned char kImage[4] = {3, 0, 0, 0};

TEST(Nfiq2ModuleTest, LoadsFromAFolderOrTheFileAndScores) {
  for (const std::string& path : {Folder("good"), File("good"), Folder("good") + "/"}) {
    Nfiq2Module module;
    EXPECT_FALSE(module.IsLoaded());
    ASSERT_EQ(module.Load(path), QVS_OK) << path;
    EXPECT_TRUE(module.IsLoaded());
    int score = -1;
    EXPECT_EQ(module.Score(kImage, 2, 2, &score), 0);
    EXPECT_EQ(score, 73);  // the module saw depth 0 and 500 dpi
    // Loaded once: a second load changes nothing, even from elsewhere.
    EXPECT_EQ(module.Load("/nonexistent"), QVS_OK);
  }
}

TEST(Nfiq2ModuleTest, InitialisationErrorIsReturnedButTheModuleStaysLoaded) {
  Nfiq2Module module;
  const int before = InitCalls(File("init_fails"));
  EXPECT_EQ(module.Load(Folder("init_fails")), -7);
  EXPECT_TRUE(module.IsLoaded());
  int score = -1;
  EXPECT_EQ(module.Score(kImage, 2, 2, &score), 0);
  EXPECT_EQ(score, 73);
  EXPECT_EQ(module.Load(Folder("init_fails")), QVS_OK);
  EXPECT_EQ(InitCalls(File("init_fails")), before + 1);
}

TEST(Nfiq2ModuleTest, ModuleWithoutScoreEntryPointIsNotLoaded) {
  Nfiq2Module module;
  EXPECT_EQ(module.Load(Folder("no_score")), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_FALSE(module.IsLoaded());
  int score = -1;
  EXPECT_EQ(module.Score(kImage, 2, 2, &score), QVS_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(score, -1);
  // A later call tries again, and may find a usable module.
  EXPECT_EQ(module.Load(Folder("good")), QVS_OK);
  EXPECT_TRUE(module.IsLoaded());
}

TEST(Nfiq2ModuleTest, RefusedPaths) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"file of another letter case", Folder("wrong_case") + "/libnfiq2.so"},
      {"folder holding only a wrong-case file", Folder("wrong_case")},
      {"nothing there", Folder("missing")},
      {"empty folder path", ""},
      {"too long", std::string(kMaxNfiq2PathLength + 1, 'a')},
  };
  for (const Case& c : cases) {
    Nfiq2Module module;
    EXPECT_EQ(module.Load(c.path), QVS_ERR_INVALID_PARAMETERS) << c.name;
    EXPECT_FALSE(module.IsLoaded()) << c.name;
  }
}

TEST(Nfiq2ModuleTest, ScoreWithoutModuleIsRefused) {
  Nfiq2Module module;
  int score = 0;
  EXPECT_EQ(module.Score(kImage, 2, 2, &score), QVS_ERR_INVALID_PARAMETERS);
}

}  // namespace
}  // namespace scanner_api
