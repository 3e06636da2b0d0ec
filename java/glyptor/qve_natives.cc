// JNI natives of com.velmora.Glyptor for the extraction API (QVE_): each one
// checks and copies its Java arguments, calls the QVE_ function of the same
// name and copies the results back when it returned 0.
#include <jni.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "com_velmora_Glyptor.h"
#include "image_api/qve_api.h"
#include "java/common/jni_marshal.h"

namespace kit_jni {
namespace {

// Room for every parameter value, texts included.
constexpr int kParameterArea = image_api::kQveParameterAreaSize;
// Sizes the fixed blocks in RunCipher and QVE_Extract and caps the capacity reported to the
// library, so a Java array longer than this gains nothing there.
constexpr int kTemplateBlock = image_api::kQveMaxTemplateSize;

// The width is widened before the multiplication, so 70000 x 70000 gives 4,900,000,000 instead of
// overflowing 32 bits. A zero or negative side gives 0, which keeps two negative sides from
// passing as a positive count.
int64_t PixelCount(jint width, jint height) {
  return width > 0 && height > 0 ? int64_t{width} * height : 0;
}

using LoadFile = int (*)(const char*, unsigned char*, int, int*, int*);
using LoadBuffer = int (*)(const unsigned char*, int, unsigned char*, int, int*, int*);
using Export = int (*)(void*, const unsigned char*, int, int, unsigned char*, int, int*);
using Cipher = int (*)(void*, const unsigned char*, int, unsigned char*, int*);

// Copies a loaded image and its size back into the caller's arrays.
jint DeliverImage(JNIEnv* env, jint result, const std::vector<uint8_t>& image, int width,
                  int height, jbyteArray image_out, jintArray width_out, jintArray height_out) {
  // On failure the caller's three arrays are left as they were, since width and height mean
  // nothing then.
  if (result != kOk) return result;
  // One byte per pixel without row padding: a 3 x 2 image copies 6 bytes.
  CopyOut(env, image_out, image.data(), width * height);
  SetInt(env, width_out, width);
  SetInt(env, height_out, height);
  return kOk;
}

// Common path of the BMP and WSQ file natives, which differ only in the load function they pass.
// All arguments are checked before the load, so a bad output array is reported without the file
// being read.
jint RunFileLoad(JNIEnv* env, LoadFile load, jstring file, jbyteArray image_out,
                 jintArray width_out, jintArray height_out) {
  const auto path = Utf(env, file);
  if (!path || LengthOf(env, image_out) < 0 || !AreOutputs(env, width_out, height_out)) {
    return kInvalidParameters;
  }
  // The extra byte keeps data() a real pointer when the Java array is empty. It is not offered to
  // the loader, whose capacity in the call below stays the Java array's own length.
  std::vector<uint8_t> image(static_cast<size_t>(LengthOf(env, image_out)) + 1);
  int width = 0, height = 0;
  const int result = load(path->c_str(), image.data(), LengthOf(env, image_out), &width, &height);
  return DeliverImage(env, result, image, width, height, image_out, width_out, height_out);
}

// Counterpart of RunFileLoad for an image already in memory. Here size says how many bytes of data
// belong to the image, so the Java array may serve as a larger reusable buffer only as far as
// CopyIn accepts it.
jint RunBufferLoad(JNIEnv* env, LoadBuffer load, jbyteArray data, jint size, jbyteArray image_out,
                   jintArray width_out, jintArray height_out) {
  const auto input = CopyIn(env, data, size);
  if (!input || LengthOf(env, image_out) < 0 || !AreOutputs(env, width_out, height_out)) {
    return kInvalidParameters;
  }
  std::vector<uint8_t> image(static_cast<size_t>(LengthOf(env, image_out)) + 1);
  int width = 0, height = 0;
  const int result =
      load(input->data(), size, image.data(), LengthOf(env, image_out), &width, &height);
  return DeliverImage(env, result, image, width, height, image_out, width_out, height_out);
}

// Common path of the four image format natives. The Java caller passes no input length, so it is
// derived from the dimensions: a 3 x 2 image asks CopyIn for 6 pixels.
jint RunExport(JNIEnv* env, Export run, jlong handle, jbyteArray image, jint width, jint height,
               jbyteArray output, jintArray size_out) {
  const auto pixels = CopyIn(env, image, PixelCount(width, height));
  if (!pixels || LengthOf(env, output) < 0 || !IsOutput(env, size_out)) {
    return kInvalidParameters;
  }
  const jsize capacity = LengthOf(env, output);
  // One byte more than the capacity, so an empty output array still yields a valid pointer; the
  // library is told only the real capacity.
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
  int length = 0;
  const int result =
      run(ToHandle(handle), pixels->data(), width, height, out.data(), capacity, &length);
  // A failed conversion returns before either output is written, so the caller must not read a
  // size after a non-zero result.
  if (result != kOk) return result;
  CopyOut(env, output, out.data(), length);
  SetInt(env, size_out, length);
  return kOk;
}

// Encryption and decryption have the same signature and share this path. The order of the checks
// decides the code returned: unusable outputs come first, then an oversized input gives kError
// even if its array is null, and only then is the input itself examined.
jint RunCipher(JNIEnv* env, Cipher run, jlong handle, jbyteArray input, jint size,
               jbyteArray output, jintArray size_out) {
  if (LengthOf(env, output) < 0 || !IsOutput(env, size_out)) return kInvalidParameters;
  // The native blocks hold one largest template; longer input cannot fit.
  if (size > kTemplateBlock) return kError;
  const auto in = CopyIn(env, input, size);
  if (!in) return kInvalidParameters;
  std::array<uint8_t, kTemplateBlock> out{};
  // Carries the capacity in and the written length out. With a 100-byte output array it starts at
  // 100; with an array longer than the block it starts at kTemplateBlock, so the library is never
  // offered more room than either side has.
  int length = std::min<int>(kTemplateBlock, LengthOf(env, output));
  const int result = run(ToHandle(handle), in->data(), size, out.data(), &length);
  if (result != kOk) return result;
  CopyOut(env, output, out.data(), length);
  SetInt(env, size_out, length);
  return kOk;
}

}  // namespace

// The natives are defined inside the namespace to see its helpers; C linkage
// makes them the global symbols the JVM looks up.
extern "C" {

// In JNI symbol names _1 stands for an underscore, so QVE_1Create is the Java method QVE_Create.
// Renaming the Java method or its class means renaming this symbol too, or the JVM fails to link
// it on first call.
JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1Create(JNIEnv* env, jobject,
                                                            jlongArray handle) {
  return Guarded([&] {
    // Checked before the library creates anything: a handle made with nowhere to store it could
    // never be deleted.
    if (!IsOutput(env, handle)) return kInvalidParameters;
    void* made = nullptr;
    const int result = QVE_Create(&made);
    // The pointer travels through Java as a long, and ToHandle turns it back in each later call.
    // The caller keeps it and ends its life with QVE_Delete.
    if (result == kOk) SetLong(env, handle, FromHandle(made));
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1Delete(JNIEnv*, jobject, jlong handle) {
  return Guarded([&] { return QVE_Delete(ToHandle(handle)); });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1SetMode(JNIEnv*, jobject, jlong handle,
                                                             jint mode) {
  // The mode is passed on unchecked; which values are valid is for QVE_SetMode to decide, and its
  // result reaches Java unchanged.
  return Guarded([&] { return QVE_SetMode(ToHandle(handle), mode); });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetMode(JNIEnv* env, jobject, jlong handle,
                                                             jintArray mode) {
  return Guarded([&] {
    if (!IsOutput(env, mode)) return kInvalidParameters;
    // The library writes to this local rather than to Java memory, so a failed call leaves the
    // caller's array alone.
    int value = 0;
    const int result = QVE_GetMode(ToHandle(handle), &value);
    if (result == kOk) SetInt(env, mode, value);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1SetParameter(JNIEnv* env, jobject,
                                                                  jlong handle, jint parameter,
                                                                  jintArray value) {
  return Guarded([&] {
    // The array is an input here, but the same check applies because GetInt needs an element to
    // read.
    if (!IsOutput(env, value)) return kInvalidParameters;
    // The int followed by a zero byte, as a text parameter would end.
    std::array<uint8_t, sizeof(jint) + 1> area{};
    const jint number = GetInt(env, value);
    // Copies the value in machine byte order. On a little-endian machine 500 becomes F4 01 00 00,
    // followed by the zero byte already in the area.
    std::memcpy(area.data(), &number, sizeof number);
    return QVE_SetParameter(ToHandle(handle), parameter, area.data());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetParameter(JNIEnv* env, jobject,
                                                                  jlong handle, jint parameter,
                                                                  jintArray value) {
  return Guarded([&] {
    if (!IsOutput(env, value)) return kInvalidParameters;
    // Sized for the longest value although only four bytes go back to Java, because the library
    // may write a whole text here. Zero filling gives shorter values defined bytes to the end.
    std::array<uint8_t, kParameterArea> area{};
    const int result = QVE_GetParameter(ToHandle(handle), parameter, area.data(), kParameterArea);
    if (result != kOk) return result;
    jint first_bytes = 0;  // machine byte order, so texts arrive as their first four bytes
    // On a little-endian machine a text starting with "ABCD" arrives as 0x44434241. memcpy is used
    // because the byte area need not be aligned for a jint.
    std::memcpy(&first_bytes, area.data(), sizeof first_bytes);
    SetInt(env, value, first_bytes);
    return kOk;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1SetTemplateType(JNIEnv*, jobject, jlong handle,
                                                                     jint type) {
  return Guarded([&] { return QVE_SetTemplateType(ToHandle(handle), type); });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetTemplateType(JNIEnv* env, jobject,
                                                                     jlong handle, jintArray type) {
  return Guarded([&] {
    if (!IsOutput(env, type)) return kInvalidParameters;
    int value = 0;
    const int result = QVE_GetTemplateType(ToHandle(handle), &value);
    if (result == kOk) SetInt(env, type, value);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetErrorString(JNIEnv* env, jobject, jint code,
                                                                    jbyteArray text) {
  // Needs no handle, so a result from a failed QVE_Create can be turned into text as well.
  return Guarded([&] {
    if (text == nullptr) return kInvalidParameters;
    std::array<char, image_api::kQveErrorTextSize> buffer{};
    const int result = QVE_GetErrorString(code, buffer.data(), buffer.size());
    if (result != kOk) return result;
    // The copy has a result of its own, which becomes the native's result: a successful lookup can
    // still end in an error here.
    return CopyTextOut(env, text, buffer.data());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetFeatureNumber(JNIEnv* env, jobject,
                                                                      jlong handle,
                                                                      jbyteArray template_bytes,
                                                                      jint size, jintArray number) {
  return Guarded([&] {
    // The template is copied first, so the library works on native memory and a concurrent change
    // to the Java array cannot affect the count.
    const auto bytes = CopyIn(env, template_bytes, size);
    if (!bytes || !IsOutput(env, number)) return kInvalidParameters;
    int count = 0;
    const int result = QVE_GetFeatureNumber(ToHandle(handle), bytes->data(), size, &count);
    if (result == kOk) SetInt(env, number, count);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1SetEncryptionKey(JNIEnv* env, jobject,
                                                                      jlong handle,
                                                                      jbyteArray key) {
  return Guarded([&] {
    const jsize length = LengthOf(env, key);
    if (length < 0) return kInvalidParameters;
    // An overlong key is refused rather than cut, since a cut key would silently differ from the
    // one the caller holds. The check also keeps the copy below inside the block.
    if (length > image_api::kQveKeySize) return kError;
    std::array<uint8_t, image_api::kQveKeySize> block{};  // zero beyond the given bytes
    env->GetByteArrayRegion(key, 0, length, reinterpret_cast<jbyte*>(block.data()));
    return QVE_SetEncryptionKey(ToHandle(handle), block.data());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1EncryptTemplate(JNIEnv* env, jobject,
                                                                     jlong handle, jbyteArray input,
                                                                     jint size, jbyteArray output,
                                                                     jintArray output_size) {
  return Guarded([&] {
    // RunCipher takes the cipher function as a parameter; keep this native and QVE_DecryptTemplate
    // alike in argument order, as they differ only in that function.
    return RunCipher(env, QVE_EncryptTemplate, handle, input, size, output, output_size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1DecryptTemplate(JNIEnv* env, jobject,
                                                                     jlong handle, jbyteArray input,
                                                                     jint size, jbyteArray output,
                                                                     jintArray output_size) {
  return Guarded([&] {
    return RunCipher(env, QVE_DecryptTemplate, handle, input, size, output, output_size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1Extract(
    JNIEnv* env, jobject, jlong handle, jbyteArray image, jint width, jint height, jint resolution,
    jbyteArray template_out, jintArray size_out, jintArray quality_out) {
  return Guarded([&] {
    const auto pixels = CopyIn(env, image, PixelCount(width, height));
    // All three outputs are checked before the extraction runs, so its work is not done for a
    // result that could not be delivered.
    if (!pixels || LengthOf(env, template_out) < 0 || !AreOutputs(env, size_out, quality_out)) {
      return kInvalidParameters;
    }
    std::array<uint8_t, kTemplateBlock> block{};
    // The smaller of the block and the Java array: an array of 100 bytes limits the template to
    // 100, and a very large one still cannot make the library write past the block.
    const int capacity = std::min<int>(kTemplateBlock, LengthOf(env, template_out));
    int length = 0, quality = 0;
    const int result = QVE_Extract(ToHandle(handle), pixels->data(), width, height, resolution,
                                   block.data(), capacity, &length, &quality);
    if (result != kOk) return result;
    // Copies only the length the library reported, not the whole block; that same length goes to
    // size_out so Java can tell the template from the unused rest of its array.
    CopyOut(env, template_out, block.data(), length);
    SetInt(env, size_out, length);
    SetInt(env, quality_out, quality);
    return kOk;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1LoadImageFromBMPFile(
    JNIEnv* env, jobject, jstring file, jbyteArray image, jintArray width, jintArray height) {
  // Loading takes no handle, so it works before QVE_Create. The caller allocates the image array
  // up front, and its length is the room the loader may fill.
  return Guarded(
      [&] { return RunFileLoad(env, QVE_LoadImageFromBMPFile, file, image, width, height); });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1LoadImageFromBMPBuffer(
    JNIEnv* env, jobject, jbyteArray bmp, jint size, jbyteArray image, jintArray width,
    jintArray height) {
  return Guarded([&] {
    // Argument order differs between the two sides: here size belongs to the encoded BMP, while
    // the decoded dimensions come back through width and height.
    return RunBufferLoad(env, QVE_LoadImageFromBMPBuffer, bmp, size, image, width, height);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1LoadImageFromWSQFile(
    JNIEnv* env, jobject, jstring file, jbyteArray image, jintArray width, jintArray height) {
  return Guarded(
      [&] { return RunFileLoad(env, QVE_LoadImageFromWSQFile, file, image, width, height); });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1LoadImageFromWSQBuffer(
    JNIEnv* env, jobject, jbyteArray wsq, jint size, jbyteArray image, jintArray width,
    jintArray height) {
  return Guarded([&] {
    return RunBufferLoad(env, QVE_LoadImageFromWSQBuffer, wsq, size, image, width, height);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetImageBufferToBMPImageBuffer(
    JNIEnv* env, jobject, jlong handle, jbyteArray image, jint width, jint height,
    jbyteArray output, jintArray size) {
  return Guarded([&] {
    // The four exports must keep the signature of the Export alias, with the handle first and the
    // written length last, to be passed to RunExport.
    return RunExport(env, QVE_GetImageBufferToBMPImageBuffer, handle, image, width, height, output,
                     size);
  });
}

// The name ends in 19794_14 because _1 encodes the underscore: the Java method is
// QVE_GetImageBufferTo19794_4ImageBuffer, matching the library function called below.
JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetImageBufferTo19794_14ImageBuffer(
    JNIEnv* env, jobject, jlong handle, jbyteArray image, jint width, jint height,
    jbyteArray output, jintArray size) {
  return Guarded([&] {
    return RunExport(env, QVE_GetImageBufferTo19794_4ImageBuffer, handle, image, width, height,
                     output, size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetImageBufferToJPEGImageBuffer(
    JNIEnv* env, jobject, jlong handle, jbyteArray image, jint width, jint height,
    jbyteArray output, jintArray size) {
  return Guarded([&] {
    // The encoded length is not known beforehand, so the caller offers a large enough output array
    // and learns the used part from size.
    return RunExport(env, QVE_GetImageBufferToJPEGImageBuffer, handle, image, width, height, output,
                     size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_Glyptor_QVE_1GetImageBufferToJP2ImageBuffer(
    JNIEnv* env, jobject, jlong handle, jbyteArray image, jint width, jint height,
    jbyteArray output, jintArray size) {
  return Guarded([&] {
    return RunExport(env, QVE_GetImageBufferToJP2ImageBuffer, handle, image, width, height, output,
                     size);
  });
}

}  // extern "C"

}  // namespace kit_jni
