// One generator shared by several threads gives each the prints it would get
// alone, whatever preset each uses: the generator keeps no mutable state
// between calls.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sim/fingerprint/fingerprint_generator.h"

namespace sim::fingerprint {
namespace {

TEST(GeneratorThreadsTest, ConcurrentGenerationMatchesSequential) {
  GeneratorSettings settings;
  settings.width = 160;
  settings.height = 192;
  const FingerprintGenerator generator = FingerprintGenerator::Create(settings).value();
  constexpr int kThreads = static_cast<int>(kImpressionPresets.size());
  auto make = [&](int t) {
    const uint64_t seed = 100 + static_cast<uint64_t>(t);
    const MasterPrint master = generator.Master(seed, std::nullopt);
    Random random(seed);
    const auto params = generator.RandomImpressionParams(
        master, 1.0, random, kImpressionPresets[static_cast<size_t>(t)]);
    return generator.Impress(master, params.value(), seed).value();
  };
  std::vector<Impression> sequential;
  for (int t = 0; t < kThreads; ++t) sequential.push_back(make(t));
  std::vector<Impression> concurrent(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { concurrent[t] = make(t); });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(concurrent[t].image, sequential[t].image) << "thread " << t;
    EXPECT_EQ(concurrent[t].minutiae, sequential[t].minutiae) << "thread " << t;
  }
}

}  // namespace
}  // namespace sim::fingerprint
