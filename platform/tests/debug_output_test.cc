/*
 * Checks where debug lines and message boxes end up. A scoped sink receives the lines written
 * during its lifetime, and the sink it replaced takes over again afterwards. A message box becomes
 * a debug line unless a hook is installed, in which case the hook alone gets it.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_box.h"

namespace platform {
namespace {

TEST(DebugOutputTest, PrintfFormatsWithPrefixIntoSink) {
  std::vector<std::string> lines;
  ScopedDebugSink sink([&](std::string_view l) { lines.emplace_back(l); });
  DebugPrintf("[QVS] ", "open %d of %s", 3, "scanner");
  // The 300 characters and the prefix of 6 make 306, enough to expose a formatter limited to a
  // 256-byte buffer.
  DebugPrintf("[QVE] ", "%s", std::string(300, 'x').c_str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[QVS] open 3 of scanner");
  EXPECT_EQ(lines[1].size(), 6u + 300u) << "long lines are not truncated";
}

TEST(DebugOutputTest, ScopedSinkRestoresPrevious) {
  std::vector<std::string> outer_lines;
  ScopedDebugSink outer([&](std::string_view l) { outer_lines.emplace_back(l); });
  {
    // Swallows "hidden"; the outer sink sees only what is written after this block.
    ScopedDebugSink inner([](std::string_view) {});
    DebugOutput("hidden");
  }
  DebugOutput("seen");
  ASSERT_EQ(outer_lines.size(), 1u);
  EXPECT_EQ(outer_lines[0], "seen");
}

TEST(MessageBoxTest, HookCapturesElseDebugLine) {
  std::vector<std::string> lines;
  ScopedDebugSink sink([&](std::string_view l) { lines.emplace_back(l); });
  ShowMessageBox("Capture", "device lost");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("device lost"), std::string::npos);

  // Declared before the hook that captures them by reference, so they outlive it.
  std::string title, text;
  ScopedMessageBoxHook hook([&](std::string_view t, std::string_view m) {
    title = t;
    text = m;
  });
  ShowMessageBox("Capture", "timeout");
  EXPECT_EQ(title, "Capture");
  EXPECT_EQ(text, "timeout");
  EXPECT_EQ(lines.size(), 1u) << "a hooked message box writes no debug line";
}

}  // namespace
}  // namespace platform
