// The diagnosis file names of every family, as a table.
#include "diag/common/diagnosis_file_name.h"

#include <gtest/gtest.h>

namespace diag::common {
namespace {

TEST(DiagnosisFileName, OrdinaryNamesStayAndDeviceTextCannotLeaveTheFolder) {
  struct Case {
    const char* device;
    std::string serial;
    const char* suffix;
    const char* name;
    const char* why;
  };
  // The parts are joined as device_serial_suffix. In the row with bytes 0xFF and 0xFE the name
  // therefore has four underscores in a row: two separators around one underscore for each
  // replaced byte. In the ".." row the leading dot becomes an underscore and the second dot stays,
  // just as dots inside a serial stay.
  const Case cases[] = {
      {"Quillon-DkR400", "12345", "sys", "Quillon-DkR400_12345_sys", "unchanged"},
      {"Quillon-DkR500", "NaN", "i", "Quillon-DkR500_NaN_i", "unchanged"},
      {"Quillon-DkR410", "", "dev", "Quillon-DkR410__dev", "empty serial: two underscores"},
      {"Quillon-DkR410", "A.b_c-9", "dev", "Quillon-DkR410_A.b_c-9_dev", "kept characters"},
      {"Quillon-DkR410", "../../etc", "sys", "Quillon-DkR410_.._.._etc_sys", "no separator"},
      {"Quillon-DkR410", "a\\b:c d", "sys", "Quillon-DkR410_a_b_c_d_sys", "Windows separators"},
      {"Quillon-DkR410", "\xFF\xFE", "sys", "Quillon-DkR410____sys", "bytes above 127"},
      {"..", "x", "i", "_._x_i", "no leading dot"},
      {"", "x", "i", "_x_i", "empty device name"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiagnosisFileName(c.device, c.serial, c.suffix), c.name) << c.why;
  // Uncut, the joined text would have 306 characters: 300 from the device plus the six of
  // "_1_sys".
  EXPECT_EQ(DiagnosisFileName(std::string(300, 'a'), "1", "sys").size(), kFileNameMax)
      << "the program's 256-character buffer";
}

}  // namespace
}  // namespace diag::common
