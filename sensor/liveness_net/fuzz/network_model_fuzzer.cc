// Fuzz entry point of the model container: parse the bytes as a plain container, then, when
// they parse, evaluate the model on a small plane (which exercises the channel and weight
// checks against the work buffers). The same bytes also go through the deciphering load.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor/liveness_net/network_evaluation.h"
#include "sensor/liveness_net/network_model.h"

namespace {

constexpr int kPlaneWidth = 24;
constexpr int kPlaneHeight = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  liveness_net::NetworkModel model;
  if (liveness_net::ParseNetworkModelFromMemory(data, length, &model)) {
    std::vector<float> input(kPlaneWidth * kPlaneHeight);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 7) / 7.0f;
    std::vector<float> output(input.size());
    for (auto path :
         {liveness_net::ConvolutionPath::kBlas, liveness_net::ConvolutionPath::kReference}) {
      int width = kPlaneWidth, height = kPlaneHeight;
      if (liveness_net::RunNetwork(input.data(), output.data(), &width, &height, model, {path})) {
        if (width > kPlaneWidth || height > kPlaneHeight) __builtin_trap();
        (void)liveness_net::MeanOfConfidentValues(output.data(), width, height, 0.0f, 0.1f, 1.0f);
      }
    }
  }
  liveness_net::NetworkModel deciphered;
  (void)liveness_net::DecryptNetworkModel(data, length, &deciphered);
  return 0;
}
