// ShowsAPrint: whether an image shows anybody's print at all. The hand-out
// memory keeps what a model took as a finger from the next person whatever
// it shows; a frame nobody took as a finger (an empty sensor's preview, what
// an unfinished stream leaves in the buffer) is remembered and withheld only
// when it shows a print. An empty sensor's frame is nobody's print and may
// repeat byte for byte as often as it likes (a sensor that settles on white,
// or on a few levels just below it, as type 3's does).
//
// The test looks at ridges against the image's own noise, not at gray
// levels, so that a faint, low-contrast or dry print counts as much as a
// dark one: the image is cut into 16 x 16 blocks (the outer ring left out:
// a sensor's edge steps sharply), and in each
//   - the ridge band is each 2 x 2 mean less the mean around it (about one
//     ridge period): ridges pass, a sensor's slow shading does not, and
//     white noise is halved;
//   - the noise is read from the median response of a kernel of second
//     differences, which a ridge's slow curve hardly moves;
// and a block shows ridges when its band's root mean square is at least
// kRidgeOverNoise times the noise left in it and at least kLeastRidgeLevel
// gray levels (a sensor flat to a level or two, whose noise rounds away). A
// print shows ridges in at least one block of kPrintBlockShare. A sensor's
// noise alone, at whatever strength, leaves the band at about a third of
// the bar; bench/virtual_prints (virtual_print_captures --print-test) gives
// the margins on the public sets, faint, low in contrast and dry, and on
// every virtual scanner's empty sensor.
//
//   if (ShowsAPrint(image, width, height)) ...;  // the memory's business
#pragma once

#include <cstdint>
#include <span>

namespace sensor {

// The block side; a block's ridge band must stand kRidgeOverNoise times
// above the noise left in it and reach kLeastRidgeLevel gray levels (root
// mean square); one block in kPrintBlockShare with ridges makes a print.
inline constexpr int kPrintBlockSide = 16;
inline constexpr double kRidgeOverNoise = 3.0;
inline constexpr double kLeastRidgeLevel = 1.0;
inline constexpr int kPrintBlockShare = 12;

struct PrintContent {
  int blocks = 0;        // whole blocks of the image inside its outer ring
  int ridge_blocks = 0;  // of them, blocks whose ridges stand above the noise
};

// The blocks of `image` (width x height bytes, rows top to bottom); none
// when the sizes do not describe it.
PrintContent MeasurePrintContent(std::span<const uint8_t> image, int width, int height);

// Whether `image` shows a print: false for an empty sensor's frame and for
// an image whose sizes do not describe it.
bool ShowsAPrint(std::span<const uint8_t> image, int width, int height);

}  // namespace sensor
