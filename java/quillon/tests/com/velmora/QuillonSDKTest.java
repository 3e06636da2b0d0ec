package com.velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.function.IntSupplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class QuillonSDKTest {
  static final int OK = 0;
  static final int ERROR = -1;
  static final int NOT_SUPPORTED = -111;
  static final int INVALID = -112;
  static final int SENTINEL = 0x5A5A5A5A;
  static final long LONG_SENTINEL = 0x5A5A5A5A5A5AL;

  static final QuillonSDK sdk = new QuillonSDK();

  /** A callback class the start natives can find; it counts nothing, it only has to exist. */
  public static class Frames {
    public Frames() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {}
  }

  @BeforeAll
  static void init() {
    // The simulated bus starts empty: the table holds no scanner.
    assertEquals(OK, sdk.QVS_Init());
    int[] count = {SENTINEL};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    assertEquals(0, count[0]);
  }

  @AfterAll
  static void uninit() {
    assertEquals(OK, sdk.QVS_Uninit());
  }

  static int[] ints() {
    int[] a = new int[1];
    a[0] = SENTINEL;
    return a;
  }

  static long[] longs() {
    return new long[] {LONG_SENTINEL};
  }

  static byte[] bytes(int n) {
    byte[] a = new byte[n];
    Arrays.fill(a, (byte) 0x5A);
    return a;
  }

  static String repeat(String s, int n) {
    return s.repeat(n);
  }

  /**
   * Calls of every native with null or too short arrays, sizes beyond their arrays, or handle 0.
   * Each gives a negative code and no exception, and leaves every array it was given as it was.
   */
  static Stream<Arguments> badCalls() {
    int[] i = ints();
    long[] l = longs();
    byte[] b = bytes(40);
    byte[] key = bytes(32);
    byte[][] two = {bytes(8), bytes(8)};
    int[] twoSizes = {8, 8};
    float[] f = {7.5f};
    Object[] untouched = {i, l, b, key, two[0], two[1], twoSizes, f};
    return Stream.of(
        call("GetScannerHandleByID null", () -> sdk.QVS_GetScannerHandleByID(null, l)),
        call("GetScannerHandleByID no output", () -> sdk.QVS_GetScannerHandleByID("X", null)),
        call("GetScannerIndex", () -> sdk.QVS_GetScannerIndex(0, i)),
        call("GetScannerIndex null", () -> sdk.QVS_GetScannerIndex(0, null)),
        call("GetScannerID", () -> sdk.QVS_GetScannerID(0, b)),
        call("GetScannerID null", () -> sdk.QVS_GetScannerID(0, null)),
        call("GetScannerType", () -> sdk.QVS_GetScannerType(0, i)),
        call("GetScannerType empty", () -> sdk.QVS_GetScannerType(0, new int[0])),
        call("IsSensorOn", () -> sdk.QVS_IsSensorOn(0, i)),
        call("IsCapturing", () -> sdk.QVS_IsCapturing(0, i)),
        call("IsFingerOn", () -> sdk.QVS_IsFingerOn(0, i)),
        call("CaptureSingleImage", () -> sdk.QVS_CaptureSingleImage(0)),
        call("StartCapturing null", () -> sdk.QVS_StartCapturing(0, null)),
        call("StartAutoCapture null", () -> sdk.QVS_StartAutoCapture(0, null)),
        call("AbortCapturing", () -> sdk.QVS_AbortCapturing(0)),
        call("SetScannerCallback null", () -> sdk.QVS_SetScannerCallback(null)),
        call("GetCaptureImageBuffer", () -> sdk.QVS_GetCaptureImageBuffer(0, b)),
        call("GetCaptureImageBuffer null", () -> sdk.QVS_GetCaptureImageBuffer(0, null)),
        call("GetCaptureImageBufferInfo", () -> sdk.QVS_GetCaptureImageBufferInfo(0, i, i, i)),
        call("GetCaptureImageBufferInfo null",
            () -> sdk.QVS_GetCaptureImageBufferInfo(0, i, null, i)),
        call("ClearCaptureImageBuffer", () -> sdk.QVS_ClearCaptureImageBuffer(0)),
        call("SaveToBMP", () -> sdk.QVS_SaveCaptureImageBufferToBMP(0, "/tmp/x.bmp")),
        call("SaveToBMP null", () -> sdk.QVS_SaveCaptureImageBufferToBMP(0, null)),
        call("BMP buffer", () -> sdk.QVS_GetCaptureImageBufferToBMPImageBuffer(0, b, i)),
        call("BMP buffer null", () -> sdk.QVS_GetCaptureImageBufferToBMPImageBuffer(0, null, i)),
        call("BMP buffer no size", () -> sdk.QVS_GetCaptureImageBufferToBMPImageBuffer(0, b, null)),
        call("SaveToWSQ", () -> sdk.QVS_SaveCaptureImageBufferToWSQ(0, 0.75f, "/tmp/x.wsq")),
        call("SaveToWSQ null", () -> sdk.QVS_SaveCaptureImageBufferToWSQ(0, 0.75f, null)),
        call("SaveToWSQVar", () -> sdk.QVS_SaveCaptureImageBufferToWSQVar(0, 0.75f, "/tmp/x", 64, 64)),
        call("WSQ buffer", () -> sdk.QVS_GetCaptureImageBufferToWSQImageBuffer(0, 0.75f, b, i)),
        call("WSQ buffer null",
            () -> sdk.QVS_GetCaptureImageBufferToWSQImageBuffer(0, 0.75f, null, i)),
        call("WSQVar buffer",
            () -> sdk.QVS_GetCaptureImageBufferToWSQImageBufferVar(0, 0.75f, b, i, 64, 64)),
        call("WSQVar buffer null",
            () -> sdk.QVS_GetCaptureImageBufferToWSQImageBufferVar(0, 0.75f, b, null, 64, 64)),
        call("Save19794", () -> sdk.QVS_SaveCaptureImageBufferTo19794_4(0, "/tmp/x", 0, 0f)),
        call("Save19794 null", () -> sdk.QVS_SaveCaptureImageBufferTo19794_4(0, null, 0, 0f)),
        call("19794 buffer", () -> sdk.QVS_GetCaptureImageBufferTo19794_4ImageBuffer(0, b, i, 0, 0f)),
        call("19794 buffer null",
            () -> sdk.QVS_GetCaptureImageBufferTo19794_4ImageBuffer(0, null, i, 0, 0f)),
        call("DecompressWSQBMP null", () -> sdk.QVS_DecompressWSQBMP(0, null, "/tmp/x.bmp")),
        call("DecompressWSQBMPMem null wsq", () -> sdk.QVS_DecompressWSQBMPMem(0, null, 8, b, i)),
        call("DecompressWSQBMPMem null bmp", () -> sdk.QVS_DecompressWSQBMPMem(0, b, 8, null, i)),
        call("DecompressWSQBMPMem garbage", () -> sdk.QVS_DecompressWSQBMPMem(0, key, 32, b, i)),
        call("GetFPQuality", () -> sdk.QVS_GetFPQuality(0, b, 1000, 1000, i)),
        call("ExtractEx", () -> sdk.QVS_ExtractEx(0, 512, b, i, i)),
        call("Extract", () -> sdk.QVS_Extract(0, null, i, i)),
        call("GetFeatureNumber", () -> sdk.QVS_GetFeatureNumber(0, b, 4000, i)),
        call("SelectTemplateEx count beyond arrays",
            () -> sdk.QVS_SelectTemplateEx(0, 512, two, twoSizes, 3, two, twoSizes, 2)),
        call("SelectTemplateEx size beyond element",
            () -> sdk.QVS_SelectTemplateEx(0, 512, two, new int[] {8, 9}, 2, two, twoSizes, 0)),
        call("SelectTemplate negative count",
            () -> sdk.QVS_SelectTemplate(0, two, twoSizes, -1, two, twoSizes, 2)),
        call("SelectTemplate null outputs",
            () -> sdk.QVS_SelectTemplate(0, two, twoSizes, 2, null, twoSizes, 2)),
        call("SetTemplateType", () -> sdk.QVS_SetTemplateType(0, 2002)),
        call("GetTemplateType", () -> sdk.QVS_GetTemplateType(0, i)),
        call("SetEncryptionKey", () -> sdk.QVS_SetEncryptionKey(0, key)),
        call("SetEncryptionKey null", () -> sdk.QVS_SetEncryptionKey(0, null)),
        call("SetEncryptionKeyEx", () -> sdk.QVS_SetEncryptionKeyEx(0, 4, key, key)),
        call("EncryptTemplate", () -> sdk.QVS_EncryptTemplate(0, b, 40, b, i)),
        call("EncryptTemplate size beyond input", () -> sdk.QVS_EncryptTemplate(0, b, 41, b, i)),
        call("EncryptTemplate negative size", () -> sdk.QVS_EncryptTemplate(0, b, -1, b, i)),
        call("DecryptTemplate null output", () -> sdk.QVS_DecryptTemplate(0, b, 40, null, i)),
        call("DecryptTemplate", () -> sdk.QVS_DecryptTemplate(0, b, 40, b, i)),
        call("GetParameter", () -> sdk.QVS_GetParameter(0, 201, i)),
        call("GetParameter null", () -> sdk.QVS_GetParameter(0, 201, null)),
        call("SetParameter", () -> sdk.QVS_SetParameter(0, 201, i)),
        call("SetParameter empty", () -> sdk.QVS_SetParameter(0, 201, new int[0])),
        call("GetErrorString null", () -> sdk.QVS_GetErrorString(-112, null)),
        call("GetErrorString short", () -> sdk.QVS_GetErrorString(-112, new byte[2])),
        call("QVM_Create null", () -> sdk.QVM_Create(null)),
        call("QVM_Delete", () -> sdk.QVM_Delete(0)),
        call("QVM_SetParameter", () -> sdk.QVM_SetParameter(0, 302, i)),
        call("QVM_GetParameter", () -> sdk.QVM_GetParameter(0, 302, i)),
        call("QVM_SetTemplateType", () -> sdk.QVM_SetTemplateType(0, 2002)),
        call("QVM_GetTemplateType", () -> sdk.QVM_GetTemplateType(0, i)),
        call("QVM_GetErrorString short", () -> sdk.QVM_GetErrorString(-112, new byte[1])),
        call("QVM_Verify", () -> sdk.QVM_Verify(0, b, 40, b, 40, i)),
        call("QVM_Verify short", () -> sdk.QVM_Verify(0, b, 41, b, 40, i)),
        call("QVM_VerifyEx", () -> sdk.QVM_VerifyEx(0, b, 40, b, 40, f, i)),
        call("QVM_VerifyEx no score", () -> sdk.QVM_VerifyEx(0, b, 40, b, 40, null, i)),
        call("QVM_Identify", () -> sdk.QVM_Identify(0, b, 40, two, twoSizes, 2, 0, i)),
        call("QVM_Identify count beyond",
            () -> sdk.QVM_Identify(0, b, 40, two, twoSizes, 3, 0, i)),
        call("QVM_IdentifyMT", () -> sdk.QVM_IdentifyMT(0, b, 40, two, twoSizes, 2, 0, i)),
        call("QVM_IdentifyInit", () -> sdk.QVM_IdentifyInit(0, b, 40)),
        call("QVM_IdentifyNext", () -> sdk.QVM_IdentifyNext(0, b, 40, i)),
        call("QVM_RotateTemplate", () -> sdk.QVM_RotateTemplate(0, b, 40)),
        call("QVM_AbortIdentify", () -> sdk.QVM_AbortIdentify(0)))
        .map(a -> Arguments.of(a.get()[0], a.get()[1], untouched));
  }

  static Arguments call(String name, IntSupplier native_) {
    return Arguments.of(name, native_);
  }

  static Object deepCopy(Object o) {
    if (o instanceof int[] a) return a.clone();
    if (o instanceof long[] a) return a.clone();
    if (o instanceof byte[] a) return a.clone();
    if (o instanceof float[] a) return a.clone();
    throw new IllegalArgumentException();
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("badCalls")
  void badCallGivesCodeAndChangesNothing(String name, IntSupplier native_, Object[] untouched) {
    Object[] before = Arrays.stream(untouched).map(QuillonSDKTest::deepCopy).toArray();
    int result = native_.getAsInt();
    assertTrue(result < 0, name + " gave " + result);
    assertArrayEquals(before, untouched, name + " changed an array");
  }

  @Test
  void scannerCountAndHandleAreWrittenWhateverTheResult() {
    long[] h = longs();
    assertEquals(INVALID, sdk.QVS_GetScannerHandle(99, h));
    assertEquals(0L, h[0]);
    assertEquals(INVALID, sdk.QVS_GetScannerHandle(0, null));
    assertEquals(INVALID, sdk.QVS_GetScannerNumber(new int[0]));
  }

  @Test
  void selectionOutputsAreWrittenEvenWhenItFails() {
    byte[][] inputs = {bytes(10), bytes(12), bytes(14)};
    int[] inputSizes = {10, 12, 14};
    byte[][] outputs = {bytes(5), bytes(5)};
    int[] outputSizes = {SENTINEL, SENTINEL};
    assertEquals(
        INVALID, sdk.QVS_SelectTemplateEx(0, 2000, inputs, inputSizes, 3, outputs, outputSizes, 2));
    assertArrayEquals(new int[] {0, 0}, outputSizes);
    assertEquals(0, outputs[0].length);
    assertEquals(0, outputs[1].length);

    outputs = new byte[][] {bytes(5)};
    outputSizes = new int[] {SENTINEL};
    assertEquals(
        INVALID, sdk.QVS_SelectTemplate(0, inputs, inputSizes, 3, outputs, outputSizes, 1));
    assertArrayEquals(new int[] {0}, outputSizes);
    assertEquals(0, outputs[0].length);
  }

  @Test
  void removingTheScannerCallbackSucceedsWithOrWithoutOne() {
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
    assertEquals(OK, sdk.QVS_SetClassName(Frames.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onOtherEvent"));
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
  }

  @Test
  void templateNativesRefuseHandleZeroLeavingOutputsAlone() {
    int[] size = ints();
    int[] quality = ints();
    byte[] b = bytes(1024);
    assertEquals(INVALID, sdk.QVS_ExtractEx(0, 2000, b, size, quality));
    assertEquals(INVALID, sdk.QVS_Extract(0, b, size, quality));
    assertEquals(INVALID, sdk.QVS_GetFeatureNumber(0, b, 10, size));
    assertEquals(INVALID, sdk.QVS_SetTemplateType(0, 2001));
    assertEquals(INVALID, sdk.QVS_GetTemplateType(0, size));
    assertEquals(INVALID, sdk.QVS_GetFPQuality(0, b, 32, 32, quality));
    assertEquals(SENTINEL, size[0]);
    assertEquals(SENTINEL, quality[0]);
  }

  @Test
  void missingCallbackClassFailsEveryStartWithMinusOne() {
    assertEquals(OK, sdk.QVS_SetClassName("a.b.C"));
    assertEquals(ERROR, sdk.QVS_StartCapturing(0, "onFrame"));
    assertEquals(ERROR, sdk.QVS_StartAutoCapture(0, "onFrame"));
    assertEquals(ERROR, sdk.QVS_SetScannerCallback("onEvent"));
  }

  @Test
  void aClassNameThatDoesNotFitIsIgnored() {
    // The found class gets the start as far as the scanner API, which refuses handle 0.
    assertEquals(OK, sdk.QVS_SetClassName(Frames.class.getName()));
    assertEquals(INVALID, sdk.QVS_StartCapturing(0, "onFrame"));
    assertEquals(OK, sdk.QVS_SetClassName("x." + repeat("y", 300)));
    assertEquals(INVALID, sdk.QVS_StartCapturing(0, "onFrame"));
    // 128 two-byte characters are 256 bytes of modified UTF-8: no room for the terminator.
    assertEquals(OK, sdk.QVS_SetClassName(repeat("\u00e9", 128)));
    assertEquals(INVALID, sdk.QVS_StartAutoCapture(0, "onFrame"));
    assertEquals(OK, sdk.QVS_SetClassName(null));
    assertEquals(INVALID, sdk.QVS_StartAutoCapture(0, "onFrame"));
    // The scanner-event callback takes the class as it is now: found.
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
  }

  @Test
  void textsLongerThanTheirBuffersAreRefused() {
    long[] h = longs();
    assertEquals(ERROR, sdk.QVS_GetScannerHandleByID("AB", h));  // fits, unknown
    assertEquals(INVALID, sdk.QVS_GetScannerHandleByID(repeat("A", 136), h));
    assertEquals(INVALID, sdk.QVS_GetScannerHandleByID(repeat("\u00e9", 68), h));
    assertEquals(LONG_SENTINEL, h[0]);
    assertEquals(OK, sdk.QVS_SetClassName(Frames.class.getName()));
    assertEquals(INVALID, sdk.QVS_StartCapturing(0, repeat("m", 128)));
    assertEquals(INVALID, sdk.QVS_SaveCaptureImageBufferToBMP(0, "/tmp/" + repeat("\u4e2d", 90)));
    assertEquals(
        INVALID, sdk.QVS_DecompressWSQBMP(0, "/tmp/a.wsq", "/tmp/" + repeat("b", 283)));
  }

  @ParameterizedTest(name = "key {0} bytes, iv {1} bytes")
  @MethodSource("shortKeys")
  void keysUnder32AndIvsUnder16BytesAreRefused(int keyLength, int ivLength) {
    // Refused before the scanner API sees them: the same code as for handle 0, but from the
    // natives (a sound key reaches the API, which names handle 0 itself).
    assertEquals(INVALID, sdk.QVS_SetEncryptionKeyEx(0, 4, new byte[keyLength], new byte[ivLength]));
    if (ivLength >= 16) assertEquals(INVALID, sdk.QVS_SetEncryptionKey(0, new byte[keyLength]));
  }

  static Stream<Arguments> shortKeys() {
    return Stream.of(
        Arguments.of(0, 16), Arguments.of(31, 16), Arguments.of(32, 15), Arguments.of(32, 0));
  }

  @Test
  void errorTextsComeBackWithoutTerminator() {
    for (boolean matcher : new boolean[] {false, true}) {
      byte[] text = bytes(136);
      assertEquals(OK, matcher ? sdk.QVM_GetErrorString(-112, text) : sdk.QVS_GetErrorString(-112, text));
      int end = 0;
      while (end < text.length && text[end] != 0x5A) end++;
      assertTrue(end > 0 && end < text.length);
      for (int k = 0; k < end; k++) assertNotEquals(0, text[k]);
    }
  }

  @Test
  void matcherThroughTheSharedBodies() {
    long[] m = longs();
    assertEquals(OK, sdk.QVM_Create(m));
    assertNotEquals(0L, m[0]);
    int[] level = {5};
    assertEquals(OK, sdk.QVM_SetParameter(m[0], 302, level));
    int[] read = ints();
    assertEquals(OK, sdk.QVM_GetParameter(m[0], 302, read));
    assertEquals(5, read[0]);
    int[] version = ints();
    assertEquals(OK, sdk.QVM_GetParameter(m[0], 210, version));
    assertNotEquals(SENTINEL, version[0]);
    float[] score = {7.5f};
    int[] verified = ints();
    int result = sdk.QVM_VerifyEx(m[0], bytes(40), 40, bytes(40), 40, score, verified);
    assertTrue(result < 0);  // not templates
    assertEquals(7.5f, score[0]);
    assertEquals(SENTINEL, verified[0]);
    assertEquals(OK, sdk.QVM_Delete(m[0]));
  }
}
