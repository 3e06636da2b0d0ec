// The process default template key is read by every new cipher context and may be replaced
// from another thread at the same time: each context must end up with one whole key, never a
// mix of two.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "crypto/default_template_key.h"
#include "crypto/rijndael_context.h"
#include "crypto/tests/reference_rijndael.h"
#include "crypto/tests/test_bytes.h"

namespace crypto_test {
namespace {

TEST(DefaultTemplateKeyThreadsTest, ContextsSeeWholeKeysWhileTheDefaultChanges) {
  crypto::TemplateKey replacement{};
  replacement.fill(0x5A);
  const crypto::TemplateKey builtin = crypto::BuiltInTemplateKey();
  const Bytes plain = RandomBytes(32, 200);
  const Bytes under_builtin =
      ReferenceRijndaelEncrypt(Bytes(builtin.begin(), builtin.end()), plain);
  const Bytes under_replacement =
      ReferenceRijndaelEncrypt(Bytes(replacement.begin(), replacement.end()), plain);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      crypto::ReplaceDefaultTemplateKey(replacement);
      crypto::ResetDefaultTemplateKey();
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> mixed{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      auto ctx = std::make_unique<crypto::RijndaelContext>();
      for (int i = 0; i < 200; ++i) {
        crypto::InitRijndaelContext(ctx.get());
        Bytes block = plain;
        crypto::RijndaelEncryptBlock(ctx.get(), block.data());
        if (block != under_builtin && block != under_replacement) ++mixed;
      }
    });
  }
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  crypto::ResetDefaultTemplateKey();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace crypto_test
