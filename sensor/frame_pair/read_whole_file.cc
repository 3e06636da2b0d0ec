#include "sensor/frame_pair/read_whole_file.h"

#include <cstdio>
#include <memory>
#include <new>

namespace sensor::frame_pair {
namespace {

struct ModelFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::unique_ptr<std::FILE, ModelFileCloser> file(std::fopen(path, "rb"));
  if (!file) return {};
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return {};
  const long length = std::ftell(file.get());
  if (length <= 0 || length > kMaxModelFileBytes || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return {};
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return {};
  return data;
}

}  // namespace sensor::frame_pair
