#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "enroll_ui/translate/message_translator.h"
#include "enroll_ui/translate/tests/messages_folder.h"
#include "platform/thread.h"

namespace enroll_ui {
namespace {

// Workers translate while a dialog thread loads another language: every
// result must be whole (one language's text or the other's), never another
// thread's result.
TEST(MessageTranslatorThreadsTest, ConcurrentTranslationsKeepTheirOwnResults) {
  testing::MessagesFolder folder;
  folder.WriteText("en", u"\"OK\"=\"Okay\"\n\"Abort\"=\"Stop\"\n");
  folder.WriteText("de", u"\"OK\"=\"Gut\"\n\"Abort\"=\"Halt\"\n");
  CMessageTranslator translator(folder.path());
  ASSERT_EQ(translator.LoadMessages("en"), 1);

  std::atomic<int> wrong{0};
  std::vector<platform::Thread> workers(4);
  for (size_t w = 0; w < workers.size(); ++w) {
    ASSERT_TRUE(workers[w].Start([&, w](std::stop_token) {
      const bool ok = w % 2 == 0;
      for (int i = 0; i < 300; ++i) {
        const std::u16string got = translator.Translate(ok ? "Press OK" : "Abort now");
        const bool fine = ok ? (got == u"Press Okay" || got == u"Press Gut")
                             : (got == u"Stop now" || got == u"Halt now");
        if (!fine) ++wrong;
      }
    }));
  }
  for (int i = 0; i < 20; ++i) (void)translator.LoadMessages(i % 2 == 0 ? "de" : "en");
  for (platform::Thread& worker : workers) worker.Join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace enroll_ui
