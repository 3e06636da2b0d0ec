// The Tarnholt family's eight model classes as data: their model texts,
// product ids, and the tables of geometric and exposure constants that
// `ISDeviceTarnholt::GetConstantInt` answers from.
//
// Five tables cover the eight classes: the three subclasses (10F, DF, G10F)
// share their base model's table, and the F has a second table for its CN
// variant. The tables are constexpr data; nothing here holds state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace diag::tarnholt {

// The table a model object answers from.
enum class ConstantTable { k10, kD, kF, kFCn, kG1, kG10 };

// The eight classes, in product-id order of the family.
enum class TarnholtModel { k10, k10F, kD, kDF, kF, kG10, kG1, kG10F };

struct TarnholtModelInfo {
  TarnholtModel model;
  std::string_view text;  // model text set at construction
  uint16_t product_id;
  ConstantTable table;  // table of the model whose Init and constants it uses
};

inline constexpr int kConstantCount = 42;

// Text a model's table throws with for an index it does not hold.
inline constexpr std::string_view kConstantUnresolved = "GetConstantInt cannot resolve the request";

// Device name with which an F reports that it is the CN variant.
inline constexpr std::string_view kTarnholtFCnName = "Tarnholt-F CN";

// The eight models.
std::span<const TarnholtModelInfo> TarnholtModels();

// The model of `product_id`, or nothing for an id that is not the family's.
std::optional<TarnholtModelInfo> TarnholtModelByProductId(uint16_t product_id);

// Index `index` of `table`, or nothing where the table holds no value.
std::optional<int> LookUpConstant(ConstantTable table, int index);

// Index `index` of `table`; throws CISException -800 with
// kConstantUnresolved where the table holds no value.
int ConstantOf(ConstantTable table, int index);

// The family base's answer, which no model uses: 0 for the table's indices,
// -1 beyond.
int BaseConstantOf(int index);

// The F's table for the device name it reported.
ConstantTable FTableForName(std::string_view device_name);

}  // namespace diag::tarnholt
