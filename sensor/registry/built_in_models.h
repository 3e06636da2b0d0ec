// The one list of the scanner models this build contains.
//
// A model joins by adding its `RegisterTypeN` (a small file in its own
// folder, declared below) to built_in_models.cc, and its library to this
// folder's CMakeLists.txt.
#pragma once

#include "sensor/registry/model_registry.h"

namespace sensor::registry {

// Adds every built-in model to `registry`; returns how many were added (a
// model whose kind, name or ids are taken is skipped).
int RegisterBuiltInModels(ModelRegistry& registry);

// The built-in models, registered once on first use and never changed
// afterwards, for the scanner API's tables.
const ModelRegistry& BuiltInModels();

}  // namespace sensor::registry

// Each model's registration, defined in its own folder.
namespace sensor::type0 {
void RegisterType0(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type1 {
void RegisterType1(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type2 {
void RegisterType2(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type3 {
void RegisterType3(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type4 {
void RegisterType4(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type5 {
void RegisterType5(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type6 {
void RegisterType6(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type7 {
void RegisterType7(sensor::registry::ModelRegistry& registry);
}
namespace sensor::type32 {
void RegisterType32(sensor::registry::ModelRegistry& registry);
}
