// The network-model file slot: what an accepted, a refused and an unreadable file do to the
// network in use and the kept path, under both rules for refused files.
#include "sensor/frame_pair/network_model_slot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "sensor/frame_pair/read_whole_file.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"

namespace sensor::frame_pair {
namespace {

// Every slot here gets this room. The accepted paths, temp folder and test name included, must fit
// in it, or the loads expected to succeed are refused.
constexpr size_t kSlotPathRoom = 200;

class ModelSlotFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's name, so tests of this fixture never see each
    // other's files, though several write the same "good.mt0".
    dir_ = std::filesystem::temp_directory_path() /
           ("frame_pair_slot_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteSlotFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      // An empty vector's data() may be null, so the write is skipped. The fopen has already
      // created the file, which stays at zero length for the empty-file cases.
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
  // Builds a model container, enciphers it under the key from NetworkModelKey() and writes it out.
  // The description is the marker by which the tests tell this network from the built-in one.
  std::string SlotModelFile(const std::string& name, const std::string& description) {
    liveness_net_testing::ModelRecipe recipe = liveness_net_testing::StandInModel("KXT");
    recipe.description = description;
    return WriteSlotFile(
        name, liveness_net_testing::EncipherModel(liveness_net_testing::BuildContainer(recipe),
                                                  liveness_net::NetworkModelKey()));
  }

  std::filesystem::path dir_;
};

TEST_F(ModelSlotFileTest, StartsWithTheBuiltInNetworkSwitchedOffAndNoPath) {
  NetworkModelSlot slot("KXT2", kSlotPathRoom, RefusedModelFile::kLeavesNoNetwork);
  EXPECT_EQ(slot.Snapshot()->version, 7);
  EXPECT_TRUE(slot.Snapshot()->DescriptionContains("KXT2"));
  EXPECT_FALSE(slot.enabled());
  // The text shows whether CopyPath writes: with no path kept it answers 0 and leaves even the
  // first byte alone, unlike the short-buffer case below, where the same default setting empties
  // the buffer.
  char buffer[16] = "untouched";
  EXPECT_EQ(slot.CopyPath(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(ModelSlotFileTest, AnAcceptedFileReplacesTheNetworkKeepsItsPathAndSwitchesItOn) {
  NetworkModelSlot slot("KXT", kSlotPathRoom, RefusedModelFile::kKeepsNetworkInUse);
  // Held across the Load to show that loading puts another network in place rather than changing
  // the one that callers already hold.
  const auto built_in = slot.Snapshot();
  const std::string path = SlotModelFile("good.mt0", "KXT from a file");
  ASSERT_EQ(slot.Load(path.c_str()), 1);
  EXPECT_TRUE(slot.Snapshot()->DescriptionContains("from a file"));
  EXPECT_FALSE(built_in->DescriptionContains("from a file")) << "a held snapshot never changes";
  EXPECT_TRUE(slot.enabled());
  // The terminator needs its own byte: a path of 40 characters fits a buffer of 41 and is refused
  // by one of 40.
  std::vector<char> exact(path.size() + 1, '#');
  EXPECT_EQ(slot.CopyPath(exact.data(), static_cast<int>(exact.size())), 1);
  EXPECT_EQ(std::string(exact.data()), path);
  std::vector<char> one_short(path.size(), '#');
  EXPECT_EQ(slot.CopyPath(one_short.data(), static_cast<int>(one_short.size())), 0);
  EXPECT_EQ(one_short[0], '\0') << "an empty text, never a cut path";
  // Only the first byte may be written on refusal. A '#' still standing here rules out both a
  // truncated copy and a cleared buffer.
  EXPECT_EQ(one_short[1], '#');
}

TEST_F(ModelSlotFileTest, ABufferWithoutRoomForThePathIsEmptiedOrLeftAsTheRuleSays) {
  const std::string path = SlotModelFile("good.mt0", "KXT from a file");
  const struct {
    const char* why;
    bool empties;
    char first;
  } cases[] = {
      {"emptied: the caller sees no path", true, '\0'},
      {"left as it was: the caller's text stands", false, '#'},
  };
  for (const auto& c : cases) {
    NetworkModelSlot slot("KXT", kSlotPathRoom, RefusedModelFile::kKeepsNetworkInUse, c.empties);
    ASSERT_EQ(slot.Load(path.c_str()), 1) << c.why;
    std::vector<char> one_short(path.size(), '#');
    EXPECT_EQ(slot.CopyPath(one_short.data(), static_cast<int>(one_short.size())), 0) << c.why;
    EXPECT_EQ(one_short[0], c.first) << c.why;
    // Counts from the second byte on, as the first depends on the rule. For a path of 40
    // characters the buffer holds 40 bytes, and 39 of them must still be '#' under either rule.
    EXPECT_EQ(std::count(one_short.begin() + 1, one_short.end(), '#'),
              static_cast<std::ptrdiff_t>(one_short.size() - 1))
        << c.why << ": never a cut path";
    // Asked of the same slot after the refusal: a failed copy must not cost the slot its path.
    std::vector<char> exact(path.size() + 1, '#');
    EXPECT_EQ(slot.CopyPath(exact.data(), static_cast<int>(exact.size())), 1) << c.why;
    EXPECT_EQ(std::string(exact.data()), path) << c.why;
  }
}

TEST_F(ModelSlotFileTest, ARefusedFileKeepsOrDropsTheNetworkAsTheRuleSays) {
  const std::string good = SlotModelFile("good.mt0", "KXT first");
  const std::string garbage = WriteSlotFile("garbage.mt0", std::vector<uint8_t>(300, 0x5A));
  const std::string empty = WriteSlotFile("empty.mt0", {});
  const std::string missing = (dir_ / "missing.mt0").string();
  // The file name alone is 200 characters, so with the folder in front the path exceeds the slot's
  // room wherever the temp folder lies.
  const std::string too_long = (dir_ / std::string(kSlotPathRoom, 'x')).string();
  // The path pointers borrow from the strings above, which must outlive the table.
  struct Case {
    const char* why;
    const char* path;
    bool parsed;  // the file reached the parser
  } cases[] = {
      {"a file the loader refuses", garbage.c_str(), true},
      {"an empty file", empty.c_str(), false},
      {"a missing file", missing.c_str(), false},
      {"a path without room", too_long.c_str(), false},
      {"an empty path", "", false},
      {"no path", nullptr, false},
  };
  for (RefusedModelFile rule :
       {RefusedModelFile::kKeepsNetworkInUse, RefusedModelFile::kLeavesNoNetwork}) {
    for (const Case& c : cases) {
      // A fresh slot for each rule and case, so a network dropped by one refusal cannot affect the
      // next.
      NetworkModelSlot slot("KXT", kSlotPathRoom, rule);
      ASSERT_EQ(slot.Load(good.c_str()), 1);
      // The accepted file switched the network on. Switching it off first makes a refused Load
      // that turns it on again visible below.
      slot.SetEnabled(false);
      const auto before = slot.Snapshot();
      EXPECT_EQ(slot.Load(c.path), 0) << c.why;
      // Only a file that reached the parser can cost the slot its network, and only under this
      // rule. The other five cases must leave the earlier snapshot in place under both rules.
      if (c.parsed && rule == RefusedModelFile::kLeavesNoNetwork) {
        EXPECT_EQ(slot.Snapshot()->version, 0) << c.why << ": no network, not a half-parsed one";
      } else {
        EXPECT_EQ(slot.Snapshot(), before) << c.why;
      }
      EXPECT_FALSE(slot.enabled()) << c.why;
      // Larger than the slot's room, so a 0 from CopyPath cannot come from a short buffer. The
      // path must survive even where the network was dropped, so a kept path does not prove that a
      // network is in use.
      char buffer[1024];
      ASSERT_EQ(slot.CopyPath(buffer, sizeof buffer), 1) << c.why;
      EXPECT_EQ(std::string(buffer), good) << c.why << ": the path of the last accepted file";
    }
  }
}

TEST_F(ModelSlotFileTest, ReadWholeFileReturnsTheBytesOrNothing) {
  // The zero byte catches a read that treats the content as text, and 255 one that confuses a byte
  // with an end-of-file value.
  const std::vector<uint8_t> bytes{1, 2, 3, 0, 255};
  EXPECT_EQ(ReadWholeFile(WriteSlotFile("bytes", bytes).c_str()), bytes);
  // An empty result stands for an empty file, a missing one and a folder alike, so a caller cannot
  // tell these apart by it.
  EXPECT_TRUE(ReadWholeFile(WriteSlotFile("empty", {}).c_str()).empty());
  EXPECT_TRUE(ReadWholeFile((dir_ / "missing").string().c_str()).empty());
  EXPECT_TRUE(ReadWholeFile(dir_.string().c_str()).empty()) << "a folder is no file";
}

// A model path may name a FIFO: a plain open would wait for a writer for
// ever. The read refuses it at once; a writer opened after the guard's time
// frees a read that did block, so the test fails instead of hanging.
TEST_F(ModelSlotFileTest, ReadWholeFileRefusesANamedPipeWithoutWaiting) {
  const std::string fifo = (dir_ / "model.pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read needs a thread of its own: with a deferred launch, wait_for would return at once
  // without running it.
  auto read = std::async(std::launch::async, [&fifo] { return ReadWholeFile(fifo.c_str()); });
  const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!answered) {
    // Without O_NONBLOCK this open would itself wait if no reader had the pipe open; with it, the
    // open fails instead. Closing the writer at once gives a blocked reader its end of file.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_TRUE(answered) << "the read blocked on the FIFO";
  // get() waits for the read to finish, so it has to come after the writer has released a blocked
  // one.
  EXPECT_TRUE(read.get().empty());
}

}  // namespace
}  // namespace sensor::frame_pair
