/*
 * Moves an owned device into a type-7 link; a null device gives a null link.
 */
#include "sensor/type7/dk_u700_link.h"

#include <utility>

namespace sensor::type7 {

std::unique_ptr<Type7Link> LinkOver(std::unique_ptr<transport::CDkU700> device) {
  if (device == nullptr) return nullptr;
  return std::make_unique<DkU700Link>(std::move(device));
}

}  // namespace sensor::type7
