/*
 * Rebuilds a settings block from the page the device returned, without any exchange with the
 * device. CompleteSettingsPage copies the page, picks the gains, applies blank-page defaults and
 * derives the capture records, in that order, because later steps work on what earlier ones left.
 * CompleteG1Page does the shorter job for the G1's own page layout.
 */
#include "diag/tarnholt/page_completion.h"

#include <cstdio>

#include "diag/tarnholt/capture_records.h"

namespace diag::tarnholt {
namespace {

BlankPageRules BlankRulesOf(InitRules rules) {
  switch (rules) {
    case InitRules::kF:
      return BlankPageRules::kF;
    case InitRules::kG10:
      return BlankPageRules::kG10;
    default:
      // k10 and kD share one rule set.
      return BlankPageRules::k10D;
  }
}

std::array<uint16_t, 4> CurrentGains(const NvmPage& page) {
  return {PageU16(page, nvm::kCamCtlGainR), PageU16(page, nvm::kCamCtlGainG1),
          PageU16(page, nvm::kCamCtlGainG2), PageU16(page, nvm::kCamCtlGainB)};
}

}  // namespace

bool FSendsGains(const NvmPage& page) {
  // The minor number counts only while the major is 0: 0.8 gives false, 0.9 and 1.0 give true.
  return PageU8(page, nvm::kDeviceVerMajor) != 0 || PageU8(page, nvm::kDeviceVerMinor) >= 9;
}

PageCompletion CompleteSettingsPage(InitRules rules, ConstantTable table, DeviceInfoBlock& block) {
  // Copied by value because the reset on the next line wipes as_read too.
  const NvmPage as_read = block.as_read;
  block = DeviceInfoBlock{};
  block.as_read = as_read;
  block.current = as_read;
  block.backup = as_read;

  PageCompletion completion;
  // Read before the blank-page defaults go in, so these are the gains the page itself held.
  if (rules == InitRules::kF && FSendsGains(block.current))
    completion.gains_to_write = CurrentGains(block.current);
  if (rules == InitRules::kG10) {
    completion.gains_to_write = G10GainsToWrite(block);
    if (completion.gains_to_write) SetGains(block, *completion.gains_to_write);
  }
  completion.blank_page = ApplyBlankPageDefaults(block, BlankRulesOf(rules), table);
  if (rules == InitRules::kF) {
    DeriveAlignedRecords(block, table);
  } else {
    DeriveAreaRecords(block, table);
  }
  block.geometry_state = kGeometryValid;
  // Must come before the size is read below, so that the caller is told the grown area.
  if (rules == InitRules::kG10) GrowG10CaptureArea(block);
  completion.capture_width = PageU16(block.current, nvm::kCapAreaImgW);
  completion.capture_height = PageU16(block.current, nvm::kCapAreaImgH);
  return completion;
}

PageCompletion CompleteG1Page(G1DeviceInfoBlock& block) {
  const G1Page as_read = block.as_read;
  block = G1DeviceInfoBlock{};
  block.as_read = as_read;
  block.geometry_state = kGeometryValid;
  block.current = as_read;
  block.backup = as_read;
  PageCompletion completion;
  completion.capture_width = G1CaptureWidth(PageU16(as_read, g1page::kImageWidth));
  completion.capture_height = kG1CaptureHeight;
  // The derived size goes into both working copies, while as_read keeps what the device sent.
  for (G1Page* page : {&block.current, &block.backup}) {
    SetPageU16(*page, g1page::kImageWidth, static_cast<uint16_t>(completion.capture_width));
    SetPageU16(*page, g1page::kImageHeight, static_cast<uint16_t>(completion.capture_height));
  }
  return completion;
}

std::string RepairingDateText(const NvmPage& page) {
  char text[32];
  // Bytes 21, 3, 7 give "2021-03-07". The values are not range-checked, but even three bytes of
  // 255 fit the buffer.
  std::snprintf(text, sizeof text, "20%02d-%02d-%02d", PageU8(page, nvm::kDeviceRepairDate),
                PageU8(page, nvm::kDeviceRepairDate + 1), PageU8(page, nvm::kDeviceRepairDate + 2));
  return text;
}

}  // namespace diag::tarnholt
