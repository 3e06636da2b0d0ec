package com.velmora;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * Fingerprint scanners: finding them, capturing, extracting and selecting templates, encrypting
 * them, exporting images, and matching templates.
 *
 * <p>Every method returns 0 on success or a negative result code ({@link #QVS_GetErrorString} and
 * {@link #QVM_GetErrorString} give its text). Scanner and matcher handles are Java longs (0 is no
 * handle). Results come back in one-element arrays or byte arrays, written only when the result
 * is 0; {@link #QVS_GetScannerNumber} and {@link #QVS_GetScannerHandle} write theirs always.
 * Null or too short arrays, texts longer than their limit and sizes beyond their arrays give -112
 * and change nothing.
 *
 * <p>Captures and scanner events call back into Java: name the class with {@link
 * #QVS_SetClassName} (it needs a public constructor without arguments), then pass the method's
 * name to {@link #QVS_StartCapturing}, {@link #QVS_StartAutoCapture} ({@code void name(int
 * fingerOn, byte[] image, int width, int height, int resolution)}) or {@link
 * #QVS_SetScannerCallback} ({@code void name(char[] id, int attached)}). A new instance of the
 * class receives every call, on the capture or hot-plug thread. A capture start refuses (-1) a
 * class that is missing, abstract or without a constructor without arguments, or that lacks the
 * method. {@link #QVS_Uninit} and {@link #QVS_Update} called inside a capture callback answer
 * -211 and change nothing.
 *
 * <p>Image exports: {@code ratio} is the most bits per pixel WSQ may spend (above 7.5 counts as
 * 7.5; NaN and the infinities give -112 where WSQ would use them); the ISO/IEC 19794-4 record is
 * WSQ for {@code compression} 2 with a ratio other than 0, else raw (compression field 0).
 */
public class QuillonSDK {
  static {
    System.loadLibrary("QuillonSDK");
    // A program may end (return from main, System.exit) without QVS_Uninit while the kit's
    // capture and hot-plug threads still call into Java; they are stopped and joined here,
    // before the VM goes. A callback that called System.exit itself waits for this hook, so
    // QVS_Uninit leaves its thread alone (threadsInExit).
    Runtime.getRuntime()
        .addShutdownHook(
            new Thread(
                () -> {
                  if (QuillonSDK.initialised) new QuillonSDK().QVS_Uninit();
                },
                "QuillonSDK exit"));
  }

  /**
   * Names of the threads waiting inside System.exit (or Runtime.exit) for the exit hooks; the
   * QVS_Uninit native asks for them.
   */
  private static String[] threadsInExit() {
    List<String> names = new ArrayList<>();
    for (Map.Entry<Thread, StackTraceElement[]> thread : Thread.getAllStackTraces().entrySet()) {
      for (StackTraceElement frame : thread.getValue()) {
        if (frame.getClassName().equals("java.lang.Shutdown")
            && frame.getMethodName().equals("exit")) {
          names.add(thread.getKey().getName());
          break;
        }
      }
    }
    return names.toArray(new String[0]);
  }

  // Whether the kit is initialised, written by the QVS_Init, QVS_Update and QVS_Uninit natives,
  // so that the exit hook leaves a kit the program has already uninitialised alone.
  private static volatile boolean initialised;

  // Lifecycle and scanners.
  public native int QVS_Init();

  public native int QVS_Update();

  public native int QVS_Uninit();

  public native int QVS_GetScannerNumber(int[] number);

  public native int QVS_GetScannerHandle(int index, long[] handle);

  public native int QVS_GetScannerHandleByID(String id, long[] handle);

  public native int QVS_GetScannerIndex(long handle, int[] index);

  /** Writes the ID's characters, without a terminating zero, at the start of {@code id}. */
  public native int QVS_GetScannerID(long handle, byte[] id);

  public native int QVS_GetScannerType(long handle, int[] type);

  public native int QVS_IsSensorOn(long handle, int[] on);

  public native int QVS_IsCapturing(long handle, int[] capturing);

  public native int QVS_IsFingerOn(long handle, int[] on);

  public native int QVS_CaptureSingleImage(long handle);

  public native int QVS_StartCapturing(long handle, String methodName);

  public native int QVS_StartAutoCapture(long handle, String methodName);

  public native int QVS_AbortCapturing(long handle);

  public native int QVS_SetScannerCallback(String methodName);

  public native int QVS_RemoveScannerCallback();

  /** Class of the callbacks, e.g. {@code com.example.Handler}; at most 255 bytes. Always 0. */
  public native int QVS_SetClassName(String className);

  public native int QVS_GetCaptureImageBuffer(long handle, byte[] image);

  public native int QVS_GetCaptureImageBufferInfo(
      long handle, int[] width, int[] height, int[] resolution);

  public native int QVS_ClearCaptureImageBuffer(long handle);

  // Image export.
  public native int QVS_SaveCaptureImageBufferToBMP(long handle, String file);

  public native int QVS_GetCaptureImageBufferToBMPImageBuffer(long handle, byte[] bmp, int[] size);

  public native int QVS_SaveCaptureImageBufferToWSQ(long handle, float ratio, String file);

  public native int QVS_SaveCaptureImageBufferToWSQVar(
      long handle, float ratio, String file, int width, int height);

  public native int QVS_GetCaptureImageBufferToWSQImageBuffer(
      long handle, float ratio, byte[] wsq, int[] size);

  public native int QVS_GetCaptureImageBufferToWSQImageBufferVar(
      long handle, float ratio, byte[] wsq, int[] size, int width, int height);

  public native int QVS_SaveCaptureImageBufferTo19794_4(
      long handle, String file, int compression, float ratio);

  public native int QVS_GetCaptureImageBufferTo19794_4ImageBuffer(
      long handle, byte[] record, int[] size, int compression, float ratio);

  public native int QVS_DecompressWSQBMP(long handle, String wsqFile, String bmpFile);

  /** The whole {@code wsq} array is decoded; {@code wsqSize} is not used. */
  public native int QVS_DecompressWSQBMPMem(
      long handle, byte[] wsq, int wsqSize, byte[] bmp, int[] bmpSize);

  // Quality, templates and settings.
  public native int QVS_GetFPQuality(
      long handle, byte[] image, int width, int height, int[] quality);

  /** A {@code maxSize} above 1024 is taken as 1024. */
  public native int QVS_ExtractEx(
      long handle, int maxSize, byte[] template, int[] size, int[] quality);

  public native int QVS_Extract(long handle, byte[] template, int[] size, int[] quality);

  public native int QVS_GetFeatureNumber(long handle, byte[] template, int size, int[] number);

  /** {@code outputs} and {@code outputSizes} are written whatever the result. */
  public native int QVS_SelectTemplateEx(
      long handle,
      int maxSize,
      byte[][] inputs,
      int[] inputSizes,
      int inputCount,
      byte[][] outputs,
      int[] outputSizes,
      int outputCount);

  /** {@code outputs} and {@code outputSizes} are written whatever the result. */
  public native int QVS_SelectTemplate(
      long handle,
      byte[][] inputs,
      int[] inputSizes,
      int inputCount,
      byte[][] outputs,
      int[] outputSizes,
      int outputCount);

  public native int QVS_SetTemplateType(long handle, int type);

  public native int QVS_GetTemplateType(long handle, int[] type);

  /** The key holds at least 32 bytes. */
  public native int QVS_SetEncryptionKey(long handle, byte[] key);

  /** The key holds at least 32 bytes, the iv at least 16. */
  public native int QVS_SetEncryptionKeyEx(long handle, int mode, byte[] key, byte[] iv);

  public native int QVS_EncryptTemplate(
      long handle, byte[] input, int size, byte[] output, int[] outputSize);

  public native int QVS_DecryptTemplate(
      long handle, byte[] input, int size, byte[] output, int[] outputSize);

  /** Text parameters come back as their first four bytes in the int. */
  public native int QVS_GetParameter(long handle, int id, int[] value);

  /** Text parameters are set to the int's bytes up to the first zero byte. */
  public native int QVS_SetParameter(long handle, int id, int[] value);

  /** Writes the code's text, without a terminating zero, at the start of {@code text}. */
  public native int QVS_GetErrorString(int code, byte[] text);

  // Matching.
  public native int QVM_Create(long[] matcher);

  public native int QVM_Delete(long matcher);

  public native int QVM_SetParameter(long matcher, int id, int[] value);

  public native int QVM_GetParameter(long matcher, int id, int[] value);

  public native int QVM_SetTemplateType(long matcher, int type);

  public native int QVM_GetTemplateType(long matcher, int[] type);

  public native int QVM_GetErrorString(int code, byte[] text);

  public native int QVM_Verify(
      long matcher, byte[] template1, int size1, byte[] template2, int size2, int[] verified);

  public native int QVM_VerifyEx(
      long matcher,
      byte[] template1,
      int size1,
      byte[] template2,
      int size2,
      float[] score,
      int[] verified);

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

  public native int QVM_RotateTemplate(long matcher, byte[] template, int size);

  public native int QVM_AbortIdentify(long matcher);
}
