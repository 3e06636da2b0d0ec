/*
 * Pins selected entries of the per-model constant tables and the ways a lookup can fail. A table
 * is chosen by product id, or by exact name for the two F variants, and an index then gives a
 * value. LookUpConstant reports a gap as an empty optional, while ConstantOf turns it into an
 * exception; the base lookup does neither and returns a number. These are the fallback values for
 * windows computed without valid geometry.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "diag/common/is_exception.h"
#include "diag/tarnholt/tarnholt_constants.h"

namespace diag::tarnholt {
namespace {

struct ConstantCase {
  const char* reason;
  ConstantTable table;
  int index;
  int value;
};

// Zero has to stay distinguishable from a missing entry, which is why the D's index 34 is listed
// here while its index 37 is among the gaps below.
const ConstantCase kConstantCases[] = {
    {"10 sensor width", ConstantTable::k10, 0, 2560},
    {"10 roll y without geometry", ConstantTable::k10, 17, 1000},
    {"D standard area x", ConstantTable::kD, 4, 580},
    {"D roll exposure", ConstantTable::kD, 21, 61},
    {"D zero-valued index is a value, not a gap", ConstantTable::kD, 34, 0},
    {"F sensor height", ConstantTable::kF, 1, 2656},
    {"F four-finger width", ConstantTable::kF, 24, 1600},
    {"F CN standard area x", ConstantTable::kFCn, 4, 264},
    {"F CN roll height", ConstantTable::kFCn, 19, 640},
    {"F CN two-finger width", ConstantTable::kFCn, 26, 1600},
    {"G1 sensor width", ConstantTable::kG1, 0, 936},
    {"G1 one-finger height", ConstantTable::kG1, 29, 500},
    {"G10 still exposure", ConstantTable::kG10, 9, 90},
    {"G10 bottom reference", ConstantTable::kG10, 41, 1500},
};

TEST(TarnholtConstantsTest, TablesAnswerTheirValues) {
  for (const ConstantCase& c : kConstantCases) {
    EXPECT_EQ(ConstantOf(c.table, c.index), c.value) << c.reason;
  }
}

// A gap inside a table and an index outside it must look the same to the caller.
TEST(TarnholtConstantsTest, GapsAndIndicesBeyondTheTableThrowMinus800) {
  const struct {
    const char* reason;
    ConstantTable table;
    int index;
  } gaps[] = {
      {"10 has no four-finger width", ConstantTable::k10, 24},
      {"D has no index 37", ConstantTable::kD, 37},
      {"G1 has no roll", ConstantTable::kG1, 16},
      {"G1 has no window denominator", ConstantTable::kG1, 40},
      {"past the table", ConstantTable::kF, 42},
      {"negative index", ConstantTable::k10, -1},
  };
  for (const auto& gap : gaps) {
    SCOPED_TRACE(gap.reason);
    EXPECT_FALSE(LookUpConstant(gap.table, gap.index).has_value());
    try {
      ConstantOf(gap.table, gap.index);
      // Reached only if the call above returns, so a missing exception fails the test instead of
      // passing silently.
      ADD_FAILURE() << "no exception";
    } catch (const CISException& e) {
      EXPECT_EQ(e.Code(), -800);
      EXPECT_STREQ(e.Text(), "GetConstantInt cannot resolve the request");
    }
  }
}

// Index 41 is the last valid one. Code using this lookup must check for -1, since no exception is
// thrown.
TEST(TarnholtConstantsTest, BaseAnswersZeroInsideAndMinusOneBeyond) {
  EXPECT_EQ(BaseConstantOf(5), 0);
  EXPECT_EQ(BaseConstantOf(41), 0);
  EXPECT_EQ(BaseConstantOf(42), -1);
  EXPECT_EQ(BaseConstantOf(-1), -1);
}

// Differences in case or a trailing space fall back to the ordinary F table.
TEST(TarnholtConstantsTest, FTakesTheCnColumnOnlyForTheExactName) {
  EXPECT_EQ(FTableForName("Tarnholt-F CN"), ConstantTable::kFCn);
  EXPECT_EQ(FTableForName("Tarnholt-F"), ConstantTable::kF);
  EXPECT_EQ(FTableForName("Tarnholt-F cn"), ConstantTable::kF);
  EXPECT_EQ(FTableForName("Tarnholt-F CN "), ConstantTable::kF);
}

TEST(TarnholtConstantsTest, EightModelsWithDistinctIdsAndTheirBaseTables) {
  // The set drops duplicates, so a shared product id would bring the size below eight.
  std::set<uint16_t> ids;
  for (const TarnholtModelInfo& model : TarnholtModels()) ids.insert(model.product_id);
  EXPECT_EQ(ids.size(), 8u);
  const struct {
    uint16_t id;
    const char* text;
    ConstantTable table;
  } expected[] = {{0x1010, "Tarnholt-10", ConstantTable::k10},
                  {0x1013, "Tarnholt-10F", ConstantTable::k10},
                  {0x1014, "Tarnholt-D", ConstantTable::kD},
                  {0x1017, "Tarnholt-DF", ConstantTable::kD},
                  {0x1024, "Tarnholt-F", ConstantTable::kF},
                  {0x1027, "Tarnholt-G1", ConstantTable::kG1},
                  {0x1026, "Tarnholt-G10", ConstantTable::kG10},
                  {0x1029, "Tarnholt-G10F", ConstantTable::kG10}};
  for (const auto& e : expected) {
    const auto model = TarnholtModelByProductId(e.id);
    // Stops before the optional is dereferenced below.
    ASSERT_TRUE(model.has_value()) << e.text;
    EXPECT_EQ(model->text, e.text);
    EXPECT_EQ(model->table, e.table) << e.text;
  }
  // An unused id between two known ones must not match a neighbour.
  EXPECT_FALSE(TarnholtModelByProductId(0x1011).has_value());
}

}  // namespace
}  // namespace diag::tarnholt
