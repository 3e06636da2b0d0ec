/*
 * Turns a capture mode into a sensor rectangle with its parameter, exposure and packet command.
 * ComputeCaptureWindow rejects modes that have no window, lets the model's rule build the
 * rectangle from page values or table constants, and then adds ROI and subsampling. The D, F and
 * G10 rules start from the 10's windows or fall back to them, so a change in TenWindow reaches all
 * four models. CaptureWindowPacket lays the finished window out for sending.
 */
#include "diag/tarnholt/capture_window.h"

#include "diag/common/result_codes.h"

namespace diag::tarnholt {
namespace {

// Plain int, so that sums of offsets and sizes are formed in full before Window narrows them to 16
// bits.
struct Rect {
  int x, y, w, h;
};

// The page and record values the windows are computed from, gathered once.
class WindowInputs {
 public:
  // The block is kept by reference, so these inputs must not outlive the call that gathers them.
  WindowInputs(WindowRules rules, ConstantTable table, const DeviceInfoBlock& block)
      : rules_(rules), table_(table), block_(block) {}

  // Constants 2 and 3 are the origin and 0 and 1 the size of the whole-sensor window; page
  // coordinates count from that origin.
  int C(int index) const { return ConstantOf(table_, index); }
  // Without valid geometry, the preview, still and roll windows come from table constants instead
  // of page values.
  bool Geometry() const { return block_.geometry_state == kGeometryValid; }
  int X() const { return PageU16(block_.current, nvm::kCapAreaSptX); }
  int Y() const { return PageU16(block_.current, nvm::kCapAreaSptY); }
  int W() const { return PageU16(block_.current, nvm::kCapAreaImgW); }
  int H() const { return PageU16(block_.current, nvm::kCapAreaImgH); }
  int ERoll() const { return PageU16(block_.current, nvm::kCamCtlRollExposure); }
  int EPre() const { return PageU16(block_.current, nvm::kCamCtlFPreExposure); }
  int ESti() const { return PageU16(block_.current, nvm::kCamCtlFStiExposure); }
  const CaptureRecord& Roll() const { return block_.roll; }
  const DeviceInfoBlock& Block() const { return block_; }
  WindowRules Rules() const { return rules_; }

  // An image row as a sensor row: the image is upside down on the sensor.
  int Flip(int v, int s) const { return C(1) + C(3) - v - s; }

  // The F's old firmware and the G10's firmware other than (0, 9) see the
  // sensor mirrored.
  bool FOldFirmware() const {
    const uint8_t major = PageU8(block_.current, nvm::kDeviceVerMajor);
    const uint8_t minor = PageU8(block_.current, nvm::kDeviceVerMinor);
    // 0.8 is old firmware; 0.9 and 1.0 are not.
    return major == 0 && minor < 9;
  }
  bool G10Upright() const {
    return PageU8(block_.current, nvm::kDeviceVerMajor) == 0 &&
           PageU8(block_.current, nvm::kDeviceVerMinor) == 9;
  }

  // The F's own row of a record or of the capture area.
  int FOwnY(int y, int h) const { return FOldFirmware() ? Flip(y, h) : C(3) + y; }

  Rect StandardArea() const {
    // Constants 4 to 7 already are sensor coordinates, so they are neither offset nor flipped.
    if (!Geometry()) return {C(4), C(5), C(6), C(7)};
    const bool mirrored = (rules_ == WindowRules::kF && FOldFirmware()) ||
                          (rules_ == WindowRules::kG10 && !G10Upright());
    // The 10 and the D flip rows only, and a mirrored F or G10 flips rows and columns. A newer F
    // and a G10 at 0.9 only add the sensor origin.
    if (rules_ == WindowRules::k10 || rules_ == WindowRules::kD || mirrored) {
      // Mirroring measures X from the far edge. With constant 0 at 1600, constant 2 at 8, X 100
      // and W 1200, x0 is 308, and the window ends at 1508, 100 columns short of 1608.
      const int x0 = mirrored ? C(2) + C(0) - X() - W() : C(2) + X();
      // Flip does the same for rows. If constants 1 and 3 add up to 1010, Y 100 and H 200 give row
      // 710, and the window ends 100 rows before 1010.
      return {x0, Flip(Y(), H()), W(), H()};
    }
    return {C(2) + X(), C(3) + Y(), W(), H()};
  }

 private:
  WindowRules rules_;
  ConstantTable table_;
  const DeviceInfoBlock& block_;
};

CaptureWindow Window(Rect r, int parameter, int exposure, int command) {
  CaptureWindow window;
  window.area.x = static_cast<int16_t>(r.x);
  window.area.y = static_cast<int16_t>(r.y);
  window.area.width = static_cast<int16_t>(r.w);
  window.area.height = static_cast<int16_t>(r.h);
  window.area.capture_parameter = static_cast<int16_t>(parameter);
  // The exposure comes from an unsigned 16-bit word and can exceed the int16_t range, hence its
  // wider field. ROI and subsample keep their defaults here until ComputeCaptureWindow sets them.
  window.area.exposure = exposure;
  window.area.preview_flags = command == kWindowPreview ? kPreviewFlags : 0;
  window.command = command;
  return window;
}

// Null means the sub-mode has no record of its own, and FWindow then uses the whole capture area.
const CaptureRecord* FPreviewRecord(const DeviceInfoBlock& block, int sub_mode) {
  switch (sub_mode) {
    case 1:
      return &block.one_finger;
    case 2:
      return &block.two_fingers;
    case 3:
    case 4:
    case 5:
    case 9:
      return &block.four_fingers;
    default:
      return nullptr;
  }
}

// The 10's windows, which the other models vary.
CaptureWindow TenWindow(const WindowInputs& in, int mode) {
  const CaptureRecord& roll = in.Roll();
  const bool geometry = in.Geometry();
  switch (mode) {
    case kModePreview:
      if (!geometry)
        return Window({in.C(10), in.C(11), in.C(12), in.C(13)}, in.C(14), in.C(15), kWindowPreview);
      return Window({in.C(2) + in.X(), in.Flip(in.Y(), in.H()), in.W(), in.H()}, in.C(14),
                    in.EPre(), kWindowPreview);
    case kModeStill:
      if (!geometry)
        return Window({in.C(4), in.C(5), in.C(6), in.C(7)}, in.C(8), in.C(9), kWindowStill);
      return Window({in.C(2) + in.X(), in.Flip(in.Y(), in.H()), in.W(), in.H()}, in.C(8), in.ESti(),
                    kWindowStill);
    case kModeRoll:
    case kModeRollEx: {
      // The 50 extra rows go on the height only, after the flip has used the recorded height. The
      // first sensor row stays put: rows 700 to 1000 become 700 to 1050.
      const int extra = mode == kModeRollEx ? 50 : 0;
      if (!geometry)
        return Window({in.C(16), in.C(17), in.C(18), in.C(19) + extra}, in.C(20), in.C(21),
                      kWindowRoll);
      return Window({in.C(2) + roll.captureX, in.Flip(roll.captureY, roll.captureHeight),
                     roll.captureWidth, roll.captureHeight + extra},
                    in.C(20), in.ERoll(), kWindowRoll);
    }
    // The whole-sensor modes take no notice of the geometry state, and their exposure always comes
    // from the page.
    case kModeAset:
      return Window({in.C(2), in.C(3), in.C(0), in.C(1)}, in.C(8), in.ESti(), kWindowStill);
    default:  // kModeAsetPrev
      return Window({in.C(2), in.C(3), in.C(0), in.C(1)}, in.C(8), in.EPre(), kWindowPreview);
  }
}

CaptureWindow DWindow(const WindowInputs& in, int mode) {
  // Only the first row changes below; column, width and height remain those of the 10's roll.
  CaptureWindow window = TenWindow(in, mode);
  // The D's roll ends at the capture area's own edge.
  if (in.Geometry() && (mode == kModeRoll || mode == kModeRollEx)) {
    // If constants 1 and 3 add up to 1010, an area with Y 100 and H 600 starts the roll at row
    // 310, whatever row the roll record gives.
    window.area.y = static_cast<int16_t>(in.Flip(in.Y(), in.H()));
  }
  return window;
}

CaptureWindow FWindow(const WindowInputs& in, int mode, int sub_mode) {
  // Without geometry the sub-mode has no effect, and the table's preview window serves them all.
  if (!in.Geometry()) return TenWindow(in, mode);
  const CaptureRecord& roll = in.Roll();
  switch (mode) {
    case kModePreview:
      // A finger record brings its own preview exposure as well as its rectangle; the fallback
      // below uses the page's exposure.
      if (const CaptureRecord* record = FPreviewRecord(in.Block(), sub_mode)) {
        return Window(
            {in.C(2) + record->captureX, in.FOwnY(record->captureY, record->captureHeight),
             record->captureWidth, record->captureHeight},
            in.C(14), record->previewExposure, kWindowPreview);
      }
      return Window({in.C(2) + in.X(), in.FOwnY(in.Y(), in.H()), in.W(), in.H()}, in.C(14),
                    in.EPre(), kWindowPreview);
    case kModeStill:
      return Window({in.C(2) + in.X(), in.FOwnY(in.Y(), in.H()), in.W(), in.H()}, in.C(8),
                    in.ESti(), kWindowStill);
    case kModeRoll:
      return Window({in.C(2) + roll.captureX, in.FOwnY(roll.captureY, roll.captureHeight),
                     roll.captureWidth, roll.captureHeight},
                    in.C(20), in.ERoll(), kWindowRoll);
    case kModeRollEx:
      // The first row comes from the capture area, while column, width and height come from the
      // roll record.
      return Window({in.C(2) + roll.captureX, in.Flip(in.Y(), in.H()), roll.captureWidth,
                     roll.captureHeight + 50},
                    in.C(20), in.ERoll(), kWindowRoll);
    // Only the two whole-sensor modes get here, as ComputeCaptureWindow has turned the others
    // away.
    default:
      return TenWindow(in, mode);
  }
}

CaptureWindow G10Window(const WindowInputs& in, int mode) {
  const bool geometry = in.Geometry();
  switch (mode) {
    case kModePreview:
    case kModeStill: {
      // StandardArea covers missing geometry and mirroring, so only the exposure needs a choice
      // here. The window equals the standard area, which makes its ROI start at 0, 0.
      const Rect area = in.StandardArea();
      if (mode == kModePreview)
        return Window(area, in.C(14), geometry ? in.EPre() : in.C(15), kWindowPreview);
      return Window(area, in.C(8), geometry ? in.ESti() : in.C(9), kWindowStill);
    }
    case kModeRoll: {
      CaptureWindow window = TenWindow(in, mode);
      // As on the D, the roll starts at the capture area's edge, but here ROLL_EX keeps the 10's
      // row.
      if (geometry) window.area.y = static_cast<int16_t>(in.Flip(in.Y(), in.H()));
      return window;
    }
    default:  // ROLL_EX and the whole-sensor modes are the 10's
      return TenWindow(in, mode);
  }
}

// Where the window lies in the standard area: from its far corner, except for
// the F outside its old orientation, whose image is not turned.
RoiRect Roi(const WindowInputs& in, const CaptureWindow& window) {
  const Rect standard = in.StandardArea();
  // A whole-sensor window can begin before the standard area, so these offsets, and the ROI with
  // them, may be negative.
  const int dx = window.area.x - standard.x;
  const int dy = window.area.y - standard.y;
  const int w = window.area.width;
  const int h = window.area.height;
  // Without geometry the F counts from the origin whatever its firmware, because its constants are
  // used unflipped.
  const bool from_origin = in.Rules() == WindowRules::kF && !(in.Geometry() && in.FOldFirmware());
  if (from_origin) return {double(dx), double(dy), double(w), double(h)};
  // With a standard area 1000 wide and a window 400 wide starting 200 columns in, the ROI x is
  // 400; counted from the origin it would be 200.
  return {double(standard.w - w - dx), double(standard.h - h - dy), double(w), double(h)};
}

}  // namespace

CaptureWindowResult ComputeCaptureWindow(WindowRules rules, ConstantTable table,
                                         const DeviceInfoBlock& block, int mode, int sub_mode) {
  // This mode lies inside the range tested next, so it has to be caught first to get its own
  // result code.
  if (mode == kModeAsetPrevRoi) return {kISErrNotSupported, {}};
  if (mode < kModePreview || mode > kModeRollEx || mode == kModePreviewEx)
    return {kISErrNullArgument, {}};
  const WindowInputs in(rules, table, block);
  CaptureWindow window;
  switch (rules) {
    case WindowRules::k10:
      window = TenWindow(in, mode);
      break;
    case WindowRules::kD:
      window = DWindow(in, mode);
      break;
    case WindowRules::kF:
      window = FWindow(in, mode, sub_mode);
      break;
    case WindowRules::kG10:
      window = G10Window(in, mode);
      break;
  }
  // Must follow the switch, since the D and G10 rules move the window's row after TenWindow has
  // set it.
  window.roi = Roi(in, window);
  // Goes by command rather than mode, so kModeAsetPrev is subsampled like an ordinary preview.
  window.subsample = window.command == kWindowPreview ? 2 : 1;
  return {kISOk, window};
}

std::array<uint32_t, 8> CaptureWindowPacket(const CaptureWindow& window) {
  const CaptureArea& a = window.area;
  auto word = [](int32_t v) { return static_cast<uint32_t>(v); };
  // The packet carries y before x. Negative fields keep their sign across all 32 bits: -2 is sent
  // as 0xFFFFFFFE.
  return {word(window.command),
          word(a.y),
          word(a.x),
          word(a.width),
          word(a.height),
          word(a.capture_parameter),
          word(a.exposure),
          word(a.preview_flags)};
}

}  // namespace diag::tarnholt
