// The platform/usb README walks a model author through a device built on this
// base. Its code blocks are marked with the source file they come from; each
// must appear there line for line, so the walkthrough only shows code that
// compiles and is tested.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sim::vendor_device {
namespace {

std::vector<std::string> NonBlankLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Block {
  std::string source;
  std::vector<std::string> lines;
};

std::vector<Block> WalkthroughBlocks(const std::vector<std::string>& readme) {
  const std::string marker = "<!-- walkthrough: ";
  std::vector<Block> blocks;
  for (size_t i = 0; i < readme.size(); ++i) {
    if (readme[i].rfind(marker, 0) != 0) continue;
    Block b;
    b.source = readme[i].substr(marker.size(), readme[i].find(" -->") - marker.size());
    size_t j = i + 1;
    if (j < readme.size() && readme[j] == "```cpp") ++j;
    for (; j < readme.size() && readme[j] != "```"; ++j) b.lines.push_back(readme[j]);
    blocks.push_back(std::move(b));
  }
  return blocks;
}

bool ContainsRun(const std::vector<std::string>& file, const std::vector<std::string>& run) {
  if (run.empty() || run.size() > file.size()) return false;
  for (size_t start = 0; start + run.size() <= file.size(); ++start) {
    if (std::equal(run.begin(), run.end(), file.begin() + static_cast<std::ptrdiff_t>(start)))
      return true;
  }
  return false;
}

TEST(WalkthroughTest, ReadmeCodeIsTheCompiledExample) {
  const std::string root = KIT_SOURCE_DIR;
  const auto readme = NonBlankLines(root + "/platform/usb/README.md");
  ASSERT_FALSE(readme.empty());
  const auto blocks = WalkthroughBlocks(readme);
  EXPECT_GE(blocks.size(), 5u) << "the walkthrough lost its marked code blocks";
  for (const Block& b : blocks) {
    const auto source = NonBlankLines(root + "/" + b.source);
    ASSERT_FALSE(source.empty()) << b.source << " is missing";
    EXPECT_TRUE(ContainsRun(source, b.lines))
        << "a README block no longer matches " << b.source
        << "; it begins: " << (b.lines.empty() ? "" : b.lines.front());
  }
}

}  // namespace
}  // namespace sim::vendor_device
