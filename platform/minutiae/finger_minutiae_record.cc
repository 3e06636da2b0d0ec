/*
 * Routes reading, checking and encoding of a record to the codec of its format. Read decodes into
 * a scratch record and takes it over only on success. EncodedSize and Write both go through
 * Encode, so the three agree on which records can be encoded.
 */
#include "platform/minutiae/finger_minutiae_record.h"

#include <algorithm>

#include "platform/minutiae/internal/record_codecs.h"
#include "platform/minutiae/internal/record_validator.h"

namespace platform::minutiae {

namespace {
constexpr size_t kMaxViews = 255;
}  // namespace

FingerMinutiaeRecord::FingerMinutiaeRecord(RecordFormat format) : format_(format) {
  // Card data has no header to carry a resolution, so it comes from the format. Read resets
  // through this constructor, so a failed card read still leaves these values set.
  if (IsCardFormat(format)) {
    header_.x_resolution = header_.y_resolution = static_cast<uint16_t>(CardUnitsPerCm(format));
  }
}

RecordResult FingerMinutiaeRecord::AddView(FingerView view) {
  size_t limit = IsCardFormat(format_) ? 1 : kMaxViews;
  // A second view on a card format, or a 256th on the others, is refused and the existing views
  // stay as they were.
  if (views_.size() >= limit) return RecordResult::kBadViewCount;
  views_.push_back(std::move(view));
  return RecordResult::kOk;
}

RecordResult FingerMinutiaeRecord::Read(std::span<const uint8_t> bytes) {
  // Resetting before decoding makes every failure below leave an empty record that keeps its
  // format; declared_length_ returns to 0 as well.
  FingerMinutiaeRecord empty(format_);
  *this = std::move(empty);
  internal::DecodedRecord decoded;
  // Stays the result when format_ holds a value that matches no case, such as one cast from an
  // out-of-range integer.
  RecordResult result = RecordResult::kUnknownFormat;
  switch (format_) {
    case RecordFormat::kAnsi378:
    case RecordFormat::kIso19794:
      result = internal::DecodeStandardRecord(format_, bytes, decoded);
      break;
    case RecordFormat::kIsoNormalCard:
    case RecordFormat::kIsoCompactCard:
      result = internal::DecodeCardRecord(format_, bytes, decoded);
      break;
    case RecordFormat::kAnsi030:
      result = internal::DecodeAnsi030Record(bytes, decoded);
      break;
  }
  if (result != RecordResult::kOk) return result;
  header_ = decoded.header;
  views_ = std::move(decoded.views);
  declared_length_ = decoded.declared;
  return RecordResult::kOk;
}

RecordResult FingerMinutiaeRecord::Validate() const {
  return internal::ValidateRecord(format_, header_, views_);
}

RecordResult FingerMinutiaeRecord::Encode(std::vector<uint8_t>& out) const {
  ByteWriter w;
  RecordResult result = RecordResult::kUnknownFormat;
  switch (format_) {
    case RecordFormat::kAnsi378:
    case RecordFormat::kIso19794:
      result = internal::EncodeStandardRecord(format_, header_, views_, w);
      break;
    case RecordFormat::kIsoNormalCard:
    case RecordFormat::kIsoCompactCard:
      result = internal::EncodeCardRecord(format_, views_, w);
      break;
    case RecordFormat::kAnsi030:
      result = internal::EncodeAnsi030Record(header_, views_, w);
      break;
  }
  // On refusal the partly built bytes are dropped and out keeps its old contents.
  if (result == RecordResult::kOk) out = std::move(w.bytes());
  return result;
}

size_t FingerMinutiaeRecord::EncodedSize() const {
  std::vector<uint8_t> bytes;
  // Runs a full encode just to measure, so calling this before Write does the work twice.
  return Encode(bytes) == RecordResult::kOk ? bytes.size() : 0;
}

RecordResult FingerMinutiaeRecord::Write(std::span<uint8_t> out, size_t& written) const {
  std::vector<uint8_t> bytes;
  if (RecordResult r = Encode(bytes); r != RecordResult::kOk) return r;
  // Tested before copying: a 100-byte record offered 99 bytes leaves both the buffer and written
  // untouched.
  if (bytes.size() > out.size()) return RecordResult::kBufferTooSmall;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  written = bytes.size();
  return RecordResult::kOk;
}

std::unique_ptr<FingerMinutiaeRecord> CreateRecord(int standard_code) {
  std::optional<RecordFormat> format = FormatFromCode(standard_code);
  if (!format) return nullptr;
  return std::make_unique<FingerMinutiaeRecord>(*format);
}

}  // namespace platform::minutiae
