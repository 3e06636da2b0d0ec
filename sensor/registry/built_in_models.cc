#include "sensor/registry/built_in_models.h"

namespace sensor::registry {

int RegisterBuiltInModels(ModelRegistry& registry) {
  const size_t before = registry.Entries().size();
  // In the order of the internal kinds.
  sensor::type0::RegisterType0(registry);
  sensor::type1::RegisterType1(registry);
  sensor::type2::RegisterType2(registry);
  sensor::type3::RegisterType3(registry);
  sensor::type4::RegisterType4(registry);
  sensor::type5::RegisterType5(registry);
  sensor::type6::RegisterType6(registry);
  sensor::type7::RegisterType7(registry);
  sensor::type32::RegisterType32(registry);
  return static_cast<int>(registry.Entries().size() - before);
}

const ModelRegistry& BuiltInModels() {
  // Built once, then only read: the scanner API's tables on any thread. Never
  // destroyed: the kit's threads may still read it while the process exits.
  static const ModelRegistry* const registry = [] {
    auto* built = new ModelRegistry();
    (void)RegisterBuiltInModels(*built);
    return built;
  }();
  return *registry;
}

}  // namespace sensor::registry
