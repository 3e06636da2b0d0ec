#include "diag/tarnholt/tarnholt_constants.h"

#include <climits>

#include "diag/common/is_exception.h"
#include "diag/common/result_codes.h"

namespace diag::tarnholt {
namespace {

// Marks an index a table does not hold.
constexpr int kNone = INT_MIN;
constexpr int _ = kNone;

// One row per index; columns 10, D, F, F (CN), G1, G10.
constexpr int kColumns = 6;
constexpr std::array<std::array<int, kColumns>, kConstantCount> kConstants = {{
    {2560, 2560, 3776, 3776, 936, 2560},  // 0 sensor width
    {1920, 1920, 2656, 2656, 560, 1920},  // 1 sensor height
    {16, 16, 32, 32, 0, 16},              // 2 x offset of the capture area
    {54, 54, 32, 32, 0, 54},              // 3 y offset
    {44, 580, 88, 264, 0, 30},            // 4 default/standard area x
    {250, 500, 64, 172, 0, 210},          // 5 default/standard area y
    {2500, 1500, 3620, 3258, 936, 2500},  // 6 default/standard area width
    {1500, 900, 2550, 2304, 560, 1500},   // 7 default/standard area height
    {8, 8, 8, 8, 8, 8},                   // 8 capture parameter of STILL and ASET
    {70, 60, 180, 180, 70, 90},           // 9 STILL exposure without geometry
    {44, 580, 88, 264, 0, 30},            // 10 PREVIEW x without geometry
    {250, 500, 64, 172, 0, 210},          // 11 PREVIEW y
    {2500, 1500, 3620, 3258, 936, 2500},  // 12 PREVIEW width
    {1500, 900, 2550, 2304, 560, 1500},   // 13 PREVIEW height
    {8, 8, 8, 8, 8, 8},                   // 14 capture parameter of PREVIEW
    {105, 87, 180, 180, 105, 142},        // 15 PREVIEW exposure
    {658, 658, 1288, 1288, _, 656},       // 16 ROLL x without geometry
    {1000, 650, 1864, 1864, _, 210},      // 17 ROLL y
    {1280, 1280, 1200, 1200, _, 1280},    // 18 ROLL width
    {750, 750, 750, 640, _, 750},         // 19 ROLL height
    {8, 8, 8, 8, _, 8},                   // 20 capture parameter of ROLL
    {110, 61, 174, 174, _, 133},          // 21 ROLL exposure
    {1600, 900, 2550, 2304, 500, 1600},   // 22 warp output width
    {1500, 900, 2550, 2304, 500, 1500},   // 23 warp output height
    {_, _, 1600, 1600, _, _},             // 24 _4fingers width numerator
    {_, _, 1500, 1500, _, _},             // 25 _4fingers height
    {900, 900, 900, 1600, _, 900},        // 26 _2fingers width numerator
    {900, 900, 900, 1500, _, 900},        // 27 _2fingers height
    {800, 800, 800, 640, 500, 800},       // 28 _1finger width numerator
    {750, 750, 750, 640, 500, 750},       // 29 _1finger height
    {800, 800, 800, 640, _, 800},         // 30 (asked by no operation)
    {750, 750, 750, 640, _, 750},         // 31
    {400, 50, 875, 875, 0, 400},          // 32
    {750, 150, 1800, 1664, 0, 750},       // 33
    {350, 0, 825, 475, _, 350},           // 34
    {600, 0, 1650, 804, _, 600},          // 35
    {_, _, 475, 475, _, _},               // 36
    {_, _, 1050, 804, _, _},              // 37
    {800, 800, 800, 640, _, 800},         // 38 _roll width numerator
    {750, 750, 750, 640, _, 750},         // 39 _roll height
    {1600, 900, 2550, 2304, _, 1600},     // 40 width denominator of the windows
    {1500, 900, 2550, 2304, _, 1500},     // 41 bottom reference of the windows
}};

constexpr std::array<TarnholtModelInfo, 8> kModels = {{
    {TarnholtModel::k10, "Tarnholt-10", 0x1010, ConstantTable::k10},
    {TarnholtModel::k10F, "Tarnholt-10F", 0x1013, ConstantTable::k10},
    {TarnholtModel::kD, "Tarnholt-D", 0x1014, ConstantTable::kD},
    {TarnholtModel::kDF, "Tarnholt-DF", 0x1017, ConstantTable::kD},
    {TarnholtModel::kF, "Tarnholt-F", 0x1024, ConstantTable::kF},
    {TarnholtModel::kG10, "Tarnholt-G10", 0x1026, ConstantTable::kG10},
    {TarnholtModel::kG1, "Tarnholt-G1", 0x1027, ConstantTable::kG1},
    {TarnholtModel::kG10F, "Tarnholt-G10F", 0x1029, ConstantTable::kG10},
}};

}  // namespace

std::span<const TarnholtModelInfo> TarnholtModels() { return kModels; }

std::optional<TarnholtModelInfo> TarnholtModelByProductId(uint16_t product_id) {
  for (const TarnholtModelInfo& info : kModels) {
    if (info.product_id == product_id) return info;
  }
  return std::nullopt;
}

std::optional<int> LookUpConstant(ConstantTable table, int index) {
  if (index < 0 || index >= kConstantCount) return std::nullopt;
  const int value = kConstants[static_cast<size_t>(index)][static_cast<size_t>(table)];
  if (value == kNone) return std::nullopt;
  return value;
}

int ConstantOf(ConstantTable table, int index) {
  const std::optional<int> value = LookUpConstant(table, index);
  if (!value) throw CISException(kISErrNullArgument, kConstantUnresolved);
  return *value;
}

int BaseConstantOf(int index) { return index >= 0 && index < kConstantCount ? 0 : -1; }

ConstantTable FTableForName(std::string_view device_name) {
  return device_name == kTarnholtFCnName ? ConstantTable::kFCn : ConstantTable::kF;
}

}  // namespace diag::tarnholt
