package com.velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.velmora.sim.SimulatedScanners;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every virtual scanner of the build through QuillonSDK in a real JVM, one model at a time: prints
 * of fpgen fingers (folder in QUILLON_PRINTS: 1_1, 1_2 of finger 1, 2_1 of finger 2) are placed on
 * the sensor, captured, extracted and matched; the hot-plug callback hears scanners come and go; a
 * lifted finger and a pulled plug end captures with their result codes. A model the scanner API
 * cannot open yet (no sensor model in the build) is skipped; the type-5 scanner must be there.
 *
 * <p>The first-generation and adapter scanners capture single images only, and the hot-plug
 * service does not hear them come and go (their drivers' device classes are not among those it
 * watches): QVS_Init and QVS_Update find them. The scanner API has no query for either, so the
 * tests tell these scanners by the type it reports for them, and check what they do instead.
 */
class ScannerCaptureTest {
  static final int OK = 0;
  static final int INVALID = -112;
  static final int CAPTURE_FAILED = -212;
  static final int PARAM_TIMEOUT = 201;
  static final int NOT_SUPPORTED = -111;
  static final int ERROR_CODE = -1;
  static final int SCANNER_ADAPTER = 1001;
  static final int SCANNER_TYPE1 = 1002;
  static final int SCANNER_NETWORK = 1010;
  // A guard against a hang only: a capture here has a finger and ends within a second on an idle
  // machine; a loaded one may take many times that. The tests never wait it out.
  static final int CAPTURE_TIMEOUT_MS = 120_000;
  // A hot-plug event comes after the device has settled (about 0.6 s), a frame within a few
  // milliseconds; as a bound, a guard against a hang only.
  static final long EVENT_WAIT_S = 120;

  static final QuillonSDK sdk = new QuillonSDK();
  static final SimulatedScanners sim = new SimulatedScanners();
  static Path prints;

  /** Hot-plug events as they reach Java, from any thread. */
  public static class Events {
    static final BlockingQueue<String> heard = new LinkedBlockingQueue<>();

    public Events() {}

    public void onEvent(char[] id, int attached) {
      int end = 0;
      while (end < id.length && id[end] != 0) end++;
      heard.add(attached + ":" + new String(id, 0, end) + ":" + id.length);
    }
  }

  /** Streamed frames: how many, of what size, on which thread. */
  public static class Frames {
    static final AtomicInteger count = new AtomicInteger();
    static final AtomicReference<String> size = new AtomicReference<>();
    static final AtomicReference<Thread> thread = new AtomicReference<>();
    static volatile CountDownLatch three = new CountDownLatch(3);

    public Frames() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      count.incrementAndGet();
      size.set(width + "x" + height + "@" + resolution + ":" + image.length);
      thread.set(Thread.currentThread());
      three.countDown();
    }
  }

  /** Frames of one of two streams running at once, counted apart. */
  public static class FirstStream {
    static final AtomicInteger count = new AtomicInteger();
    static volatile CountDownLatch frames = new CountDownLatch(3);

    public FirstStream() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      count.incrementAndGet();
      frames.countDown();
    }
  }

  /** Frames of the other stream. */
  public static class SecondStream {
    static final AtomicInteger count = new AtomicInteger();
    static volatile CountDownLatch frames = new CountDownLatch(3);

    public SecondStream() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      count.incrementAndGet();
      frames.countDown();
    }
  }

  /** A scanner callback that runs `work` on a second thread and waits for it to end. */
  public static class WaitingEvents {
    static volatile Runnable work;
    static final BlockingQueue<Boolean> finished = new LinkedBlockingQueue<>();

    public WaitingEvents() {}

    public void onEvent(char[] id, int attached) throws InterruptedException {
      Runnable job = work;
      work = null;
      if (job == null) return;
      Thread second = new Thread(job);
      second.start();
      second.join(TimeUnit.SECONDS.toMillis(DEADLOCK_GUARD_S));
      finished.add(!second.isAlive());
    }
  }

  // A guard against a deadlock, not a timing goal.
  static final long DEADLOCK_GUARD_S = 60;

  /** A plugged virtual scanner the scanner API has opened. */
  record Scanner(String model, long device, long handle, int width, int height) {}

  static Stream<String> models() {
    String[][] names = new String[1][];
    assertEquals(OK, sim.models(names, new int[1][]));
    assertTrue(Arrays.asList(names[0]).contains("type5"), Arrays.toString(names[0]));
    return Arrays.stream(names[0]);
  }

  @BeforeAll
  static void findPrints() {
    String folder = System.getenv("QUILLON_PRINTS");
    assertTrue(folder != null && Files.isDirectory(Path.of(folder)), "prints folder " + folder);
    prints = Path.of(folder);
  }

  /** Devices on the bus, so that a failed test leaves none behind for the next. */
  static final java.util.Set<Long> plugged = new java.util.HashSet<>();

  static void plug(String model, long[] device) {
    assertEquals(OK, sim.plug(model, device));
    plugged.add(device[0]);
  }

  static void unplug(long device) {
    plugged.remove(device);
    assertEquals(OK, sim.unplug(device));
  }

  @AfterEach
  void closeTheKit() {
    sdk.QVS_RemoveScannerCallback();
    sdk.QVS_Uninit();
    for (long device : plugged) sim.unplug(device);
    plugged.clear();
  }

  /** Models the scanner API could not open: later tests skip them without plugging. */
  static final java.util.Set<String> unopened = new java.util.HashSet<>();

  /** Plugs one scanner of `model` into an empty bus and initialises the kit on it. */
  static Scanner open(String model) {
    assumeTrue(!unopened.contains(model), model + ": no sensor model in this build");
    long[] device = {0};
    plug(model, device);
    assertEquals(OK, sdk.QVS_Init());
    int[] count = {-1};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    if (count[0] == 0) {
      assertEquals(OK, sdk.QVS_Uninit());
      unplug(device[0]);
      assertNotEquals("type5", model, "the type-5 scanner is opened");
      unopened.add(model);
      assumeTrue(false, model + ": the scanner API has no sensor model for it in this build");
    }
    assertEquals(1, count[0]);
    long[] h = {0};
    assertEquals(OK, sdk.QVS_GetScannerHandle(0, h));
    int[] w = {0};
    int[] ht = {0};
    int[] r = {0};
    assertEquals(OK, sdk.QVS_GetCaptureImageBufferInfo(h[0], w, ht, r));
    String size = w[0] + "x" + ht[0] + "@" + r[0];
    assertTrue(w[0] > 0 && ht[0] > 0 && r[0] == 500, model + ": " + size);
    assertEquals(OK, sdk.QVS_SetParameter(h[0], PARAM_TIMEOUT, new int[] {CAPTURE_TIMEOUT_MS}));
    return new Scanner(model, device[0], h[0], w[0], ht[0]);
  }

  /** A scanner that neither streams nor is followed by the hot-plug service. */
  // The network scanner captures as soon as it sees a finger and ends its
  // stream with that image; its stream runs on while the platen is empty.
  static boolean streamEndsAtTheCapture(long handle) {
    int[] type = {0};
    assertEquals(OK, sdk.QVS_GetScannerType(handle, type));
    return type[0] == SCANNER_NETWORK;
  }

  // A finger for a stream that must run on: none for the network scanner.
  static void fingerForAStream(long handle, long device) {
    if (streamEndsAtTheCapture(handle)) {
      assertEquals(OK, sim.lift(device));
    } else {
      assertEquals(OK, sim.present(device, print("1_1")));
    }
  }

  /**
   * No capture timeout: a stream or automatic capture that the test ends (abort, unplug, close)
   * runs until then, however long the steps between take on a loaded machine. A scanner plugged in
   * while the kit runs has the default timeout of 5 s, which would end its stream by itself.
   */
  static void untilEndedByTheTest(long handle) {
    assertEquals(OK, sdk.QVS_SetParameter(handle, PARAM_TIMEOUT, new int[] {0}));
  }

  static boolean singleImageOnly(long handle) {
    int[] type = {0};
    assertEquals(OK, sdk.QVS_GetScannerType(handle, type));
    return type[0] == SCANNER_ADAPTER || type[0] == SCANNER_TYPE1;
  }

  static int scannerNumber() {
    int[] count = {-1};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    return count[0];
  }

  static void close(Scanner scanner) {
    assertEquals(OK, sdk.QVS_Uninit());
    unplug(scanner.device());
  }

  static String print(String name) {
    return prints.resolve(name + ".pgm").toString();
  }

  /** Places a print, captures it and returns its template. */
  static byte[] captureTemplate(Scanner scanner, String name) {
    String what = scanner.model() + " " + name;
    assertEquals(OK, sim.present(scanner.device(), print(name)), what);
    assertEquals(OK, sdk.QVS_CaptureSingleImage(scanner.handle()), what);
    byte[] image = new byte[scanner.width() * scanner.height()];
    assertEquals(OK, sdk.QVS_GetCaptureImageBuffer(scanner.handle(), image));
    int dark = 0;
    for (byte b : image) if ((b & 0xFF) < 128) dark++;
    assertTrue(dark > image.length / 20, what + ": ridges in the captured image: " + dark);
    byte[] template = new byte[1024];
    int[] size = {0};
    int[] quality = {0};
    assertEquals(OK, sdk.QVS_ExtractEx(scanner.handle(), 1024, template, size, quality), what);
    assertTrue(
        size[0] > 0 && quality[0] > 0, what + ": size " + size[0] + ", quality " + quality[0]);
    return Arrays.copyOf(template, size[0]);
  }

  static int verify(long matcher, byte[] a, byte[] b) {
    int[] verified = {-1};
    assertEquals(OK, sdk.QVM_Verify(matcher, a, a.length, b, b.length, verified));
    return verified[0];
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void twoImpressionsOfOneFingerMatchAndAnotherFingerDoesNot(String model) {
    Scanner scanner = open(model);
    byte[] first = captureTemplate(scanner, "1_1");
    byte[] second = captureTemplate(scanner, "1_2");
    byte[] other = captureTemplate(scanner, "2_1");
    close(scanner);

    long[] matcher = {0};
    assertEquals(OK, sdk.QVM_Create(matcher));
    try {
      assertEquals(1, verify(matcher[0], first, second), model + ": finger 1, impressions 1, 2");
      assertEquals(0, verify(matcher[0], first, other), model + ": fingers 1 and 2");
      assertEquals(0, verify(matcher[0], second, other), model + ": fingers 1 and 2, impression 2");
      int[] index = {-1};
      byte[][] gallery = {other, first};
      int[] sizes = {other.length, first.length};
      assertEquals(
          OK, sdk.QVM_Identify(matcher[0], second, second.length, gallery, sizes, 2, 0, index));
      assertEquals(1, index[0], model + ": finger 1 found among the enrolments");
      index[0] = -1;
      assertEquals(
          OK, sdk.QVM_IdentifyMT(matcher[0], second, second.length, gallery, sizes, 2, 0, index));
      assertEquals(1, index[0], model + ": finger 1 found by the two-thread search");
    } finally {
      assertEquals(OK, sdk.QVM_Delete(matcher[0]));
    }
  }

  static int littleEndian(byte[] b, int at) {
    return (b[at] & 0xFF)
        | (b[at + 1] & 0xFF) << 8
        | (b[at + 2] & 0xFF) << 16
        | (b[at + 3] & 0xFF) << 24;
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void aCaptureExportsAndItsTemplateRoundTripsInEveryEncryptionMode(String model) {
    Scanner scanner = open(model);
    byte[] template = captureTemplate(scanner, "1_1");
    long h = scanner.handle();
    int pixels = scanner.width() * scanner.height();

    byte[] bmp = new byte[pixels + 4096];
    int[] bmpSize = {0};
    assertEquals(OK, sdk.QVS_GetCaptureImageBufferToBMPImageBuffer(h, bmp, bmpSize));
    assertEquals("BM", new String(bmp, 0, 2, java.nio.charset.StandardCharsets.US_ASCII));
    assertEquals(bmpSize[0], littleEndian(bmp, 2), "the BMP's own size field");
    assertTrue(bmpSize[0] >= pixels + 54, "header, palette and pixels: " + bmpSize[0]);

    byte[] wsq = new byte[pixels];
    int[] wsqSize = {0};
    assertEquals(OK, sdk.QVS_GetCaptureImageBufferToWSQImageBuffer(h, 0.75f, wsq, wsqSize));
    assertTrue(wsqSize[0] > 0 && wsqSize[0] < pixels / 2, "WSQ of " + wsqSize[0] + " bytes");
    assertEquals(0xFF, wsq[0] & 0xFF);
    assertEquals(0xA0, wsq[1] & 0xFF);
    byte[] decoded = new byte[bmp.length];
    int[] decodedSize = {0};
    byte[] wsqOnly = Arrays.copyOf(wsq, wsqSize[0]);
    assertEquals(
        OK, sdk.QVS_DecompressWSQBMPMem(h, wsqOnly, wsqOnly.length, decoded, decodedSize));
    assertEquals(bmpSize[0], decodedSize[0], "the WSQ reads back as a BMP of the capture's size");
    assertEquals("BM", new String(decoded, 0, 2, java.nio.charset.StandardCharsets.US_ASCII));

    byte[] record = new byte[pixels + 4096];
    int[] recordSize = {0};
    assertEquals(
        OK, sdk.QVS_GetCaptureImageBufferTo19794_4ImageBuffer(h, record, recordSize, 0, 0f));
    assertEquals("FIR\0", new String(record, 0, 4, java.nio.charset.StandardCharsets.US_ASCII));
    assertTrue(recordSize[0] > pixels, "an uncompressed record: " + recordSize[0]);

    byte[] key = new byte[32];
    byte[] iv = new byte[16];
    for (int i = 0; i < key.length; i++) key[i] = (byte) (7 * i + 1);
    for (int i = 0; i < iv.length; i++) iv[i] = (byte) (11 * i + 3);
    for (int mode = 0; mode <= 6; mode++) {
      assertEquals(OK, sdk.QVS_SetEncryptionKeyEx(h, mode, key, iv), "mode " + mode);
      byte[] sealed = new byte[1024];
      int[] sealedSize = {0};
      assertEquals(OK, sdk.QVS_EncryptTemplate(h, template, template.length, sealed, sealedSize),
          "mode " + mode);
      assertTrue(sealedSize[0] >= template.length, "mode " + mode);
      byte[] opened = new byte[1024];
      int[] openedSize = {0};
      assertEquals(OK, sdk.QVS_DecryptTemplate(h, sealed, sealedSize[0], opened, openedSize),
          "mode " + mode);
      // Padding to the cipher's block stays (zeros after the template).
      assertTrue(openedSize[0] >= template.length, "mode " + mode + ": " + openedSize[0]);
      assertArrayEquals(template, Arrays.copyOf(opened, template.length), "mode " + mode);
      assertArrayEquals(
          new byte[openedSize[0] - template.length],
          Arrays.copyOfRange(opened, template.length, openedSize[0]), "mode " + mode);
    }
    close(scanner);
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void aCaptureWithoutFingerFailsAtItsTimeoutWithAWhiteImage(String model) {
    Scanner scanner = open(model);
    assertEquals(OK, sim.lift(scanner.device()));
    assertEquals(OK, sdk.QVS_SetParameter(scanner.handle(), PARAM_TIMEOUT, new int[] {300}));
    assertEquals(CAPTURE_FAILED, sdk.QVS_CaptureSingleImage(scanner.handle()));
    byte[] image = new byte[scanner.width() * scanner.height()];
    assertEquals(OK, sdk.QVS_GetCaptureImageBuffer(scanner.handle(), image));
    byte[] white = new byte[image.length];
    Arrays.fill(white, (byte) 0xFF);
    assertArrayEquals(white, image, "an old image is never taken for a new one");
    close(scanner);
  }

  /** A callback class that cannot be made: abstract. */
  public abstract static class AbstractFrames {
    public AbstractFrames() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {}
  }

  /** A callback class without a constructor that takes no arguments. */
  public static class FramesWithArguments {
    public FramesWithArguments(int unused) {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {}
  }

  /** A callback class whose onFrame takes other arguments than a frame. */
  public static class FramesOfAnotherShape {
    public FramesOfAnotherShape() {}

    public void onFrame(int fingerOn, byte[] image) {}
  }

  /**
   * A class that could never take a frame (abstract, no constructor without arguments, no method
   * of that name with the frame's arguments) is refused at the start with -1, as a missing class
   * is, instead of a capture that runs and delivers nothing.
   */
  @ParameterizedTest(name = "{0}")
  @org.junit.jupiter.params.provider.CsvSource({
    "abstract, com.velmora.ScannerCaptureTest$AbstractFrames, onFrame",
    "no constructor without arguments, com.velmora.ScannerCaptureTest$FramesWithArguments, onFrame",
    "no such method, com.velmora.ScannerCaptureTest$Frames, onFrames",
    "another signature, com.velmora.ScannerCaptureTest$FramesOfAnotherShape, onFrame",
  })
  void aClassThatCannotTakeFramesIsRefusedAtTheStart(String why, String type, String method) {
    Scanner scanner = open("type5");
    assertEquals(OK, sdk.QVS_SetClassName(type));
    int[] capturing = {1};
    assertEquals(ERROR_CODE, sdk.QVS_StartCapturing(scanner.handle(), method), why);
    assertEquals(OK, sdk.QVS_IsCapturing(scanner.handle(), capturing));
    assertEquals(0, capturing[0], why + ": nothing started");
    assertEquals(ERROR_CODE, sdk.QVS_StartAutoCapture(scanner.handle(), method), why);
    assertEquals(OK, sdk.QVS_IsCapturing(scanner.handle(), capturing));
    assertEquals(0, capturing[0], why + ": nothing started");
    close(scanner);
  }

  /** One field of /proc/self/status, in kB. */
  static long statusKb(String field) throws java.io.IOException {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
      if (line.startsWith(field + ":")) {
        return Long.parseLong(line.substring(field.length() + 1).replace("kB", "").trim());
      }
    }
    throw new AssertionError(field + " not in /proc/self/status");
  }

  /**
   * The image copy into a Java array takes native memory for the image only, however long the
   * array: the process's peak resident size grows by far less than the array's length.
   */
  @org.junit.jupiter.api.Test
  void theImageCopyTakesNoMoreNativeMemoryThanTheImage() throws Exception {
    Scanner scanner = open("type5");
    int pixels = scanner.width() * scanner.height();
    byte[] image = new byte[pixels];
    assertEquals(OK, sdk.QVS_GetCaptureImageBuffer(scanner.handle(), image));
    final int arrayBytes = 256 << 20;
    final long boundKb = 64 << 10;
    byte[] large = new byte[arrayBytes];
    Arrays.fill(large, (byte) 0x5A);
    // Writing 5 sets the peak resident size back to the current one.
    try {
      Files.writeString(Path.of("/proc/self/clear_refs"), "5");
    } catch (java.io.IOException e) {
      assumeTrue(false, "the peak resident size cannot be reset here: " + e);
    }
    long residentKb = statusKb("VmHWM");
    assertEquals(OK, sdk.QVS_GetCaptureImageBuffer(scanner.handle(), large));
    long grownKb = statusKb("VmHWM") - residentKb;
    assertTrue(grownKb < boundKb, "the copy grew the peak by " + grownKb + " kB");
    assertArrayEquals(image, Arrays.copyOf(large, pixels), "the image");
    for (int i = pixels; i < arrayBytes; i += 4096) {
      assertEquals((byte) 0x5A, large[i], "nothing written after the image");
    }
    close(scanner);
  }

  static void awaitCaptureEnd(long handle) throws InterruptedException {
    int[] capturing = {1};
    for (int i = 0; i < EVENT_WAIT_S * 200 && capturing[0] != 0; i++) {
      assertEquals(OK, sdk.QVS_IsCapturing(handle, capturing));
      if (capturing[0] != 0) Thread.sleep(5);
    }
    assertEquals(0, capturing[0], "the capture ended");
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void streamedFramesReachANewJavaObjectOnTheCaptureThreadUntilAborted(String model)
      throws Exception {
    Scanner scanner = open(model);
    fingerForAStream(scanner.handle(), scanner.device());
    untilEndedByTheTest(scanner.handle());
    Frames.count.set(0);
    Frames.three = new CountDownLatch(3);
    assertEquals(OK, sdk.QVS_SetClassName(Frames.class.getName()));
    int started = sdk.QVS_StartCapturing(scanner.handle(), "onFrame");
    if (singleImageOnly(scanner.handle())) {
      assertEquals(NOT_SUPPORTED, started, model + " captures single images only");
      int[] capturing = {1};
      assertEquals(OK, sdk.QVS_IsCapturing(scanner.handle(), capturing));
      assertEquals(0, capturing[0], "a refused start leaves no capture running");
      assertEquals(0, Frames.count.get());
      // The refusal leaves the scanner as it was.
      assertEquals(OK, sdk.QVS_CaptureSingleImage(scanner.handle()));
      close(scanner);
      return;
    }
    assertEquals(OK, started);
    assertTrue(Frames.three.await(EVENT_WAIT_S, TimeUnit.SECONDS), "three frames");
    assertEquals(OK, sdk.QVS_AbortCapturing(scanner.handle()));
    // The abort returns once the capture has ended: no frame after it, and a new start may
    // follow at once.
    int framesAtAbort = Frames.count.get();
    int[] capturing = {1};
    assertEquals(OK, sdk.QVS_IsCapturing(scanner.handle(), capturing));
    assertEquals(0, capturing[0], "no capture after the abort returned");
    Frames.three = new CountDownLatch(1);
    assertEquals(OK, sdk.QVS_StartCapturing(scanner.handle(), "onFrame"), "restart at once");
    assertTrue(Frames.three.await(EVENT_WAIT_S, TimeUnit.SECONDS), "a frame of the restart");
    assertEquals(OK, sdk.QVS_AbortCapturing(scanner.handle()));
    framesAtAbort = Frames.count.get();
    assertEquals(OK, sdk.QVS_Uninit());  // joins every kit thread
    assertEquals(framesAtAbort, Frames.count.get(), "no frame after the abort returned");
    int pixels = scanner.width() * scanner.height();
    assertEquals(scanner.width() + "x" + scanner.height() + "@500:" + pixels, Frames.size.get());
    assertNotEquals(Thread.currentThread(), Frames.thread.get());
    unplug(scanner.device());
  }

  // The models whose scanners capture automatically (QVS_StartAutoCapture); the others give -111.
  static final java.util.Set<String> AUTO_CAPTURE = java.util.Set.of("type5", "type7", "type32");

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void automaticCaptureDeliversTheFingerOnModelsThatHaveIt(String model) throws Exception {
    Scanner scanner = open(model);
    assertEquals(OK, sim.present(scanner.device(), print("1_1")));
    untilEndedByTheTest(scanner.handle());
    Frames.count.set(0);
    Frames.three = new CountDownLatch(1);
    assertEquals(OK, sdk.QVS_SetClassName(Frames.class.getName()));
    int started = sdk.QVS_StartAutoCapture(scanner.handle(), "onFrame");
    int[] capturing = {1};
    if (!AUTO_CAPTURE.contains(model)) {
      assertEquals(NOT_SUPPORTED, started, model + " has no automatic capture");
      assertEquals(OK, sdk.QVS_IsCapturing(scanner.handle(), capturing));
      assertEquals(0, capturing[0]);
      close(scanner);
      return;
    }
    assertEquals(OK, started, model);
    assertTrue(Frames.three.await(EVENT_WAIT_S, TimeUnit.SECONDS), model + ": a captured finger");
    int pixels = scanner.width() * scanner.height();
    assertEquals(scanner.width() + "x" + scanner.height() + "@500:" + pixels, Frames.size.get());
    assertEquals(OK, sdk.QVS_AbortCapturing(scanner.handle()));
    assertEquals(OK, sdk.QVS_IsCapturing(scanner.handle(), capturing));
    assertEquals(0, capturing[0], "no capture after the abort returned");
    close(scanner);
  }

  /** The parameter conventions of the natives, on a real scanner handle. */
  @org.junit.jupiter.api.Test
  void parametersTemplatesAndSelectionOnARealHandle() {
    Scanner scanner = open("type5");
    long h = scanner.handle();
    int[] value = {0};
    assertEquals(OK, sdk.QVS_SetParameter(h, PARAM_TIMEOUT, new int[] {1234}));
    assertEquals(OK, sdk.QVS_GetParameter(h, PARAM_TIMEOUT, value));
    assertEquals(1234, value[0], "201 gives the capture timeout");

    // Text parameters travel as the int's bytes: "de" is 'd' + 'e' * 256.
    int de = 'd' + 'e' * 256;
    assertEquals(OK, sdk.QVS_SetParameter(h, 401, new int[] {de}));
    assertEquals(OK, sdk.QVS_GetParameter(h, 401, value));
    assertEquals(de, value[0], "the language's two letters");
    value[0] = 7;
    assertEquals(ERROR_CODE, sdk.QVS_SetParameter(h, 401, new int[] {'d'}), "one letter");
    assertEquals(OK, sdk.QVS_GetParameter(h, 401, value));
    assertEquals(de, value[0], "a refused language leaves the old one");

    assertEquals(OK, sim.present(scanner.device(), print("1_1")));
    assertEquals(OK, sdk.QVS_CaptureSingleImage(h));
    byte[] template = new byte[1024];
    int[] size = {0};
    int[] quality = {0};
    assertEquals(OK, sdk.QVS_ExtractEx(h, 2000, template, size, quality), "maxSize 2000");
    assertTrue(size[0] > 0 && size[0] <= 1024, "handled as 1024: " + size[0]);

    byte[] one = Arrays.copyOf(template, size[0]);
    byte[][] inputs = {one, one, one};
    int[] inputSizes = {one.length, one.length, one.length};
    byte[][] outputs = {new byte[5], new byte[5], new byte[5]};
    int[] outputSizes = {9, 9, 9};
    assertEquals(
        NOT_SUPPORTED,
        sdk.QVS_SelectTemplateEx(h, 1024, inputs, inputSizes, 3, outputs, outputSizes, 3),
        "three out of three");
    assertArrayEquals(new int[] {0, 0, 0}, outputSizes);
    for (byte[] output : outputs) assertEquals(0, output.length, "an empty output array");
    close(scanner);
  }

  /**
   * The scanner callback runs on the hot-plug thread; it may wait for a thread that closes and
   * reopens every scanner (QVS_Update) or uninitialises the kit.
   */
  @ParameterizedTest(name = "{0}")
  @org.junit.jupiter.params.provider.ValueSource(strings = {"QVS_Update", "QVS_Uninit"})
  void aScannerCallbackMayWaitForAThreadThatOpensClosesOrUninitialises(String call)
      throws Exception {
    Scanner scanner = open("type5");
    WaitingEvents.finished.clear();
    WaitingEvents.work =
        call.equals("QVS_Update") ? () -> sdk.QVS_Update() : () -> sdk.QVS_Uninit();
    assertEquals(OK, sdk.QVS_SetClassName(WaitingEvents.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    long[] second = {0};
    plug("type5", second);
    assertEquals(
        Boolean.TRUE,
        WaitingEvents.finished.poll(DEADLOCK_GUARD_S * 2, TimeUnit.SECONDS),
        call + " from a thread the callback waits for");
    if (call.equals("QVS_Update")) assertEquals(2, scannerNumber(), "both scanners reopened");
  }

  /**
   * Handles are table positions: the streaming scanner at position 1 moves to 0 when the scanner
   * at 0 is unplugged, and a scanner plugged next lands at 1. A stream started there has a target
   * of its own; the first stream still reaches its own callback.
   */
  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void aStreamThatMovedKeepsItsCallbackWhenAnotherStartsAtItsOldPosition(String model)
      throws Exception {
    Scanner first = open(model);
    assumeTrue(!singleImageOnly(first.handle()), model + " captures single images only");
    assumeTrue(!streamEndsAtTheCapture(first.handle()), model + " ends its stream at a finger");
    Events.heard.clear();
    assertEquals(OK, sdk.QVS_SetClassName(Events.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    long[] second = {0};
    long streaming = plugSecond(model, second);
    String streamingId = idOf(streaming);
    String firstId = idOf(first.handle());
    assertEquals(OK, sim.present(second[0], print("1_1")));
    untilEndedByTheTest(streaming);
    FirstStream.frames = new CountDownLatch(3);
    assertEquals(OK, sdk.QVS_SetClassName(FirstStream.class.getName()));
    assertEquals(OK, sdk.QVS_StartCapturing(streaming, "onFrame"));
    assertTrue(FirstStream.frames.await(EVENT_WAIT_S, TimeUnit.SECONDS), "the first stream runs");

    unplug(first.device());
    assertEquals(
        "0:" + firstId + ":64", Events.heard.poll(EVENT_WAIT_S, TimeUnit.SECONDS), "removal");
    long[] h = {0};
    assertEquals(OK, sdk.QVS_GetScannerHandle(0, h));
    assertEquals(streamingId, idOf(h[0]), "the streaming scanner moved to position 0");
    long moved = h[0];

    long[] third = {0};
    plug(model, third);
    String arrival = Events.heard.poll(EVENT_WAIT_S, TimeUnit.SECONDS);
    assertEquals(OK, sdk.QVS_GetScannerHandle(1, h));
    assertEquals("1:" + idOf(h[0]) + ":64", arrival, "the new scanner at position 1");
    assertEquals(streaming, h[0], "the new scanner has the streaming scanner's old handle");
    assertEquals(OK, sim.present(third[0], print("2_1")));
    untilEndedByTheTest(h[0]);
    SecondStream.frames = new CountDownLatch(3);
    assertEquals(OK, sdk.QVS_SetClassName(SecondStream.class.getName()));
    assertEquals(OK, sdk.QVS_StartCapturing(h[0], "onFrame"));
    assertTrue(SecondStream.frames.await(EVENT_WAIT_S, TimeUnit.SECONDS), "the second stream runs");

    FirstStream.frames = new CountDownLatch(5);
    assertTrue(
        FirstStream.frames.await(EVENT_WAIT_S, TimeUnit.SECONDS),
        "the first stream still reaches its own callback");
    assertEquals(OK, sdk.QVS_AbortCapturing(moved));
    assertEquals(OK, sdk.QVS_AbortCapturing(h[0]));
    int firstCount = FirstStream.count.get();
    int secondCount = SecondStream.count.get();
    assertEquals(OK, sdk.QVS_Uninit());
    assertEquals(firstCount, FirstStream.count.get(), "no frame after the abort returned");
    assertEquals(secondCount, SecondStream.count.get(), "no frame after the abort returned");
  }

  /**
   * For a scanner the hot-plug service does not follow: a second one plugged in is not heard, and
   * QVS_Update finds it (every handle changes). The second scanner's handle.
   */
  static long plugSecondAndUpdate(String model, long[] second) throws InterruptedException {
    plug(model, second);
    assertEquals(null, Events.heard.poll(300, TimeUnit.MILLISECONDS), "no notice for " + model);
    assertEquals(1, scannerNumber());
    assertEquals(OK, sdk.QVS_Update());
    assertEquals(2, scannerNumber(), "QVS_Update finds the plugged scanner");
    long[] h = {0};
    assertEquals(OK, sdk.QVS_GetScannerHandle(1, h));
    return h[0];
  }

  /** Unplugs the second scanner; QVS_Update drops it without a notice. The first's new handle. */
  static long unplugSecondAndUpdate(long second) throws InterruptedException {
    unplug(second);
    return updateWithoutTheSecond();
  }

  static long updateWithoutTheSecond() throws InterruptedException {
    assertEquals(OK, sdk.QVS_Update());
    assertEquals(1, scannerNumber(), "QVS_Update drops the unplugged scanner");
    assertEquals(null, Events.heard.poll(100, TimeUnit.MILLISECONDS));
    long[] h = {0};
    assertEquals(OK, sdk.QVS_GetScannerHandle(0, h));
    return h[0];
  }

  /** Plugs a second scanner of the model and waits until the kit has added it; its handle. */
  static long plugSecond(String model, long[] second) throws InterruptedException {
    plug(model, second);
    String event = Events.heard.poll(EVENT_WAIT_S, TimeUnit.SECONDS);
    int[] count = {0};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    assertEquals(2, count[0]);
    long[] h = {0};
    assertEquals(OK, sdk.QVS_GetScannerHandle(1, h));
    byte[] id = new byte[136];
    assertEquals(OK, sdk.QVS_GetScannerID(h[0], id));
    int end = 0;
    while (id[end] != 0) end++;
    assertEquals("1:" + new String(id, 0, end) + ":64", event, "the arrived scanner's ID");
    return h[0];
  }

  /** Unplugs the second scanner and waits until the kit has removed it. */
  static void unplugSecond(long second, String id) throws InterruptedException {
    unplug(second);
    String event = Events.heard.poll(EVENT_WAIT_S, TimeUnit.SECONDS);
    assertEquals("0:" + id + ":64", event, "removal heard");
    int[] count = {0};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    assertEquals(1, count[0]);
  }

  static String idOf(long handle) {
    byte[] id = new byte[136];
    assertEquals(OK, sdk.QVS_GetScannerID(handle, id));
    int end = 0;
    while (id[end] != 0) end++;
    return new String(id, 0, end);
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void theScannerCallbackHearsAScannerPluggedAndUnplugged(String model) throws Exception {
    Scanner scanner = open(model);
    Events.heard.clear();
    assertEquals(OK, sdk.QVS_SetClassName(Events.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    long[] second = {0};
    if (singleImageOnly(scanner.handle())) {
      plugSecondAndUpdate(model, second);
      unplugSecondAndUpdate(second[0]);
      close(scanner);
      return;
    }
    String id = idOf(plugSecond(model, second));
    unplugSecond(second[0], id);
    // Removed: no further event reaches Java, though the kit still follows the bus.
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
    plug(model, second);
    int[] count = {0};
    for (int i = 0; i < EVENT_WAIT_S * 100 && count[0] != 2; i++) {
      assertEquals(OK, sdk.QVS_GetScannerNumber(count));
      if (count[0] != 2) Thread.sleep(10);
    }
    assertEquals(2, count[0], "added without a callback");
    assertEquals(null, Events.heard.poll(100, TimeUnit.MILLISECONDS));
    unplug(second[0]);
    close(scanner);
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void unplugDuringACaptureFailsItAndTheHandleGoesAway(String model) throws Exception {
    Scanner scanner = open(model);
    Events.heard.clear();
    assertEquals(OK, sdk.QVS_SetClassName(Events.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    long[] second = {0};
    if (singleImageOnly(scanner.handle())) {
      unplugDuringACaptureOfAScannerFoundByUpdate(scanner, second);
      return;
    }
    long secondHandle = plugSecond(model, second);
    String id = idOf(secondHandle);
    assertEquals(OK, sim.lift(second[0]));
    // No timeout: only the pulled plug can end this capture.
    assertEquals(OK, sdk.QVS_SetParameter(secondHandle, PARAM_TIMEOUT, new int[] {0}));
    AtomicInteger result = new AtomicInteger(1);
    Thread capture = new Thread(() -> result.set(sdk.QVS_CaptureSingleImage(secondHandle)));
    capture.start();
    int[] capturing = {0};
    for (int i = 0; i < EVENT_WAIT_S * 200 && capturing[0] == 0; i++) {
      assertEquals(OK, sdk.QVS_IsCapturing(secondHandle, capturing));
      if (capturing[0] == 0) Thread.sleep(5);
    }
    assertEquals(1, capturing[0], "the capture runs");
    unplugSecond(second[0], id);
    capture.join(TimeUnit.SECONDS.toMillis(EVENT_WAIT_S));
    assertEquals(CAPTURE_FAILED, result.get());
    assertEquals(INVALID, sdk.QVS_CaptureSingleImage(secondHandle), "the removed scanner's handle");
    // The first scanner is untouched.
    assertEquals(OK, sdk.QVS_SetParameter(scanner.handle(), PARAM_TIMEOUT, new int[] {300}));
    assertEquals(OK, sim.lift(scanner.device()));
    assertEquals(CAPTURE_FAILED, sdk.QVS_CaptureSingleImage(scanner.handle()));
    close(scanner);
  }

  /**
   * The unplug test for a scanner the hot-plug service does not follow: the pulled plug fails the
   * capture, and QVS_Update removes the scanner.
   */
  static void unplugDuringACaptureOfAScannerFoundByUpdate(Scanner scanner, long[] second)
      throws Exception {
    long secondHandle = plugSecondAndUpdate(scanner.model(), second);
    assertEquals(OK, sim.lift(second[0]));
    assertEquals(OK, sdk.QVS_SetParameter(secondHandle, PARAM_TIMEOUT, new int[] {0}));
    AtomicInteger result = new AtomicInteger(1);
    Thread capture = new Thread(() -> result.set(sdk.QVS_CaptureSingleImage(secondHandle)));
    capture.start();
    int[] capturing = {0};
    for (int i = 0; i < EVENT_WAIT_S * 200 && capturing[0] == 0; i++) {
      assertEquals(OK, sdk.QVS_IsCapturing(secondHandle, capturing));
      if (capturing[0] == 0) Thread.sleep(5);
    }
    assertEquals(1, capturing[0], "the capture runs");
    unplug(second[0]);
    capture.join(TimeUnit.SECONDS.toMillis(EVENT_WAIT_S));
    assertEquals(CAPTURE_FAILED, result.get(), "only the pulled plug could end the capture");
    long first = updateWithoutTheSecond();
    // The first scanner still captures, under its new handle.
    assertEquals(OK, sdk.QVS_SetParameter(first, PARAM_TIMEOUT, new int[] {300}));
    assertEquals(OK, sim.lift(scanner.device()));
    assertEquals(CAPTURE_FAILED, sdk.QVS_CaptureSingleImage(first));
    close(scanner);
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("models")
  void unplugWhileStreamingEndsTheCaptureAndTellsJava(String model) throws Exception {
    Scanner scanner = open(model);
    assumeTrue(!singleImageOnly(scanner.handle()), model + " captures single images only");
    Events.heard.clear();
    assertEquals(OK, sdk.QVS_SetClassName(Events.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    long[] second = {0};
    long secondHandle = plugSecond(model, second);
    String id = idOf(secondHandle);
    fingerForAStream(secondHandle, second[0]);
    untilEndedByTheTest(secondHandle);
    Frames.three = new CountDownLatch(3);
    assertEquals(OK, sdk.QVS_SetClassName(Frames.class.getName()));
    assertEquals(OK, sdk.QVS_StartCapturing(secondHandle, "onFrame"));
    assertTrue(Frames.three.await(EVENT_WAIT_S, TimeUnit.SECONDS), "three frames");
    unplugSecond(second[0], id);
    assertEquals(INVALID, sdk.QVS_IsCapturing(secondHandle, new int[1]), "the handle is gone");
    int before = Frames.count.get();
    Thread.sleep(100);
    assertEquals(before, Frames.count.get(), "no frame after the removal");
    close(scanner);
  }
}
