#include "sensor/liveness_net/built_in_models.h"

namespace liveness_net {
namespace {

// Written by the build's stand-in generator: kStandInTextKXT, kStandInTextKXO2, kStandInTextKXT2.
#include "stand_in_model_texts.inc"

}  // namespace

std::string_view BuiltInModelText(std::string_view model_code) {
  if (model_code == "KXT") return kStandInTextKXT;
  if (model_code == "KXO2") return kStandInTextKXO2;
  if (model_code == "KXT2") return kStandInTextKXT2;
  return {};
}

}  // namespace liveness_net
