/*
 * Builds and opens the sealed form of diagnosis files. Sealing lays marker, payload and padding
 * into one buffer and enciphers it in place; opening deciphers into a new buffer, recognises the
 * kind by its first bytes and strips the marker. Both directions get their cipher context from one
 * helper, so they work with the same setup.
 */
#include "diag/common/report/diagnosis_envelope.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "diag/common/rijndael.h"

namespace diag::report {
namespace {

// Part of the file format: with other values, files already written would no longer be recognised.
constexpr KindMarker kSystemInfoMarker{0x42, 0xB7, 0x07};
constexpr KindMarker kDeviceInfoMarker{0x4D, 0xC4, 0x17};
constexpr KindMarker kImageMarker{0x0E, 0x28, 0x6B};

// Rounds up to whole blocks: 33 gives 64, while 32 stays 32.
size_t PaddedLength(size_t length) {
  return (length + kEnvelopeBlockSize - 1) / kEnvelopeBlockSize * kEnvelopeBlockSize;
}

// The context is about 3 KiB of tables: kept off the caller's stack.
std::unique_ptr<Rijndael::Context> DiagnosisContext() {
  auto ctx = std::make_unique<Rijndael::Context>();
  Rijndael::MakeDiagnosisContext(ctx.get());
  return ctx;
}

}  // namespace

KindMarker MarkerOf(DiagnosisFileKind kind) {
  switch (kind) {
    case DiagnosisFileKind::kSystemInfo:
      return kSystemInfoMarker;
    case DiagnosisFileKind::kDeviceInfo:
      return kDeviceInfoMarker;
    case DiagnosisFileKind::kImage:
      break;
  }
  // A kind added without a case of its own would end up here and get the image marker.
  return kImageMarker;
}

std::optional<DiagnosisFileKind> KindFromMarker(std::span<const uint8_t> content) {
  if (content.size() < kMarkerSize) return std::nullopt;
  // A new kind has to join this list too, or its files could be sealed but not recognised.
  for (DiagnosisFileKind kind : {DiagnosisFileKind::kSystemInfo, DiagnosisFileKind::kDeviceInfo,
                                 DiagnosisFileKind::kImage}) {
    const KindMarker marker = MarkerOf(kind);
    if (std::equal(marker.begin(), marker.end(), content.begin())) return kind;
  }
  return std::nullopt;
}

std::vector<uint8_t> PlainContent(DiagnosisFileKind kind, std::span<const uint8_t> payload) {
  // Even an empty payload makes one 32-byte block, so an empty result of SealEnvelope always means
  // failure.
  std::vector<uint8_t> content(PaddedLength(kMarkerSize + payload.size()), 0);
  const KindMarker marker = MarkerOf(kind);
  std::copy(marker.begin(), marker.end(), content.begin());
  std::copy(payload.begin(), payload.end(), content.begin() + kMarkerSize);
  return content;
}

std::vector<uint8_t> SealEnvelope(DiagnosisFileKind kind, std::span<const uint8_t> payload) {
  // Keeps room for the marker and the rounding, so the padded size still fits the int cast below.
  if (payload.size() > static_cast<size_t>(INT_MAX) - kEnvelopeBlockSize - kMarkerSize) return {};
  std::vector<uint8_t> content = PlainContent(kind, payload);
  auto ctx = DiagnosisContext();
  const int padded = Rijndael::Encrypt(ctx.get(), content.data(), content.data(),
                                       static_cast<int>(content.size()));
  // The content is whole blocks already, so its length must not change; a negative result becomes
  // a huge size_t and is refused as well.
  if (static_cast<size_t>(padded) != content.size()) return {};
  return content;
}

std::vector<uint8_t> DecipherContent(std::span<const uint8_t> file) {
  if (file.empty() || file.size() > static_cast<size_t>(INT_MAX) - kEnvelopeBlockSize) return {};
  std::vector<uint8_t> plain(PaddedLength(file.size()), 0);
  auto ctx = DiagnosisContext();
  Rijndael::Decrypt(ctx.get(), file.data(), plain.data(), static_cast<int>(file.size()));
  return plain;
}

std::optional<OpenedEnvelope> OpenEnvelope(std::span<const uint8_t> file) {
  if (file.size() < kEnvelopeBlockSize) return std::nullopt;
  std::vector<uint8_t> plain = DecipherContent(file);
  // Input too long for DecipherContent comes back empty, and an empty buffer has no marker, so
  // that case ends here too.
  const std::optional<DiagnosisFileKind> kind = KindFromMarker(plain);
  if (!kind) return std::nullopt;
  plain.erase(plain.begin(), plain.begin() + kMarkerSize);
  return OpenedEnvelope{*kind, std::move(plain)};
}

}  // namespace diag::report
