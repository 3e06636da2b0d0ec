// A finger-minutiae record of one of the five standard kinds: read from
// untrusted bytes, checked against the format's rules, built view by view and
// written back.
//
//   auto record = CreateRecord(2);            // ISO/IEC 19794-2 record
//   if (record && Succeeded(record->Read(bytes)) && Succeeded(record->Validate())) ...
//
//   FingerMinutiaeRecord out(RecordFormat::kAnsi378);
//   out.header().width = 512; ...
//   FingerView view; view.minutiae.push_back({...});
//   (void)out.AddView(std::move(view));
//   std::vector<uint8_t> bytes;
//   if (Succeeded(out.Encode(bytes))) ...
//
// Reading checks structure only (every length and count against the bytes
// present); `Validate` checks the values. Writing refuses values that do not
// fit their fields but does not validate, so a caller can produce any
// encodable record. The record owns all its data; destroying it frees it.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/minutiae/finger_view.h"
#include "platform/minutiae/record_format.h"
#include "platform/minutiae/record_result.h"

namespace platform::minutiae {

// Record-level fields. The card formats have no header: their width and
// height stay 0 and their resolutions give the card units per centimetre.
struct RecordHeader {
  uint32_t cbeff_product_id = 0;   // ANSI kinds: owner (high 16 bits) and type
  uint16_t capture_equipment = 0;  // compliance bits 15-12 and equipment ID
  uint16_t width = 0;              // " 20" records only ("030": per view)
  uint16_t height = 0;
  uint16_t x_resolution = 0;  // pixels per centimetre
  uint16_t y_resolution = 0;
  uint8_t reserved = 0;
  // "030" records come with two header layouts: 20 bytes (one 16-bit
  // equipment word) or 21 bytes (a certification-flag byte, then a 16-bit
  // device ID in `capture_equipment`).
  bool wide_030_header = false;
  uint8_t certification_flags = 0;
  bool operator==(const RecordHeader&) const = default;
};

class FingerMinutiaeRecord {
 public:
  explicit FingerMinutiaeRecord(RecordFormat format);

  RecordFormat format() const { return format_; }
  RecordHeader& header() { return header_; }
  const RecordHeader& header() const { return header_; }
  const std::vector<FingerView>& views() const { return views_; }
  std::vector<FingerView>& mutable_views() { return views_; }

  // The record length field as read; 0 for card data and built records.
  // It may differ from the structure's length (see `Read`).
  uint32_t declared_length() const { return declared_length_; }

  // Appends a view; the card formats hold exactly one, the others 255.
  RecordResult AddView(FingerView view);

  // Replaces the contents with the record in `bytes`. The structure is
  // authoritative: it must fit the bytes and end at their end, or end
  // exactly where the length field says (a record at the front of a larger
  // buffer). A length field that disagrees with a structure ending exactly
  // at the end of the bytes is kept in `declared_length` and not refused:
  // published example records carry such off-by-one lengths. On failure the
  // record is left empty.
  RecordResult Read(std::span<const uint8_t> bytes);

  // Checks every value against the format's rules; kOk when valid.
  RecordResult Validate() const;

  // Size of the encoded record, or 0 when it cannot be encoded.
  size_t EncodedSize() const;

  // Encodes the record into `out` (replacing its contents).
  RecordResult Encode(std::vector<uint8_t>& out) const;

  // Encodes into a caller's buffer; `written` is set on success only.
  RecordResult Write(std::span<uint8_t> out, size_t& written) const;

  bool operator==(const FingerMinutiaeRecord&) const = default;

 private:
  RecordFormat format_;
  RecordHeader header_;
  std::vector<FingerView> views_;
  uint32_t declared_length_ = 0;
};

// A new empty record of a standard code 1..5, or null for any other code.
std::unique_ptr<FingerMinutiaeRecord> CreateRecord(int standard_code);

}  // namespace platform::minutiae
