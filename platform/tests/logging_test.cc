/*
 * Checks that the four named loggers exist without any setup by the test, and that a logger
 * configured with a file writes its entries there.
 */
#include "platform/logging.h"

#include <easylogging++.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

TEST(LoggingTest, KitLoggersAreRegisteredAtLoad) {
  for (const char* id : {"trivial", "business", "security", "performance"}) {
    EXPECT_TRUE(el::Loggers::hasLogger(id)) << id;
  }
}

TEST(LoggingTest, ConfiguredFileReceivesEntriesWithPlace) {
  const TempFolder folder("kit_logging_");
  ASSERT_TRUE(folder.made());
  const auto path = folder / "business.log";
  LogSettings settings;
  settings.to_file = true;
  settings.file_name = path.string();
  ConfigureLogger(Logger::kBusiness, settings);
  KIT_LOG(Logger::kBusiness, LogLevel::kError, "capture failed");
  // Flushed so the entry is in the file before a separate stream reads it.
  el::Loggers::getLogger("business")->flush();

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("capture failed"), std::string::npos);

  // The logger outlives this test and its temporary folder, so the default settings are put back.
  ConfigureLogger(Logger::kBusiness, LogSettings{});
}

}  // namespace
}  // namespace platform
