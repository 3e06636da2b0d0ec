/*
 * Turns a captured image into a compact template and has the matcher compare it with a finger's
 * template. Judge runs Template on the image first, then passes both templates to the matcher,
 * which the constructor creates and the destructor deletes. Extraction reuses the settings,
 * minutia set and info held by the object, so calls share that state.
 */
#include "scanner_api/conformance/print_judge.h"

#include <cstdio>

#include "engine/match/qvm_api.h"
#include "scanner_api/presets/extraction_presets.h"
#include "scanner_api/templates/template_extraction.h"

namespace scanner_api::conformance {
namespace {

// Room for any compact template the extraction writes.
constexpr int kTemplateCapacity = 1024;

}  // namespace

PrintJudge::PrintJudge(int kind) : kind_(kind) {
  ApplyExtractionDefaults(kind_, &settings_);
  engine::CreateMinutiaSet(&set_, &info_);
  // The matcher keeps its defaults: the security level an application gets.
  (void)QVM_Create(&matcher_);
}

PrintJudge::~PrintJudge() {
  if (matcher_ != nullptr) (void)QVM_Delete(matcher_);
}

std::optional<std::vector<uint8_t>> PrintJudge::Template(const HandedOutImage& image) {
  // The extraction gets a bare pointer and the dimensions, so the length is checked here: 300 x
  // 400 needs exactly 120000 pixels. Widening before multiplying keeps the product out of int
  // overflow.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    return std::nullopt;
  std::vector<uint8_t> out(kTemplateCapacity);
  int size = 0, quality = 0;
  const ExtractionSource source{kind_, image.pixels.data(), image.width, image.height, 500};
  const int result =
      ExtractTemplate(source, ExtractionOptions{}, &settings_, {set_.get(), info_.get()},
                      static_cast<int>(out.size()), out.data(), &size, &quality, nullptr);
  // A core-position hint comes with the template written all the same.
  const bool written = result == 0 || (result <= -351 && result >= -359);
  // A result of -355 with size 400 yields a 400-byte template; a result of 0 with size 0 yields
  // none.
  if (!written || size <= 0) return std::nullopt;
  out.resize(static_cast<size_t>(size));
  return out;
}

PrintVerdict PrintJudge::Judge(const HandedOutImage& image, const std::vector<uint8_t>& finger) {
  PrintVerdict verdict;
  const std::optional<std::vector<uint8_t>> probe = Template(image);
  if (!probe || matcher_ == nullptr) return verdict;
  verdict.extracted = true;
  int verified = 0;
  // If the matcher call fails, verified stays false although extracted is already true.
  if (QVM_VerifyEx(matcher_, probe->data(), static_cast<int>(probe->size()), finger.data(),
                   static_cast<int>(finger.size()), &verdict.score, &verified) == QVM_OK)
    verdict.verified = verified == 1;
  return verdict;
}

std::string Describe(const PrintVerdict& verdict) {
  if (!verdict.extracted) return "no template";
  char text[64];
  std::snprintf(text, sizeof(text), "score %.4f (%s)", static_cast<double>(verdict.score),
                verdict.verified ? "verified" : "not verified");
  return text;
}

}  // namespace scanner_api::conformance
