package com.velmora;

/**
 * Fingerprint extraction and matching from image files and memory, without a scanner.
 *
 * <p>Every method returns 0 on success or a negative result code; {@link #QVE_GetErrorString}
 * and {@link #QVM_GetErrorString} give the code's text. Handles are Java longs (0 is no
 * handle). Results come back in one-element arrays or byte arrays, written only when the
 * result is 0. Arrays that are null or too short for the data give a result code, never an
 * exception: -112 for inputs and missing outputs, -1 when a result does not fit its array.
 *
 * <p>Calls on one extractor or matcher handle must not overlap; different handles may be used
 * from different threads at once.
 */
public class Glyptor {
  static {
    System.loadLibrary("Glyptor");
  }

  // Extractor handles, modes, parameters and template types.
  public native int QVE_Create(long[] handle);

  public native int QVE_Delete(long handle);

  public native int QVE_SetMode(long handle, int mode);

  public native int QVE_GetMode(long handle, int[] mode);

  public native int QVE_SetParameter(long handle, int parameter, int[] value);

  /** Parameters 210 and 211 are texts: the first four bytes come back as the int. */
  public native int QVE_GetParameter(long handle, int parameter, int[] value);

  public native int QVE_SetTemplateType(long handle, int type);

  public native int QVE_GetTemplateType(long handle, int[] type);

  /** Writes the code's text, without a terminating zero, at the start of {@code text}. */
  public native int QVE_GetErrorString(int code, byte[] text);

  // Templates.
  public native int QVE_GetFeatureNumber(long handle, byte[] template, int size, int[] number);

  /** Installs a key of at most 32 bytes, zero-padded to 32. */
  public native int QVE_SetEncryptionKey(long handle, byte[] key);

  public native int QVE_EncryptTemplate(
      long handle, byte[] input, int size, byte[] output, int[] outputSize);

  public native int QVE_DecryptTemplate(
      long handle, byte[] input, int size, byte[] output, int[] outputSize);

  public native int QVE_Extract(
      long handle,
      byte[] image,
      int width,
      int height,
      int resolution,
      byte[] template,
      int[] size,
      int[] quality);

  // Image loading: 8-bit gray, width x height bytes, rows top to bottom.
  public native int QVE_LoadImageFromBMPFile(String file, byte[] image, int[] width, int[] height);

  public native int QVE_LoadImageFromBMPBuffer(
      byte[] bmp, int size, byte[] image, int[] width, int[] height);

  public native int QVE_LoadImageFromWSQFile(String file, byte[] image, int[] width, int[] height);

  public native int QVE_LoadImageFromWSQBuffer(
      byte[] wsq, int size, byte[] image, int[] width, int[] height);

  // Image export.
  public native int QVE_GetImageBufferToBMPImageBuffer(
      long handle, byte[] image, int width, int height, byte[] output, int[] size);

  public native int QVE_GetImageBufferTo19794_4ImageBuffer(
      long handle, byte[] image, int width, int height, byte[] output, int[] size);

  public native int QVE_GetImageBufferToJPEGImageBuffer(
      long handle, byte[] image, int width, int height, byte[] output, int[] size);

  public native int QVE_GetImageBufferToJP2ImageBuffer(
      long handle, byte[] image, int width, int height, byte[] output, int[] size);

  // Matcher.
  public native int QVM_Create(long[] matcher);

  public native int QVM_Delete(long matcher);

  public native int QVM_SetParameter(long matcher, int id, int[] value);

  public native int QVM_GetParameter(long matcher, int id, int[] value);

  public native int QVM_SetTemplateType(long matcher, int type);

  public native int QVM_GetTemplateType(long matcher, int[] type);

  public native int QVM_GetErrorString(int code, byte[] text);

  public native int QVM_RotateTemplate(long matcher, byte[] template, int size);

  public native int QVM_Verify(
      long matcher, byte[] template1, int size1, byte[] template2, int size2, int[] verified);

  public native int QVM_Identify(
      long matcher,
      byte[] probe,
      int probeSize,
      byte[][] gallery,
      int[] gallerySizes,
      int galleryCount,
      int timeoutMs,
      int[] matchIndex);

  public native int QVM_IdentifyMT(
      long matcher,
      byte[] probe,
      int probeSize,
      byte[][] gallery,
      int[] gallerySizes,
      int galleryCount,
      int timeoutMs,
      int[] matchIndex);

  public native int QVM_IdentifyInit(long matcher, byte[] probe, int probeSize);

  public native int QVM_IdentifyNext(long matcher, byte[] candidate, int size, int[] verified);

  public native int QVM_AbortIdentify(long matcher);
}
