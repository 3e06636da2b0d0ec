// The enciphered-file key is one process setting: writers and readers see
// the built-in stand-in until it is replaced, and the same replacement after.
#include "crypto/enciphered_file_key.h"

#include <gtest/gtest.h>

#include "crypto/default_template_key.h"

namespace crypto_test {
namespace {

TEST(EncipheredFileKeyTest, BuiltInUntilReplacedThenBackAfterReset) {
  const crypto::EncipheredFileKey builtin = crypto::BuiltInEncipheredFileKey();
  EXPECT_EQ(crypto::CurrentEncipheredFileKey(), builtin);
  EXPECT_EQ(crypto::BuiltInEncipheredFileKey(), builtin) << "assembled the same every time";

  crypto::EncipheredFileKey mine{};
  mine.fill(0x3C);
  crypto::ReplaceEncipheredFileKey(mine);
  EXPECT_EQ(crypto::CurrentEncipheredFileKey(), mine);
  crypto::ResetEncipheredFileKey();
  EXPECT_EQ(crypto::CurrentEncipheredFileKey(), builtin);
}

TEST(EncipheredFileKeyTest, DiffersFromTheTemplateKeyAndIsNotTrivial) {
  const crypto::EncipheredFileKey key = crypto::BuiltInEncipheredFileKey();
  const crypto::TemplateKey template_key = crypto::BuiltInTemplateKey();
  EXPECT_FALSE(std::equal(key.begin(), key.end(), template_key.begin()));
  int distinct = 0;
  for (size_t i = 1; i < key.size(); ++i) distinct += key[i] != key[i - 1];
  EXPECT_GT(distinct, 24);
}

}  // namespace
}  // namespace crypto_test
