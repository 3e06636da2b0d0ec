package com.velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.function.IntSupplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class GlyptorTest {
  static final int OK = 0;
  static final int ERROR = -1;
  static final int INVALID = -112;
  static final Path DATA = Path.of(System.getProperty("kit.source.dir"), "image_api/tests/data");

  final Glyptor g = new Glyptor();
  long handle;

  @BeforeEach
  void create() {
    long[] h = new long[1];
    assertEquals(OK, g.QVE_Create(h));
    assertNotEquals(0L, h[0]);
    handle = h[0];
  }

  @AfterEach
  void delete() {
    assertEquals(OK, g.QVE_Delete(handle));
  }

  static byte[] ridges(int width, int height) {
    byte[] image = new byte[width * height];
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        double r = Math.hypot(x - width / 2.0, y - height / 2.0);
        image[y * width + x] = (byte) (128 + 100 * Math.sin(r / 3.0));
      }
    }
    return image;
  }

  static int big16(byte[] b, int at) {
    return (b[at] & 0xFF) << 8 | (b[at + 1] & 0xFF);
  }

  static int little32(byte[] b, int at) {
    return (b[at] & 0xFF) | (b[at + 1] & 0xFF) << 8 | (b[at + 2] & 0xFF) << 16 | b[at + 3] << 24;
  }

  int get(int parameter) {
    int[] value = {-12345};
    assertEquals(OK, g.QVE_GetParameter(handle, parameter, value));
    return value[0];
  }

  @Test
  void newHandleDefaultsAndParameters() {
    int[] value = new int[1];
    assertEquals(OK, g.QVE_GetMode(handle, value));
    assertEquals(1007, value[0]);
    assertEquals(OK, g.QVE_GetTemplateType(handle, value));
    assertEquals(2001, value[0]);
    assertEquals(0, get(301));
    assertEquals(384, get(302));
    assertEquals(0, get(311));
    assertEquals(OK, g.QVE_SetParameter(handle, 302, new int[] {1000}));
    assertEquals(992, get(302));
    assertEquals(-311, g.QVE_SetMode(handle, 1009));
    assertEquals(OK, g.QVE_GetMode(handle, value));
    assertEquals(1007, value[0], "an undefined mode keeps the previous one");
    assertEquals(ERROR, g.QVE_SetParameter(handle, 210, new int[] {1}));
  }

  @Test
  void versionTextArrivesAsItsFirstFourBytes() {
    int kxs = ByteBufferInts.littleEndian("KX_S");
    assertEquals(kxs, get(210));
    assertEquals(OK, g.QVE_GetParameter(handle, 211, new int[1]));
  }

  @Test
  void errorStringsWithoutTerminator() {
    byte[] text = new byte[40];
    assertEquals(OK, g.QVE_GetErrorString(-302, text));
    assertEquals("ERROR: Extraction failed", new String(text, 0, 24, StandardCharsets.US_ASCII));
    assertEquals(0, text[24], "no terminator written, the array's zero stays");
    byte[] unknown = new byte[40];
    assertEquals(ERROR, g.QVE_GetErrorString(-2, unknown));
    assertArrayEquals(new byte[40], unknown, "written only for result 0");
    byte[] small = new byte[23];
    assertEquals(ERROR, g.QVE_GetErrorString(-302, small), "24 characters do not fit 23 bytes");
    assertArrayEquals(new byte[23], small);
  }

  @Test
  void encryptionKeyLengths() {
    assertEquals(ERROR, g.QVE_SetEncryptionKey(handle, new byte[33]));
    assertEquals(OK, g.QVE_SetEncryptionKey(handle, new byte[16]));
    assertEquals(OK, g.QVE_SetEncryptionKey(handle, new byte[0]));
    assertEquals(INVALID, g.QVE_SetEncryptionKey(handle, null));
    int[] size = {-1};
    assertEquals(
        ERROR, g.QVE_EncryptTemplate(handle, new byte[1025], 1025, new byte[2048], size),
        "more than one largest template");
    assertEquals(-1, size[0]);
  }

  @Test
  void bmpFixtureLoadsFromFile() {
    byte[] image = new byte[743 * 775];
    int[] width = new int[1];
    int[] height = new int[1];
    String card = DATA.resolve("card0003_05.bmp").toString();
    assertEquals(OK, g.QVE_LoadImageFromBMPFile(card, image, width, height));
    assertEquals(743, width[0]);
    assertEquals(775, height[0]);
    byte[] small = new byte[743 * 775 - 1];
    int[] w = {-1};
    assertEquals(ERROR, g.QVE_LoadImageFromBMPFile(card, small, w, height), "array one short");
    assertEquals(-1, w[0]);
    assertArrayEquals(new byte[small.length], small);
    assertEquals(
        INVALID, g.QVE_LoadImageFromBMPFile("/nonexistent.bmp", image, width, height));
  }

  @Test
  void bmpRoundTripThroughMemoryForPaddedWidths() {
    for (int width = 1; width <= 9; width++) {
      int height = 3;
      byte[] image = ridges(width, height);
      byte[] bmp = new byte[1078 + ((width + 3) / 4 * 4) * height];
      int[] size = new int[1];
      assertEquals(
          OK, g.QVE_GetImageBufferToBMPImageBuffer(handle, image, width, height, bmp, size));
      assertEquals(bmp.length, size[0]);
      assertEquals(bmp.length, little32(bmp, 2));
      assertEquals(19687, little32(bmp, 38));
      byte[] back = new byte[width * height];
      int[] w = new int[1];
      int[] h = new int[1];
      assertEquals(OK, g.QVE_LoadImageFromBMPBuffer(bmp, size[0], back, w, h));
      assertEquals(width, w[0]);
      assertEquals(height, h[0]);
      assertArrayEquals(image, back, "width " + width);
    }
  }

  @Test
  void wsqFixtureLoadsFromFileAndMemory() throws IOException {
    Path wsq = DATA.resolve("nist_crop_257x363_2.25bpp.wsq");
    byte[] fromFile = new byte[257 * 363];
    byte[] fromMemory = new byte[257 * 363];
    int[] width = new int[1];
    int[] height = new int[1];
    assertEquals(OK, g.QVE_LoadImageFromWSQFile(wsq.toString(), fromFile, width, height));
    assertEquals(257, width[0]);
    assertEquals(363, height[0]);
    byte[] bytes = Files.readAllBytes(wsq);
    assertEquals(OK, g.QVE_LoadImageFromWSQBuffer(bytes, bytes.length, fromMemory, width, height));
    assertArrayEquals(fromFile, fromMemory);
    assertEquals(ERROR, g.QVE_LoadImageFromWSQBuffer(bytes, 100, fromMemory, width, height));
  }

  @Test
  void exportsOfSmallImagesNeverOverrunTheJavaArray() {
    // A 4 x 4 JPEG or JP2 is longer than its 16 pixels.
    byte[] image = ridges(4, 4);
    int[] size = {-1};
    byte[] tight = new byte[16];
    assertEquals(ERROR, g.QVE_GetImageBufferToJPEGImageBuffer(handle, image, 4, 4, tight, size));
    assertEquals(-1, size[0]);
    assertArrayEquals(new byte[16], tight);
    assertEquals(ERROR, g.QVE_GetImageBufferToJP2ImageBuffer(handle, image, 4, 4, tight, size));
    byte[] roomy = new byte[4096];
    assertEquals(OK, g.QVE_GetImageBufferToJPEGImageBuffer(handle, image, 4, 4, roomy, size));
    assertTrue(size[0] > 16);
    assertEquals(0xFFD8, big16(roomy, 0));
  }

  @Test
  void exportFormats() {
    byte[] image = ridges(256, 360);
    byte[] out = new byte[256 * 360 + 4096];
    int[] size = new int[1];
    assertEquals(OK, g.QVE_GetImageBufferTo19794_4ImageBuffer(handle, image, 256, 360, out, size));
    assertEquals(46 + 256 * 360, size[0]);
    assertEquals("FIR\u0000010\u0000", new String(out, 0, 8, StandardCharsets.US_ASCII));
    assertEquals(256, big16(out, 41));
    assertEquals(360, big16(out, 43));
    assertArrayEquals(image, Arrays.copyOfRange(out, 46, size[0]));

    assertEquals(OK, g.QVE_GetImageBufferToJPEGImageBuffer(handle, image, 256, 360, out, size));
    assertEquals("JFIF", new String(out, 6, 4, StandardCharsets.US_ASCII));
    assertEquals(1, out[13], "density in dots per inch");
    assertEquals(96, big16(out, 14));
    assertEquals(96, big16(out, 16));

    assertEquals(OK, g.QVE_GetImageBufferToJP2ImageBuffer(handle, image, 256, 360, out, size));
    assertEquals("jP  ", new String(out, 4, 4, StandardCharsets.US_ASCII));
    assertTrue(size[0] <= 256 * 360 * 0.9, "held to 0.9 of the raw size");
  }

  @Test
  void encryptionRoundTripAndShortKeys() {
    byte[] input = new byte[1000];
    for (int i = 0; i < input.length; i++) input[i] = (byte) (i * 7);
    byte[] sealed = new byte[1024];
    int[] size = new int[1];
    assertEquals(OK, g.QVE_EncryptTemplate(handle, input, 1000, sealed, size));
    assertEquals(1024, size[0]);
    byte[] opened = new byte[1024];
    assertEquals(OK, g.QVE_DecryptTemplate(handle, sealed, 1024, opened, size));
    assertArrayEquals(input, Arrays.copyOf(opened, 1000));
    assertArrayEquals(new byte[24], Arrays.copyOfRange(opened, 1000, 1024));

    byte[] shortKey = new byte[16];
    Arrays.fill(shortKey, (byte) 0x5A);
    byte[] paddedKey = Arrays.copyOf(shortKey, 32);
    byte[] withShort = new byte[1024];
    byte[] withPadded = new byte[1024];
    assertEquals(OK, g.QVE_SetEncryptionKey(handle, shortKey));
    assertEquals(OK, g.QVE_EncryptTemplate(handle, input, 1000, withShort, size));
    assertEquals(OK, g.QVE_SetEncryptionKey(handle, paddedKey));
    assertEquals(OK, g.QVE_EncryptTemplate(handle, input, 1000, withPadded, size));
    assertArrayEquals(withPadded, withShort, "16 key bytes are followed by 16 zero bytes");
    assertNotEquals(Arrays.toString(sealed), Arrays.toString(withShort), "a new key");

    byte[] tooSmall = new byte[1000];
    assertEquals(ERROR, g.QVE_EncryptTemplate(handle, input, 1000, tooSmall, size),
        "1024 bytes do not fit a 1000-byte array");
    assertArrayEquals(new byte[1000], tooSmall);
  }

  static byte[] loadFinger(Glyptor g, String name) {
    byte[] image = new byte[300 * 400];
    int[] width = new int[1];
    int[] height = new int[1];
    String path = Path.of(System.getProperty("kit.source.dir"), "java/glyptor/tests/data", name)
        .toString();
    assertEquals(OK, g.QVE_LoadImageFromBMPFile(path, image, width, height), name);
    assertEquals(300, width[0]);
    assertEquals(400, height[0]);
    return image;
  }

  byte[] extract(byte[] image, int width, int height) {
    byte[] template = new byte[1024];
    int[] size = new int[1];
    int[] quality = {-1};
    assertEquals(OK, g.QVE_Extract(handle, image, width, height, 500, template, size, quality));
    assertTrue(size[0] > 8 && size[0] <= 384, "size " + size[0]);
    assertTrue(quality[0] >= 0 && quality[0] <= 100, "quality " + quality[0]);
    return Arrays.copyOf(template, size[0]);
  }

  @Test
  void extractionFromImageFiles() {
    byte[] template = extract(loadFinger(g, "finger1_imp1.bmp"), 300, 400);
    int[] number = new int[1];
    assertEquals(OK, g.QVE_GetFeatureNumber(handle, template, template.length, number));
    assertTrue(number[0] >= 10, "minutiae " + number[0]);
  }

  @Test
  void coreHintArrivesWithoutTemplate() {
    // The finger pushed into the upper left corner of a larger frame.
    byte[] finger = loadFinger(g, "finger1_imp1.bmp");
    int width = 500;
    int height = 600;
    byte[] frame = new byte[width * height];
    Arrays.fill(frame, (byte) 200);
    for (int y = 80; y < 400; y++) {
      System.arraycopy(finger, y * 300 + 60, frame, (y - 80) * width, 240);
    }
    assertEquals(OK, g.QVE_SetParameter(handle, 301, new int[] {1}));
    byte[] template = new byte[1024];
    Arrays.fill(template, (byte) 0x77);
    int[] size = {-1};
    int[] quality = {-1};
    int result = g.QVE_Extract(handle, frame, width, height, 500, template, size, quality);
    assertTrue(result <= -351 && result >= -359, "a core hint, got " + result);
    byte[] untouched = new byte[1024];
    Arrays.fill(untouched, (byte) 0x77);
    assertArrayEquals(untouched, template);
    assertEquals(-1, size[0]);
    assertEquals(-1, quality[0]);
  }

  long createMatcher() {
    long[] m = new long[1];
    assertEquals(OK, g.QVM_Create(m));
    assertNotEquals(0L, m[0]);
    return m[0];
  }

  @Test
  void matcherHandleParametersAndTexts() {
    long m = createMatcher();
    int[] value = new int[1];
    assertEquals(OK, g.QVM_GetParameter(m, 210, value));
    assertEquals(ByteBufferInts.littleEndian("KX_S"), value[0]);
    assertEquals(OK, g.QVM_GetParameter(m, 302, value));
    assertEquals(4, value[0], "default security level");
    assertEquals(OK, g.QVM_SetParameter(m, 302, new int[] {6}));
    assertEquals(OK, g.QVM_GetParameter(m, 302, value));
    assertEquals(6, value[0]);
    assertEquals(OK, g.QVM_SetTemplateType(m, 2003));
    assertEquals(OK, g.QVM_GetTemplateType(m, value));
    assertEquals(2003, value[0]);
    byte[] text = new byte[64];
    assertEquals(OK, g.QVM_GetErrorString(-112, text));
    assertTrue(text[0] != 0, "a text for a known code");
    assertEquals(OK, g.QVM_Delete(m));
    assertEquals(INVALID, g.QVM_Delete(m), "deleted twice");
    assertEquals(INVALID, g.QVM_GetParameter(m, 302, value));
  }

  /** Templates of two impressions of finger 1 and one impression of finger 2. */
  byte[][] fingerTemplates() {
    return new byte[][] {
      extract(loadFinger(g, "finger1_imp1.bmp"), 300, 400),
      extract(loadFinger(g, "finger1_imp2.bmp"), 300, 400),
      extract(loadFinger(g, "finger2_imp1.bmp"), 300, 400)
    };
  }

  @Test
  void verifyTwoImpressionsOfOneFingerAndOfTwoFingers() {
    byte[][] t = fingerTemplates();
    long m = createMatcher();
    int[] verified = {-1};
    assertEquals(OK, g.QVM_Verify(m, t[0], t[0].length, t[1], t[1].length, verified));
    assertEquals(1, verified[0], "two impressions of finger 1");
    assertEquals(OK, g.QVM_Verify(m, t[0], t[0].length, t[2], t[2].length, verified));
    assertEquals(0, verified[0], "finger 1 against finger 2");
    assertEquals(OK, g.QVM_Verify(m, t[2], t[2].length, t[2], t[2].length, verified));
    assertEquals(1, verified[0], "a template against itself");
    assertEquals(OK, g.QVM_Delete(m));
  }

  @Test
  void identifyFindsTheOtherImpression() {
    byte[][] t = fingerTemplates();
    long m = createMatcher();
    byte[][] gallery = {t[2], t[1]};
    int[] sizes = {t[2].length, t[1].length};
    int[] index = {-7};
    assertEquals(OK, g.QVM_Identify(m, t[0], t[0].length, gallery, sizes, 2, 5000, index));
    assertEquals(1, index[0]);
    index[0] = -7;
    assertEquals(OK, g.QVM_IdentifyMT(m, t[0], t[0].length, gallery, sizes, 2, 5000, index));
    assertEquals(1, index[0]);
    assertEquals(OK, g.QVM_Identify(m, t[0], t[0].length, gallery, sizes, 1, 5000, index));
    assertEquals(-1, index[0], "only finger 2 in the gallery");

    int[] verified = {-1};
    assertEquals(OK, g.QVM_IdentifyInit(m, t[0], t[0].length));
    assertEquals(OK, g.QVM_IdentifyNext(m, t[2], t[2].length, verified));
    assertEquals(0, verified[0]);
    assertEquals(OK, g.QVM_IdentifyNext(m, t[1], t[1].length, verified));
    assertEquals(1, verified[0]);
    assertEquals(OK, g.QVM_AbortIdentify(m));
    assertEquals(OK, g.QVM_Delete(m));
  }

  @Test
  void rotateTemplateTurnsItInPlace() {
    byte[] template = fingerTemplates()[0];
    byte[] turned = template.clone();
    long m = createMatcher();
    assertEquals(OK, g.QVM_RotateTemplate(m, turned, turned.length));
    assertNotEquals(Arrays.toString(template), Arrays.toString(turned));
    assertEquals(INVALID, g.QVM_RotateTemplate(m, turned, turned.length + 1), "short array");
    assertEquals(OK, g.QVM_Delete(m));
  }

  static final long BAD_HANDLE = 0x12345678L;

  /** Every native given a null array, a short array or a bad handle returns a code. */
  static Stream<Arguments> errorPaths() {
    Glyptor g = new Glyptor();
    byte[] image = new byte[64];
    byte[] out = new byte[8192];
    int[] one = new int[1];
    int[] none = new int[0];
    long[] noLong = new long[0];
    byte[][] gallery = {new byte[8], new byte[8]};
    return Stream.of(
        row("QVE_Create null", INVALID, () -> g.QVE_Create(null)),
        row("QVE_Create empty", INVALID, () -> g.QVE_Create(noLong)),
        row("QVE_Delete 0", INVALID, () -> g.QVE_Delete(0)),
        row("QVE_Delete bad", INVALID, () -> g.QVE_Delete(BAD_HANDLE)),
        row("QVE_SetMode bad", INVALID, () -> g.QVE_SetMode(BAD_HANDLE, 1007)),
        row("QVE_GetMode bad", INVALID, () -> g.QVE_GetMode(BAD_HANDLE, one)),
        row("QVE_GetMode null", INVALID, () -> g.QVE_GetMode(0, null)),
        row("QVE_SetParameter empty", INVALID, () -> g.QVE_SetParameter(0, 301, none)),
        row("QVE_SetParameter bad", INVALID, () -> g.QVE_SetParameter(BAD_HANDLE, 301, one)),
        row("QVE_GetParameter null", INVALID, () -> g.QVE_GetParameter(0, 301, null)),
        row("QVE_GetParameter bad", INVALID, () -> g.QVE_GetParameter(BAD_HANDLE, 301, one)),
        row("QVE_SetTemplateType bad", INVALID, () -> g.QVE_SetTemplateType(BAD_HANDLE, 2001)),
        row("QVE_GetTemplateType empty", INVALID, () -> g.QVE_GetTemplateType(0, none)),
        row("QVE_GetErrorString null", INVALID, () -> g.QVE_GetErrorString(0, null)),
        row("QVE_GetFeatureNumber null", INVALID, () -> g.QVE_GetFeatureNumber(0, null, 8, one)),
        row("QVE_GetFeatureNumber short", INVALID,
            () -> g.QVE_GetFeatureNumber(0, image, 65, one)),
        row("QVE_GetFeatureNumber negative", INVALID,
            () -> g.QVE_GetFeatureNumber(0, image, -1, one)),
        row("QVE_GetFeatureNumber bad", INVALID,
            () -> g.QVE_GetFeatureNumber(BAD_HANDLE, image, 8, one)),
        row("QVE_SetEncryptionKey bad", INVALID,
            () -> g.QVE_SetEncryptionKey(BAD_HANDLE, new byte[32])),
        row("QVE_EncryptTemplate null in", INVALID,
            () -> g.QVE_EncryptTemplate(0, null, 8, out, one)),
        row("QVE_EncryptTemplate short in", INVALID,
            () -> g.QVE_EncryptTemplate(0, image, 65, out, one)),
        row("QVE_EncryptTemplate null out", INVALID,
            () -> g.QVE_EncryptTemplate(0, image, 8, null, one)),
        row("QVE_DecryptTemplate no size", INVALID,
            () -> g.QVE_DecryptTemplate(0, image, 8, out, none)),
        row("QVE_DecryptTemplate bad", INVALID,
            () -> g.QVE_DecryptTemplate(BAD_HANDLE, image, 32, out, one)),
        row("QVE_Extract null image", INVALID,
            () -> g.QVE_Extract(0, null, 8, 8, 500, out, one, one)),
        row("QVE_Extract short image", INVALID,
            () -> g.QVE_Extract(0, image, 8, 9, 500, out, one, one)),
        row("QVE_Extract no quality", INVALID,
            () -> g.QVE_Extract(0, image, 8, 8, 500, out, one, none)),
        row("QVE_Extract bad", INVALID,
            () -> g.QVE_Extract(BAD_HANDLE, image, 8, 8, 500, out, one, one)),
        row("QVE_LoadImageFromBMPFile null name", INVALID,
            () -> g.QVE_LoadImageFromBMPFile(null, out, one, one)),
        row("QVE_LoadImageFromBMPFile null image", INVALID,
            () -> g.QVE_LoadImageFromBMPFile("x.bmp", null, one, one)),
        row("QVE_LoadImageFromBMPBuffer short", INVALID,
            () -> g.QVE_LoadImageFromBMPBuffer(image, 65, out, one, one)),
        row("QVE_LoadImageFromBMPBuffer no width", INVALID,
            () -> g.QVE_LoadImageFromBMPBuffer(image, 64, out, none, one)),
        row("QVE_LoadImageFromBMPBuffer garbage", ERROR,
            () -> g.QVE_LoadImageFromBMPBuffer(image, 64, out, one, one)),
        row("QVE_LoadImageFromWSQFile null height", INVALID,
            () -> g.QVE_LoadImageFromWSQFile("x.wsq", out, one, null)),
        row("QVE_LoadImageFromWSQBuffer null", INVALID,
            () -> g.QVE_LoadImageFromWSQBuffer(null, 0, out, one, one)),
        row("QVE_LoadImageFromWSQBuffer garbage", ERROR,
            () -> g.QVE_LoadImageFromWSQBuffer(image, 64, out, one, one)),
        row("QVE_GetImageBufferToBMPImageBuffer short image", INVALID,
            () -> g.QVE_GetImageBufferToBMPImageBuffer(0, image, 8, 9, out, one)),
        row("QVE_GetImageBufferToBMPImageBuffer bad", INVALID,
            () -> g.QVE_GetImageBufferToBMPImageBuffer(BAD_HANDLE, image, 8, 8, out, one)),
        row("QVE_GetImageBufferTo19794_4ImageBuffer null out", INVALID,
            () -> g.QVE_GetImageBufferTo19794_4ImageBuffer(0, image, 8, 8, null, one)),
        row("QVE_GetImageBufferToJPEGImageBuffer no size", INVALID,
            () -> g.QVE_GetImageBufferToJPEGImageBuffer(0, image, 8, 8, out, none)),
        row("QVE_GetImageBufferToJP2ImageBuffer null image", INVALID,
            () -> g.QVE_GetImageBufferToJP2ImageBuffer(0, null, 8, 8, out, one)),
        row("QVM_Create null", INVALID, () -> g.QVM_Create(null)),
        row("QVM_Delete 0", INVALID, () -> g.QVM_Delete(0)),
        row("QVM_Delete bad", INVALID, () -> g.QVM_Delete(BAD_HANDLE)),
        row("QVM_SetTemplateType bad", INVALID, () -> g.QVM_SetTemplateType(BAD_HANDLE, 2001)),
        row("QVM_Verify bad", INVALID, () -> g.QVM_Verify(BAD_HANDLE, image, 8, image, 8, one)),
        row("QVM_Identify bad", INVALID,
            () -> g.QVM_Identify(BAD_HANDLE, image, 8, gallery, new int[] {8, 8}, 2, 1000, one)),
        row("QVM_AbortIdentify bad", INVALID, () -> g.QVM_AbortIdentify(BAD_HANDLE)),
        row("QVM_GetParameter empty", INVALID, () -> g.QVM_GetParameter(0, 301, none)),
        row("QVM_SetParameter null", INVALID, () -> g.QVM_SetParameter(0, 301, null)),
        row("QVM_GetTemplateType null", INVALID, () -> g.QVM_GetTemplateType(0, null)),
        row("QVM_GetErrorString null", INVALID, () -> g.QVM_GetErrorString(0, null)),
        row("QVM_RotateTemplate short", INVALID, () -> g.QVM_RotateTemplate(0, image, 65)),
        row("QVM_Verify null", INVALID, () -> g.QVM_Verify(0, null, 8, image, 8, one)),
        row("QVM_Verify short", INVALID, () -> g.QVM_Verify(0, image, 8, image, 65, one)),
        row("QVM_Verify no result", INVALID, () -> g.QVM_Verify(0, image, 8, image, 8, none)),
        row("QVM_Identify short sizes", INVALID,
            () -> g.QVM_Identify(0, image, 8, gallery, new int[] {8}, 2, 1000, one)),
        row("QVM_Identify short element", INVALID,
            () -> g.QVM_Identify(0, image, 8, gallery, new int[] {8, 9}, 2, 1000, one)),
        row("QVM_Identify null element", INVALID,
            () -> g.QVM_Identify(0, image, 8, new byte[][] {null}, new int[] {8}, 1, 1000, one)),
        row("QVM_IdentifyMT negative count", INVALID,
            () -> g.QVM_IdentifyMT(0, image, 8, gallery, new int[] {8, 8}, -1, 1000, one)),
        row("QVM_IdentifyMT null gallery", INVALID,
            () -> g.QVM_IdentifyMT(0, image, 8, null, new int[] {8}, 1, 1000, one)),
        row("QVM_IdentifyInit short", INVALID, () -> g.QVM_IdentifyInit(0, image, 65)),
        row("QVM_IdentifyNext no result", INVALID,
            () -> g.QVM_IdentifyNext(0, image, 8, none)));
  }

  static Arguments row(String name, int expected, IntSupplier call) {
    return Arguments.of(name, expected, call);
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("errorPaths")
  void errorPathReturnsItsCode(String name, int expected, IntSupplier call) {
    assertEquals(expected, call.getAsInt(), name);
  }

  /** Little-endian int of four ASCII characters. */
  static final class ByteBufferInts {
    static int littleEndian(String four) {
      byte[] b = four.getBytes(StandardCharsets.US_ASCII);
      return little32(b, 0);
    }
  }
}
