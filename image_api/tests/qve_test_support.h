// Test helper: an extractor handle made for one test and deleted at its end,
// with short forms of the getters the tests read back.
#pragma once

#include <gtest/gtest.h>

#include "image_api/qve_api.h"

namespace image_api::testing {

class Extractor {
 public:
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;
  Extractor() { EXPECT_EQ(QVE_Create(&handle_), kQveOk); }
  ~Extractor() { QVE_Delete(handle_); }
  void* get() const { return handle_; }

  int Get(int id) const {
    int value = -12345;
    EXPECT_EQ(QVE_GetParameter(handle_, id, &value, sizeof value), kQveOk) << id;
    return value;
  }
  int Set(int id, int value) { return QVE_SetParameter(handle_, id, &value); }
  int Mode() const {
    int mode = 0;
    EXPECT_EQ(QVE_GetMode(handle_, &mode), kQveOk);
    return mode;
  }
  int Type() const {
    int type = 0;
    EXPECT_EQ(QVE_GetTemplateType(handle_, &type), kQveOk);
    return type;
  }

 private:
  void* handle_ = nullptr;
};

}  // namespace image_api::testing
