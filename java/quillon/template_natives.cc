// JNI natives of com.velmora.QuillonSDK for image export, quality,
// templates, encryption and settings. Natives whose scanner-API function
// this build does not have yet check their arguments and then give -111
// (not supported), as the function would for an unsupported call.
#include <jni.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "com_velmora_QuillonSDK.h"
#include "java/common/jni_marshal.h"
#include "scanner_api/core/qvs_api.h"

namespace kit_jni {
namespace {

// File names (BMP, WSQ, 19794-4) with their terminator.
constexpr size_t kFileNameBuffer = 272;
// The WSQ-to-BMP conversion's two file names.
constexpr size_t kConversionNameBuffer = 288;
// GetErrorString sets the last byte of this buffer to zero, so at most 135 bytes of a text reach
// Java.
constexpr size_t kErrorTextBuffer = 136;
// Templates produced by extraction, encryption and decryption, and each
// output of the selection.
constexpr int kTemplateBlock = 1024;
// Key and IV blocks: 32 bytes the cipher reads and a zero after them.
constexpr size_t kKeyBlock = 33;
// Serves twice: as the shortest key accepted, and in CopyKey as the most bytes taken from either a
// key or an IV.
constexpr jsize kKeyBytes = 32;
// A minimum only. A longer IV is not cut to 16 bytes: CopyKey takes up to 32 of them.
constexpr jsize kIvBytes = 16;
// Larger than any value or text a scanner parameter writes.
constexpr size_t kParameterArea = 4096;

// Copies a byte[] the C function filled (the array's whole length was its
// capacity) back for the length it reports, when it returned 0.
jint DeliverBuffer(JNIEnv* env, int result, const std::vector<uint8_t>& block, int size,
                   jbyteArray out, jintArray size_out) {
  // On a failed call both Java arrays keep their contents, and the scanner's own code goes back to
  // the caller unchanged.
  if (result != kOk) return result;
  // The block is as long as the Java array, so this one test bounds both the read from the block
  // and the write to the array. With a byte[1000], a reported size of 1001 gives kError and
  // nothing is copied.
  if (size < 0 || static_cast<size_t>(size) > block.size()) return kError;
  CopyOut(env, out, block.data(), size);
  SetInt(env, size_out, size);
  return kOk;
}

// A native block as long as the Java array, handed over as the capacity.
std::optional<std::vector<uint8_t>> CapacityBlock(JNIEnv* env, jbyteArray out, jintArray size_out) {
  // Both outputs are tested before anything is allocated or the scanner is called. The callers
  // turn the empty optional into kInvalidParameters.
  if (out == nullptr || !IsOutput(env, size_out)) return std::nullopt;
  // The block starts zeroed, and its size later serves DeliverBuffer as the limit, so callers must
  // not resize it in between. An empty Java array gives an empty block and a capacity of 0.
  return std::vector<uint8_t>(static_cast<size_t>(LengthOf(env, out)));
}

// Every key and IV byte the cipher reads comes from the caller: shorter
// arrays are refused rather than padded with bytes nobody chose.
std::optional<std::array<uint8_t, kKeyBlock>> CopyKey(JNIEnv* env, jbyteArray array,
                                                      jsize minimum) {
  // The minimum differs by use: 32 for a key, 16 for an IV. A 31-byte key is refused, and so is a
  // 15-byte IV.
  const jsize length = LengthOf(env, array);
  if (length < minimum) return std::nullopt;
  // The zero fill matters: whatever the copy below does not cover stays zero, and byte 32 is never
  // covered because at most 32 bytes are copied.
  std::array<uint8_t, kKeyBlock> block{};
  // A 40-byte key gives its first 32 bytes. A 16-byte IV fills bytes 0 to 15 and leaves 16 to 32
  // zero, while a 20-byte IV fills bytes 0 to 19.
  env->GetByteArrayRegion(array, 0, std::min(length, kKeyBytes),
                          reinterpret_cast<jbyte*>(block.data()));
  return block;
}

using Cipher = int (*)(void*, const unsigned char*, int, unsigned char*, int*);

// Shared body of EncryptTemplate and DecryptTemplate, which differ only in the function passed.
// The cipher writes into a native block, so the Java arrays change only once the result and the
// size have been accepted.
jint RunCipher(JNIEnv* env, Cipher cipher, jlong handle, jbyteArray input, jint size,
               jbyteArray output, jintArray output_size) {
  return Guarded([&] {
    const auto bytes = CopyIn(env, input, size);
    // The output's length is not tested here, since the size needed is known only after the cipher
    // has run; here the array just has to exist.
    if (!bytes || output == nullptr || !IsOutput(env, output_size)) return kInvalidParameters;
    std::vector<uint8_t> block(kTemplateBlock);
    // Starts at the block's size rather than 0, so a cipher that reads this value finds the room
    // it has. Afterwards it holds the produced size.
    int produced = kTemplateBlock;
    // The size passed on is the caller's argument, the same one CopyIn was given, not the length
    // of the copied block.
    const int result = cipher(ToHandle(handle), bytes->data(), size, block.data(), &produced);
    if (result != kOk) return result;
    // Two limits apply: the native block for the read and the Java array for the write. If 48
    // bytes are produced for a byte[32], the call gives kError and writes neither the data nor the
    // size.
    if (produced < 0 || produced > kTemplateBlock || LengthOf(env, output) < produced) {
      return kError;
    }
    CopyOut(env, output, block.data(), produced);
    SetInt(env, output_size, produced);
    return kOk;
  });
}

// The scanner-API functions behind the template and quality natives.
namespace qvs_calls {
// These are constants holding the functions' addresses, so argument types are checked against the
// API header when this is built, and nothing is looked up by name at run time.
constexpr auto ExtractEx = &QVS_ExtractEx;
constexpr auto Extract = &QVS_Extract;
constexpr auto GetFeatureNumber = &QVS_GetFeatureNumber;
constexpr auto SelectTemplateEx = &QVS_SelectTemplateEx;
constexpr auto SelectTemplate = &QVS_SelectTemplate;
constexpr auto SetTemplateType = &QVS_SetTemplateType;
constexpr auto GetTemplateType = &QVS_GetTemplateType;
constexpr auto GetFPQuality = &QVS_GetFPQuality;
}  // namespace qvs_calls

// Runs one selection over native inputs and zeroed output blocks.
using Select = std::function<int(unsigned char** inputs, int* input_sizes, unsigned char** outputs,
                                 int* output_sizes)>;

// QVS_SelectTemplate(Ex): inputs are copied after their sizes; the outputs
// are zeroed 1024-byte blocks, and whatever the result each becomes a new
// byte[] of its size and the sizes are written back.
jint RunSelection(JNIEnv* env, const Select& select, jobjectArray inputs, jintArray input_sizes,
                  jint input_count, jobjectArray outputs, jintArray output_sizes,
                  jint output_count) {
  // Negative counts must be refused first, because the counts are cast to size_t below and would
  // become huge vector sizes. The length tests then let the loops index all four arrays by count
  // alone; arrays longer than their count are accepted, and the rest is ignored.
  if (input_count < 0 || output_count < 0 || LengthOf(env, input_sizes) < input_count ||
      LengthOf(env, inputs) < input_count || LengthOf(env, outputs) < output_count ||
      LengthOf(env, output_sizes) < output_count) {
    return kInvalidParameters;
  }
  // One element more than the count keeps data() a usable pointer when there are no inputs. The
  // extra size stays 0.
  std::vector<int> sizes(static_cast<size_t>(input_count) + 1);
  if (input_count > 0) env->GetIntArrayRegion(input_sizes, 0, input_count, sizes.data());
  std::vector<std::vector<uint8_t>> blocks;
  for (jint i = 0; i < input_count; ++i) {
    // Fetching an element creates a local reference. It is released in each pass, because
    // otherwise a long input array would pile up references until the native returns.
    auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(inputs, i));
    auto block = CopyIn(env, element, sizes[static_cast<size_t>(i)]);
    // The bytes are already in native memory, so the reference can go before the copy is tested,
    // which also covers the early return below.
    if (element != nullptr) env->DeleteLocalRef(element);
    // One unusable input fails the whole selection. The scanner has not been called yet and no
    // output has been touched.
    if (!block) return kInvalidParameters;
    blocks.push_back(std::move(*block));
  }
  // Pointers are collected only after all blocks are in place. Neither the outer vector nor any
  // block changes after this, so they hold until the selection returns.
  std::vector<unsigned char*> input_pointers;
  for (auto& block : blocks) input_pointers.push_back(block.data());
  // The closing null is not counted in input_count. It also keeps the pointer array non-empty when
  // the count is 0.
  input_pointers.push_back(nullptr);

  // Each output has its own block of 1024 bytes, and SelectTemplateEx caps its maximum size at the
  // same number. Raising one without the other would break that match.
  std::vector<std::vector<uint8_t>> out_blocks(static_cast<size_t>(output_count),
                                               std::vector<uint8_t>(kTemplateBlock, 0));
  std::vector<unsigned char*> output_pointers;
  for (auto& block : out_blocks) output_pointers.push_back(block.data());
  output_pointers.push_back(nullptr);
  // Sizes start at 0, so an output the selection leaves alone comes back as an empty byte[] with
  // size 0.
  std::vector<int> out_sizes(static_cast<size_t>(output_count) + 1, 0);

  const int result =
      select(input_pointers.data(), sizes.data(), output_pointers.data(), out_sizes.data());
  // This runs for failed selections too, so a caller finds new arrays in outputs even with an
  // error code and must look at the result first.
  for (jint k = 0; k < output_count; ++k) {
    // The reported size drives both the allocation and the copy, so it is held within the block:
    // 1500 becomes 1024 and -3 becomes 0. The clamped number is also the one Java receives.
    const int size = std::clamp(out_sizes[static_cast<size_t>(k)], 0, kTemplateBlock);
    out_sizes[static_cast<size_t>(k)] = size;
    jbyteArray array = env->NewByteArray(size);
    // Arrays stored in earlier passes stay in outputs, but the sizes are not written, and the
    // selection's own result is lost.
    if (array == nullptr) return kNotSupported;  // out of memory; the JVM has thrown
    CopyOut(env, array, out_blocks[static_cast<size_t>(k)].data(), size);
    env->SetObjectArrayElement(outputs, k, array);
    env->DeleteLocalRef(array);
  }
  // Sizes go back in one step after all arrays are stored. Only output_count elements are written,
  // so the extra zero at the end of out_sizes stays native.
  if (output_count > 0) env->SetIntArrayRegion(output_sizes, 0, output_count, out_sizes.data());
  return result;
}

// Extraction into the 1024-byte template block; the template, its size and
// the quality come back on 0.
jint DeliverTemplate(JNIEnv* env, int result, const std::vector<uint8_t>& block, int size,
                     int quality, jbyteArray template_out, jintArray size_out,
                     jintArray quality_out) {
  if (result != kOk) return result;
  // All limits are tested before the first write, so a refused template leaves the three arrays as
  // they were. A 500-byte template for a byte[400] gives kError.
  if (size < 0 || size > kTemplateBlock || LengthOf(env, template_out) < size) return kError;
  CopyOut(env, template_out, block.data(), size);
  SetInt(env, size_out, size);
  SetInt(env, quality_out, quality);
  return kOk;
}

}  // namespace

extern "C" {

// The JVM finds these natives by their exported names, in which _1 stands for an underscore of the
// Java method name. Renaming the Java class or method means renaming the function here as well.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SaveCaptureImageBufferToBMP(JNIEnv* env,
                                                                                    jobject,
                                                                                    jlong handle,
                                                                                    jstring file) {
  return Guarded([&] {
    // The bound counts the terminator, so a name has fewer than 272 bytes to use. A name that
    // cannot be converted ends the call before the scanner is reached.
    const auto path = BoundedUtf(env, file, kFileNameBuffer);
    if (!path) return kInvalidParameters;
    return QVS_SaveCaptureImageBufferToBMP(ToHandle(handle), path->c_str());
  });
}

// The pattern of the natives that fill a byte[]: CapacityBlock makes a native block as long as the
// array, the scanner fills it, and DeliverBuffer copies back the reported part. The Java caller
// thus sets the capacity by the array it allocates.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetCaptureImageBufferToBMPImageBuffer(
    JNIEnv* env, jobject, jlong handle, jbyteArray bmp, jintArray size) {
  return Guarded([&] {
    auto block = CapacityBlock(env, bmp, size);
    if (!block) return kInvalidParameters;
    // Starts at 0, so a call that succeeds without setting a size delivers an empty result, not a
    // random length.
    int produced = 0;
    const int result = QVS_GetCaptureImageBufferToBMPImageBuffer(
        ToHandle(handle), block->data(), static_cast<int>(block->size()), &produced);
    return DeliverBuffer(env, result, *block, produced, bmp, size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SaveCaptureImageBufferToWSQ(
    JNIEnv* env, jobject, jlong handle, jfloat ratio, jstring file) {
  return Guarded([&] {
    const auto path = BoundedUtf(env, file, kFileNameBuffer);
    if (!path) return kInvalidParameters;
    return QVS_SaveCaptureImageBufferToWSQ(ToHandle(handle), ratio, path->c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SaveCaptureImageBufferToWSQVar(
    JNIEnv* env, jobject, jlong handle, jfloat ratio, jstring file, jint width, jint height) {
  return Guarded([&] {
    const auto path = BoundedUtf(env, file, kFileNameBuffer);
    if (!path) return kInvalidParameters;
    return QVS_SaveCaptureImageBufferToWSQVar(ToHandle(handle), ratio, path->c_str(), width,
                                              height);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetCaptureImageBufferToWSQImageBuffer(
    JNIEnv* env, jobject, jlong handle, jfloat ratio, jbyteArray wsq, jintArray size) {
  return Guarded([&] {
    auto block = CapacityBlock(env, wsq, size);
    if (!block) return kInvalidParameters;
    int produced = 0;
    const int result = QVS_GetCaptureImageBufferToWSQImageBuffer(
        ToHandle(handle), ratio, block->data(), static_cast<int>(block->size()), &produced);
    return DeliverBuffer(env, result, *block, produced, wsq, size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetCaptureImageBufferToWSQImageBufferVar(
    JNIEnv* env, jobject, jlong handle, jfloat ratio, jbyteArray wsq, jintArray size, jint width,
    jint height) {
  return Guarded([&] {
    auto block = CapacityBlock(env, wsq, size);
    if (!block) return kInvalidParameters;
    int produced = 0;
    const int result = QVS_GetCaptureImageBufferToWSQImageBufferVar(
        ToHandle(handle), ratio, block->data(), static_cast<int>(block->size()), &produced, width,
        height);
    return DeliverBuffer(env, result, *block, produced, wsq, size);
  });
}

// The name ends in 19794_14 because _1 encodes the underscore and the 4 follows it; the Java
// method is QVS_SaveCaptureImageBufferTo19794_4.
JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SaveCaptureImageBufferTo19794_14(
    JNIEnv* env, jobject, jlong handle, jstring file, jint compression, jfloat ratio) {
  return Guarded([&] {
    const auto path = BoundedUtf(env, file, kFileNameBuffer);
    if (!path) return kInvalidParameters;
    return QVS_SaveCaptureImageBufferTo19794_4(ToHandle(handle), path->c_str(), compression, ratio);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetCaptureImageBufferTo19794_14ImageBuffer(
    JNIEnv* env, jobject, jlong handle, jbyteArray record, jintArray size, jint compression,
    jfloat ratio) {
  return Guarded([&] {
    auto block = CapacityBlock(env, record, size);
    if (!block) return kInvalidParameters;
    int produced = 0;
    const int result = QVS_GetCaptureImageBufferTo19794_4ImageBuffer(
        ToHandle(handle), block->data(), static_cast<int>(block->size()), &produced, compression,
        ratio);
    return DeliverBuffer(env, result, *block, produced, record, size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1DecompressWSQBMP(JNIEnv* env, jobject,
                                                                         jlong handle,
                                                                         jstring wsq_file,
                                                                         jstring bmp_file) {
  return Guarded([&] {
    const auto wsq = BoundedUtf(env, wsq_file, kConversionNameBuffer);
    const auto bmp = BoundedUtf(env, bmp_file, kConversionNameBuffer);
    // Both names are converted before either is tested, and one bad name is enough to stop the
    // conversion.
    if (!wsq || !bmp) return kInvalidParameters;
    return QVS_DecompressWSQBMP(ToHandle(handle), wsq->c_str(), bmp->c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1DecompressWSQBMPMem(
    JNIEnv* env, jobject, jlong handle, jbyteArray wsq, jint /*wsq_size*/, jbyteArray bmp,
    jintArray bmp_size) {
  return Guarded([&] {
    // The whole WSQ array is the input; the size argument is not used.
    const auto input = CopyIn(env, wsq, LengthOf(env, wsq));
    auto block = CapacityBlock(env, bmp, bmp_size);
    if (!input || !block) return kInvalidParameters;
    int produced = 0;
    // The input length is the copied block's size less one, so the block's last byte is not
    // counted as WSQ data.
    const int result = QVS_DecompressWSQBMPMem(ToHandle(handle), input->data(),
                                               static_cast<int>(input->size() - 1), block->data(),
                                               static_cast<int>(block->size()), &produced);
    return DeliverBuffer(env, result, *block, produced, bmp, bmp_size);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetFPQuality(JNIEnv* env, jobject,
                                                                     jlong handle, jbyteArray image,
                                                                     jint width, jint height,
                                                                     jintArray quality) {
  return Guarded([&] {
    // width x height must lie within the array; the block is as long as it.
    const jsize length = LengthOf(env, image);
    // The product is formed in 64 bits: 50000 x 50000 is 2500000000, which does not fit a 32-bit
    // int and could otherwise pass the test. An array longer than width x height is accepted.
    if (width <= 0 || height <= 0 || int64_t{width} * height > length || !IsOutput(env, quality)) {
      return kInvalidParameters;
    }
    const auto block = CopyIn(env, image, length);
    if (!block) return kInvalidParameters;
    int value = 0;
    const int result =
        qvs_calls::GetFPQuality(ToHandle(handle), block->data(), width, height, &value);
    // The quality array changes only on success; the scanner's result is returned either way.
    if (result == kOk) SetInt(env, quality, value);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1ExtractEx(JNIEnv* env, jobject,
                                                                  jlong handle, jint max_size,
                                                                  jbyteArray template_out,
                                                                  jintArray size,
                                                                  jintArray quality) {
  return Guarded([&] {
    // Arguments are checked before extraction, but the length of template_out is tested only in
    // DeliverTemplate, once the template's size is known.
    if (template_out == nullptr || !AreOutputs(env, size, quality)) return kInvalidParameters;
    std::vector<uint8_t> block(kTemplateBlock, 0);
    int produced = 0;
    int value = 0;
    // The block holds 1024 bytes: a larger maxSize is taken as 1024.
    const int result = qvs_calls::ExtractEx(ToHandle(handle), std::min(max_size, kTemplateBlock),
                                            block.data(), &produced, &value);
    return DeliverTemplate(env, result, block, produced, value, template_out, size, quality);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1Extract(JNIEnv* env, jobject, jlong handle,
                                                                jbyteArray template_out,
                                                                jintArray size, jintArray quality) {
  return Guarded([&] {
    if (template_out == nullptr || !AreOutputs(env, size, quality)) return kInvalidParameters;
    std::vector<uint8_t> block(kTemplateBlock, 0);
    int produced = 0;
    int value = 0;
    // Unlike ExtractEx, this call has no size argument, so nothing tells the scanner how long the
    // block is. It must stay large enough for any template Extract writes.
    const int result = qvs_calls::Extract(ToHandle(handle), block.data(), &produced, &value);
    return DeliverTemplate(env, result, block, produced, value, template_out, size, quality);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetFeatureNumber(
    JNIEnv* env, jobject, jlong handle, jbyteArray template_in, jint size, jintArray number) {
  return Guarded([&] {
    const auto bytes = CopyIn(env, template_in, size);
    if (!bytes || !IsOutput(env, number)) return kInvalidParameters;
    int count = 0;
    const int result = qvs_calls::GetFeatureNumber(ToHandle(handle), bytes->data(), size, &count);
    if (result == kOk) SetInt(env, number, count);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SelectTemplateEx(
    JNIEnv* env, jobject, jlong handle, jint max_size, jobjectArray inputs, jintArray input_sizes,
    jint input_count, jobjectArray outputs, jintArray output_sizes, jint output_count) {
  return Guarded([&] {
    // The lambda holds references to this call's arguments. RunSelection calls it before
    // returning, so they are still alive; it must not be kept for later.
    const Select select = [&](unsigned char** in, int* in_sizes, unsigned char** out,
                              int* out_sizes) {
      // A max_size of 2000 is passed as 1024, and 400 stays 400. The counts are the ones
      // RunSelection has already checked against the Java arrays.
      return qvs_calls::SelectTemplateEx(ToHandle(handle), std::min(max_size, kTemplateBlock), in,
                                         in_sizes, input_count, out, out_sizes, output_count);
    };
    return RunSelection(env, select, inputs, input_sizes, input_count, outputs, output_sizes,
                        output_count);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SelectTemplate(
    JNIEnv* env, jobject, jlong handle, jobjectArray inputs, jintArray input_sizes,
    jint input_count, jobjectArray outputs, jintArray output_sizes, jint output_count) {
  return Guarded([&] {
    const Select select = [&](unsigned char** in, int* in_sizes, unsigned char** out,
                              int* out_sizes) {
      // No maximum size goes along here, so the 1024-byte output blocks are the only room and the
      // scanner is not told of it.
      return qvs_calls::SelectTemplate(ToHandle(handle), in, in_sizes, input_count, out, out_sizes,
                                       output_count);
    };
    return RunSelection(env, select, inputs, input_sizes, input_count, outputs, output_sizes,
                        output_count);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SetTemplateType(JNIEnv*, jobject,
                                                                        jlong handle, jint type) {
  // The type is passed on unchecked; whether a value is acceptable is left to the scanner's
  // result.
  return Guarded([&] { return qvs_calls::SetTemplateType(ToHandle(handle), type); });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetTemplateType(JNIEnv* env, jobject,
                                                                        jlong handle,
                                                                        jintArray type) {
  return Guarded([&] {
    if (!IsOutput(env, type)) return kInvalidParameters;
    int value = 0;
    const int result = qvs_calls::GetTemplateType(ToHandle(handle), &value);
    if (result == kOk) SetInt(env, type, value);
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SetEncryptionKey(JNIEnv* env, jobject,
                                                                         jlong handle,
                                                                         jbyteArray key) {
  return Guarded([&] {
    const auto block = CopyKey(env, key, kKeyBytes);
    if (!block) return kInvalidParameters;
    // The pointer is to the native copy, which lives until this lambda returns; the Java array is
    // not held during the call.
    return QVS_SetEncryptionKey(ToHandle(handle), block->data());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SetEncryptionKeyEx(JNIEnv* env, jobject,
                                                                           jlong handle, jint mode,
                                                                           jbyteArray key,
                                                                           jbyteArray iv) {
  return Guarded([&] {
    const auto key_block = CopyKey(env, key, kKeyBytes);
    const auto iv_block = CopyKey(env, iv, kIvBytes);
    // Key and IV are required together whatever the mode, so a mode that needs no IV still has to
    // be given one of at least 16 bytes.
    if (!key_block || !iv_block) return kInvalidParameters;
    return QVS_SetEncryptionKeyEx(ToHandle(handle), mode, key_block->data(), iv_block->data());
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1EncryptTemplate(JNIEnv* env, jobject,
                                                                        jlong handle,
                                                                        jbyteArray input, jint size,
                                                                        jbyteArray output,
                                                                        jintArray output_size) {
  // The function is passed as a plain pointer and must keep the signature of Cipher: handle,
  // input, input size, output, and a pointer to the output size.
  return RunCipher(env, QVS_EncryptTemplate, handle, input, size, output, output_size);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1DecryptTemplate(JNIEnv* env, jobject,
                                                                        jlong handle,
                                                                        jbyteArray input, jint size,
                                                                        jbyteArray output,
                                                                        jintArray output_size) {
  return RunCipher(env, QVS_DecryptTemplate, handle, input, size, output, output_size);
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetParameter(JNIEnv* env, jobject,
                                                                     jlong handle, jint id,
                                                                     jintArray value) {
  return Guarded([&] {
    if (!IsOutput(env, value)) return kInvalidParameters;
    // Ints are read through the area, so it is int-aligned.
    std::vector<jint> area(kParameterArea / sizeof(jint), 0);
    // The call takes no capacity, so the scanner may write as much as the parameter holds. That is
    // why it gets the whole 4096-byte area, although only four bytes go back to Java.
    const int result = QVS_GetParameter(ToHandle(handle), id, area.data());
    if (result != kOk) return result;
    jint first_bytes = 0;  // machine byte order: a text gives its first four bytes
    // A text ABCD arrives on a little-endian machine as 0x44434241. A text shorter than four bytes
    // is filled up by the zeros the area started with.
    std::memcpy(&first_bytes, area.data(), sizeof first_bytes);
    SetInt(env, value, first_bytes);
    return kOk;
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1SetParameter(JNIEnv* env, jobject,
                                                                     jlong handle, jint id,
                                                                     jintArray value) {
  return Guarded([&] {
    // The array is an input here and nothing is written back, but the same test serves, since an
    // int has to be read from it.
    if (!IsOutput(env, value)) return kInvalidParameters;
    // The int followed by a zero byte, so a text parameter ends within it.
    struct {
      jint value;
      uint8_t terminator;
    } area{GetInt(env, value), 0};
    // The address is that of the int, the first member, with the terminator right behind it at
    // offset 4. On a little-endian machine 0x44434241 is thus seen as the text ABCD followed by a
    // zero.
    return QVS_SetParameter(ToHandle(handle), id, &area.value);
  });
}

JNIEXPORT jint JNICALL Java_com_velmora_QuillonSDK_QVS_1GetErrorString(JNIEnv* env, jobject,
                                                                       jint code, jbyteArray text) {
  return Guarded([&] {
    if (text == nullptr) return kInvalidParameters;
    std::array<char, kErrorTextBuffer> buffer{};
    const int result = QVS_GetErrorString(code, buffer.data());
    // This comes before the text is read as a string: if all 136 bytes were filled, the copy to
    // Java would otherwise find no end.
    buffer.back() = '\0';
    if (result != kOk) return result;
    // On success the result comes from CopyTextOut, not from the scanner, so a failure to deliver
    // the text is not hidden behind the earlier 0.
    return CopyTextOut(env, text, buffer.data());
  });
}

}  // extern "C"

}  // namespace kit_jni
