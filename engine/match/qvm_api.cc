// Handle management, parameters, result texts, template rotation and abort
// of the matcher API. The matching calls are in qvm_match.cc.
#include "engine/match/qvm_api.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "engine/core/compact_template.h"
#include "engine/match/matcher_pool.h"
#include "engine/match/qvm_clock.h"
#include "engine/match/template_intake.h"

namespace engine {
namespace {

constexpr char kVersionText[] = "KX_SDK_v3.8.0_r2364(m)";
constexpr char kNoticeText[] = "(c) Velmora Corp. fingerprints.";
// Both sizes include the terminator. QVM_GetParameter copies exactly this many bytes into the
// caller's buffer, so a longer text would overrun callers that follow the sizes given in the
// header.
static_assert(sizeof(kVersionText) == 23);
static_assert(sizeof(kNoticeText) == 32);

struct ResultText {
  int code;
  const char* text;
};
// The longest entry, for QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, has 30 characters and a terminator,
// which is exactly QVM_ERROR_TEXT_SIZE. A longer text needs that constant raised too.
constexpr ResultText kResultTexts[] = {
    {QVM_OK, "OK"},
    {QVM_ERROR, "ERROR"},
    {QVM_ERR_NOT_SUPPORTED, "ERROR: Not supported"},
    {QVM_ERR_INVALID_PARAMETERS, "ERROR: Invalid parameters"},
    {QVM_ERR_DATA_CORRUPTED, "ERROR: Data corrupted"},
    {QVM_ERR_MATCH_TIMEOUT, "ERROR: Match timeout"},
    {QVM_ERR_MATCH_ABORTED, "ERROR: Match aborted"},
    {QVM_ERR_TEMPLATE_TYPE_NOT_MATCH, "ERROR: Template type not match"},
};

// Runs `body` on the live handle behind `key`; exceptions (allocation
// failure) never cross the C boundary.
template <typename Body>
int WithHandle(void* key, Body body) {
  try {
    // The local shared_ptr keeps the handle alive until body returns, even if another thread
    // deletes it meanwhile.
    const std::shared_ptr<MatcherHandle> handle = MatcherProcess::Instance().Find(key);
    if (!handle) return QVM_ERR_INVALID_PARAMETERS;
    return body(*handle);
  } catch (const std::exception&) {
    return QVM_ERROR;
  }
}

bool IsStandardRecord(const uint8_t* bytes, int size) {
  // Comparing four bytes includes the zero after "FMR"; the size test comes first so that a
  // shorter buffer is not read past its end.
  return size >= 4 && std::memcmp(bytes, "FMR", 4) == 0;
}

// Parses the template, turns the set and writes it back over the same buffer with its original key
// byte. A buffer that fails the check is left unchanged.
int RotateCompact(const ExtractorContext& handle_context, uint8_t* bytes, int size) {
  if (CheckCompactTemplate(bytes, size) != 1) return QVM_ERR_TEMPLATE_TYPE_NOT_MATCH;
  MinutiaSet set, turned;
  ExtractionInfo info;
  ParseCompactTemplate(&set, &info, bytes);
  RotateMinutiaSet180(&turned, set);
  // A minutia on the frame's first row or column turns onto the line just
  // past the frame; keep it on the frame's edge as the reader would.
  for (int i = 0; i < turned.count; ++i) {
    // With blockWidth 20 the last column is 16 * 20 - 1 = 319, so a minutia turned onto x = 320 is
    // moved to 319.
    turned.x[i] = static_cast<int16_t>(
        std::min(turned.x[i], static_cast<int16_t>(16 * turned.blockWidth - 1)));
    turned.y[i] = static_cast<int16_t>(
        std::min(turned.y[i], static_cast<int16_t>(16 * turned.blockHeight - 1)));
  }
  ExtractorContext context = handle_context;
  WriteCompactTemplate(&context, &turned, info.keyByte, bytes, size);
  return QVM_OK;
}

int RotateStandard(const ExtractorContext& context, uint8_t* bytes, int size) {
  const auto codec = MatcherProcess::Instance().Codec();
  if (!codec) return QVM_ERR_NOT_SUPPORTED;
  // Zeros in both bytes 8 and 9 select ISO. A record of 4 to 9 bytes cannot be told apart this way
  // and goes on as ANSI; ValidateKind then decides whether it is accepted.
  const int kind = size >= 10 && bytes[8] == 0 && bytes[9] == 0 ? kKindIso : kKindAnsi;
  if (!codec->ValidateKind(kind, bytes, size)) return QVM_ERR_TEMPLATE_TYPE_NOT_MATCH;
  ExtractorContext fresh = context;
  // The crop offsets are cleared in a copy, so the codec works without them and the handle's
  // context keeps its own.
  fresh.cropX = fresh.cropY = 0;
  return codec->RotateInPlace(kind, bytes, size, fresh) ? QVM_OK : QVM_ERR_TEMPLATE_TYPE_NOT_MATCH;
}

}  // namespace

int CreateMatcherWithClock(void** handle, platform::Clock& clock) {
  if (handle == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  *handle = nullptr;
  // The output is already null here, so a failed creation never leaves the caller with an old
  // pointer.
  try {
    *handle = MatcherProcess::Instance().Register(std::make_shared<MatcherHandle>(clock));
    return QVM_OK;
  } catch (const std::exception&) {
    return QVM_ERROR;
  }
}

}  // namespace engine

using engine::MatcherHandle;
using engine::MatcherProcess;

extern "C" {

int QVM_Create(void** handle) {
  return engine::CreateMatcherWithClock(handle, platform::SystemClock());
}

int QVM_Delete(void* handle) {
  return MatcherProcess::Instance().Unregister(handle) ? QVM_OK : QVM_ERR_INVALID_PARAMETERS;
}

// Matching calls run on a working copy's own config, so a change made here does not reach a copy
// that has already taken its settings.
int QVM_SetParameter(void* handle, int id, const int* value) {
  if (value == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  return engine::WithHandle(handle, [&](MatcherHandle& h) {
    std::lock_guard<std::mutex> lock(h.mutex);
    engine::MatcherConfig& c = h.config;
    switch (id) {
      case QVM_PARAM_FAST_MODE:
        c.fastMode = *value != 0;
        return QVM_OK;
      case QVM_PARAM_SECURITY_LEVEL:
        // Out-of-range levels are accepted and moved to the nearest limit: 0 becomes 1 and 9
        // becomes 7.
        c.securityLevel = std::clamp(*value, 1, 7);
        return QVM_OK;
      case QVM_PARAM_ISO_TEMPLATE:
        c.isoTemplate = *value != 0;
        // Keeps the two format settings in step. This replaces a type chosen through
        // QVM_SetTemplateType, so writing 0 selects the compact type even if ANSI was set before.
        c.templateType = c.isoTemplate ? engine::kTypeIso : engine::kTypeCompact;
        return QVM_OK;
      case QVM_PARAM_AUTO_ROTATE:
        c.autoRotate = *value != 0;
        return QVM_OK;
      default:
        // The version and notice ids also end here, as they can only be read.
        return QVM_ERROR;
    }
  });
}

// The id decides how much is written: the full text with its terminator for version and notice,
// one int for the others. The caller's buffer must fit the id it asks for.
int QVM_GetParameter(void* handle, int id, void* value) {
  if (value == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  return engine::WithHandle(handle, [&](MatcherHandle& h) {
    std::lock_guard<std::mutex> lock(h.mutex);
    const engine::MatcherConfig& c = h.config;
    int number = 0;
    switch (id) {
      case QVM_PARAM_VERSION:
        std::memcpy(value, engine::kVersionText, sizeof(engine::kVersionText));
        return QVM_OK;
      case QVM_PARAM_NOTICE:
        std::memcpy(value, engine::kNoticeText, sizeof(engine::kNoticeText));
        return QVM_OK;
      case QVM_PARAM_FAST_MODE:
        number = c.fastMode;
        break;
      case QVM_PARAM_SECURITY_LEVEL:
        number = c.securityLevel;
        break;
      case QVM_PARAM_ISO_TEMPLATE:
        number = c.isoTemplate ? 1 : 0;
        break;
      case QVM_PARAM_AUTO_ROTATE:
        number = c.autoRotate;
        break;
      default:
        return QVM_ERROR;
    }
    // A byte copy, since an untyped pointer promises no alignment for an int.
    std::memcpy(value, &number, sizeof(number));
    return QVM_OK;
  });
}

int QVM_SetTemplateType(void* handle, int type) {
  return engine::WithHandle(handle, [&](MatcherHandle& h) {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.config.templateType = type;
    // Only the ISO type sets this flag, so with an ANSI type QVM_PARAM_ISO_TEMPLATE reads as 0.
    h.config.isoTemplate = type == engine::kTypeIso;
    return QVM_OK;
  });
}

int QVM_GetTemplateType(void* handle, int* type) {
  if (type == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  return engine::WithHandle(handle, [&](MatcherHandle& h) {
    std::lock_guard<std::mutex> lock(h.mutex);
    *type = h.config.templateType;
    return QVM_OK;
  });
}

int QVM_GetErrorString(int code, char* text) {
  if (text == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  for (const engine::ResultText& entry : engine::kResultTexts) {
    if (entry.code == code) {
      std::strcpy(text, entry.text);
      return QVM_OK;
    }
  }
  // An unknown code still fills the buffer, and the QVM_ERROR returned tells the caller that the
  // text is only the fallback.
  std::strcpy(text, "Undefined status");
  return QVM_ERROR;
}

int QVM_RotateTemplate(void* handle, uint8_t* bytes, int size) {
  if (bytes == nullptr) return QVM_ERR_INVALID_PARAMETERS;
  return engine::WithHandle(handle, [&](MatcherHandle& h) {
    engine::ExtractorContext context;
    {
      // The lock covers only the copy of the context, so rotating does not hold up other calls on
      // the handle. The caller's bytes are not guarded by it and must not be used elsewhere during
      // the call.
      std::lock_guard<std::mutex> lock(h.mutex);
      context = h.config.extractorContext;
    }
    if (size <= 0) return QVM_ERR_TEMPLATE_TYPE_NOT_MATCH;
    if (engine::IsStandardRecord(bytes, size)) return engine::RotateStandard(context, bytes, size);
    return engine::RotateCompact(context, bytes, size);
  });
}

int QVM_AbortIdentify(void* handle) {
  return engine::WithHandle(handle, [](MatcherHandle& h) {
    // Works without the handle's mutex, so it need not wait for a call that holds it.
    // Identification passes look at the signal between candidates, so the one being scored is
    // finished first; verification does not look at it.
    h.abort()->Abort();
    return QVM_OK;
  });
}

}  // extern "C"
