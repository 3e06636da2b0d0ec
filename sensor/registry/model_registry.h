// ModelRegistry: the scanner models this build contains, each described by
// its own ModelDescriptor. The scanner API's tables (type codes, geometry,
// probing, hot-plug, capabilities) read it, so a model is known in one place.
//
// Registration is explicit: each model's library offers a
// `RegisterTypeN(ModelRegistry&)` (sensor/typeN/register_typeN.cc) and
// RegisterBuiltInModels (built_in_models.h) calls them all. No static
// initialisers: a linker drops unreferenced objects of a static library, and
// with them any self-registration.
//
//   ModelRegistry registry;
//   RegisterBuiltInModels(registry);
//   const ModelDescriptor* model = registry.FindByKind(5);
//   auto sensor = model->factory({.index = 0});
//
// Thread-safety: fill the registry on one thread; afterwards the const
// members may be called from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sensor/registry/model_descriptor.h"

namespace sensor::registry {

class ModelRegistry {
 public:
  // False (and nothing is added) when the kind, type code, name or one of
  // the USB ids is taken, the name is empty or the factory is missing.
  bool Add(ModelDescriptor descriptor);

  const std::vector<ModelDescriptor>& Entries() const { return entries_; }
  const ModelDescriptor* FindByKind(int kind) const;
  const ModelDescriptor* FindByTypeCode(int type_code) const;
  const ModelDescriptor* FindByName(std::string_view name) const;
  // The model whose device carries these ids; null for any other device.
  const ModelDescriptor* FindByUsbId(uint16_t vendor_id, uint16_t product_id) const;
  // The kinds in the order the scanner API probes them (ascending probe
  // rank, the adapter library's models last).
  std::vector<int> ProbeOrder() const;

 private:
  bool Conflicts(const ModelDescriptor& descriptor) const;

  std::vector<ModelDescriptor> entries_;
};

}  // namespace sensor::registry
