// CImageProcessor: the geometric correction of the two newest models' bent optics, and the
// image steps those models switch on around it (enhancement, radial gain).
//
// It holds one ProcessingProfile, chosen by name ("trefflite", "oxel2") or given whole, turns
// the profile's calibration grid into two remap tables once per profile, and warps raw frames
// through them with a 5 x 5 Lanczos-3 sample. The tables change only when a profile is applied
// and only when the new tables were built completely: a failed application leaves the previous
// profile and tables in use. Tables are built once per process for each profile and
// calibration in use (RemapTableCache) and shared.
//
// One thread at a time (the owning model's capture path). The weight tables it reads are shared
// and immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "imaging/gray_image.h"
#include "imaging/processing_profile.h"
#include "imaging/remap_tables.h"

namespace sensor::imaging {

class CImageProcessor {
 public:
  // Output size reported while no tables exist.
  static constexpr int kDefaultOutputWidth = 260;
  static constexpr int kDefaultOutputHeight = 340;
  // Value of an output pixel whose source lies outside the raw frame.
  static constexpr uint8_t kOffFrameValue = 1;

  // Starts with the "trefflite" profile applied.
  CImageProcessor();
  CImageProcessor(const CImageProcessor&) = delete;
  CImageProcessor& operator=(const CImageProcessor&) = delete;

  // Calibration of the current profile; the tables follow only at RebuildRemapTables.
  void SetCalibrationLevelA(double value);          // scale_x
  void SetCalibrationLevelB(double value);          // scale_y
  void SetCalibrationLevels(int32_t a, int32_t b);  // scale_x, scale_y
  void SetCalibrationValueC(int32_t value);         // offset_x
  void SetCalibrationValueD(int32_t value);         // offset_y
  // Pipeline switches of the current profile, as the owning model decides them.
  void SetSwitches(bool shading, bool enhance, bool radial_gain, bool sharpen);
  // Added to every table entry when sampling (calibration of the type-6 model).
  void SetShift(int32_t shift_x, int32_t shift_y);

  // "trefflite" or "oxel2" exactly; any other name changes nothing and gives false.
  bool SelectProfile(std::string_view name);
  // Builds new tables from `profile` (its grids are copied); false, keeping the previous
  // profile and tables, when the profile cannot give tables or the heap refuses.
  bool ApplyProfile(const ProcessingProfile& profile);
  bool ResetProfile();
  bool RebuildRemapTables();

  // The table size; 260 x 340 when no tables exist.
  void GetOutputSize(int* width, int* height) const;
  const ProcessingProfile& profile() const { return profile_; }
  const RemapTables& tables() const { return tables_ != nullptr ? *tables_ : kNoTables; }

  // out := in corrected geometrically (the input is read upside down). `out` is allocated to the
  // table size when empty; with no tables, or an output of another size, nothing is written.
  void Remap(const GrayImage& in, GrayImage& out) const;
  // The same correction for callers with frames of their own: `rows` gives the source rows in
  // the order the tables address them (Remap passes them upside down), `out_rows` the table
  // size's output rows, and a source position off the frame gives `outside_value` (the
  // diagnosis compensation marks those pixels 2). Nothing is written when no tables exist.
  void RemapRows(const uint8_t* const* rows, int width, int height, uint8_t* const* out_rows,
                 uint8_t outside_value) const;
  // In place: the residue of the background (estimated from the first image that reaches this
  // call, and kept) is blended out, at even size, with the module's fusion.
  void Enhance(GrayImage& image);
  // In place: a gain growing with the distance from the optical centre.
  void ApplyRadialGain(GrayImage& image) const;

 private:
  // The correction over source rows given by `row_at(r)` (table order).
  template <typename RowAt>
  void RemapWith(const RowAt& row_at, int width, int height, uint8_t* const* out_rows,
                 uint8_t outside_value) const;

  ProcessingProfile profile_{};
  std::vector<float> grid_x_, grid_y_;  // the profile's grids, owned
  static inline const RemapTables kNoTables{};
  // Immutable and possibly shared with other processors (see RemapTableCache).
  std::shared_ptr<const RemapTables> tables_;
  GrayImage background_;
  int32_t shift_x_ = 0;
  int32_t shift_y_ = 0;
};

}  // namespace sensor::imaging
