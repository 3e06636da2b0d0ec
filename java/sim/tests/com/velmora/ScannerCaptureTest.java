package com.velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmora.sim.SimulatedScanners;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The type-5 virtual scanner through QuillonSDK in a real JVM: prints of fpgen fingers (folder in
 * QUILLON_PRINTS: 1_1, 1_2 of finger 1, 2_1 of finger 2) are placed on the sensor, captured,
 * extracted and matched; the hot-plug callback hears scanners come and go; a lifted finger and a
 * pulled plug end captures with their result codes.
 */
class ScannerCaptureTest {
  static final int OK = 0;
  static final int INVALID = -112;
  static final int CAPTURE_FAILED = -212;
  static final int PARAM_TIMEOUT = 201;
  static final int WIDTH = 320;
  static final int HEIGHT = 480;
  // Long enough for any capture here; the tests never wait it out.
  static final int CAPTURE_TIMEOUT_MS = 20_000;
  // A hot-plug event comes after the device has settled (about 0.6 s).
  static final long EVENT_WAIT_S = 20;

  static final QuillonSDK sdk = new QuillonSDK();
  static final SimulatedScanners sim = new SimulatedScanners();
  static Path prints;
  static long device;
  static long handle;

  /** Hot-plug events as they reach Java, from any thread. */
  public static class Events {
    static final BlockingQueue<String> heard = new LinkedBlockingQueue<>();

    public Events() {}

    public void onEvent(char[] id, int attached) {
      assertEquals(64, id.length);
      int end = 0;
      while (end < id.length && id[end] != 0) end++;
      heard.add(attached + ":" + new String(id, 0, end));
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

  @BeforeAll
  static void plugAndInit() {
    String folder = System.getenv("QUILLON_PRINTS");
    assertTrue(folder != null && Files.isDirectory(Path.of(folder)), "prints folder " + folder);
    prints = Path.of(folder);
    long[] d = {0};
    assertEquals(OK, sim.plug("type5", d));
    device = d[0];
    assertEquals(OK, sdk.QVS_Init());
    int[] count = {-1};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    assertEquals(1, count[0], "the virtual type-5 scanner");
    long[] h = {0};
    assertEquals(OK, sdk.QVS_GetScannerHandle(0, h));
    handle = h[0];
    int[] type = {0};
    assertEquals(OK, sdk.QVS_GetScannerType(handle, type));
    assertEquals(1005, type[0]);
  }

  @AfterAll
  static void uninitAndUnplug() {
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
    assertEquals(OK, sdk.QVS_Uninit());
    assertEquals(OK, sim.unplug(device));
  }

  @AfterEach
  void restoreTimeout() {
    assertEquals(OK, sdk.QVS_SetParameter(handle, PARAM_TIMEOUT, new int[] {CAPTURE_TIMEOUT_MS}));
  }

  static String print(String name) {
    return prints.resolve(name + ".pgm").toString();
  }

  /** Places a print, captures it and returns the template of type 2002. */
  static byte[] captureTemplate(String name) {
    assertEquals(OK, sim.present(device, print(name)), name);
    assertEquals(OK, sdk.QVS_SetParameter(handle, PARAM_TIMEOUT, new int[] {CAPTURE_TIMEOUT_MS}));
    assertEquals(OK, sdk.QVS_CaptureSingleImage(handle), name);
    int[] w = {0};
    int[] h = {0};
    int[] r = {0};
    assertEquals(OK, sdk.QVS_GetCaptureImageBufferInfo(handle, w, h, r));
    assertEquals(WIDTH, w[0]);
    assertEquals(HEIGHT, h[0]);
    assertEquals(500, r[0]);
    byte[] template = new byte[1024];
    int[] size = {0};
    int[] quality = {0};
    assertEquals(OK, sdk.QVS_ExtractEx(handle, 1024, template, size, quality), name);
    assertTrue(size[0] > 0 && quality[0] > 0, name + ": size " + size[0] + " quality " + quality[0]);
    return java.util.Arrays.copyOf(template, size[0]);
  }

  static int verify(long matcher, byte[] a, byte[] b) {
    int[] verified = {-1};
    assertEquals(OK, sdk.QVM_Verify(matcher, a, a.length, b, b.length, verified));
    return verified[0];
  }

  @Test
  void twoImpressionsOfOneFingerMatchAndAnotherFingerDoesNot() {
    byte[] first = captureTemplate("1_1");
    byte[] image = new byte[WIDTH * HEIGHT];
    assertEquals(OK, sdk.QVS_GetCaptureImageBuffer(handle, image));
    int dark = 0;
    for (byte b : image) if ((b & 0xFF) < 128) dark++;
    assertTrue(dark > WIDTH * HEIGHT / 20, "ridges in the captured image: " + dark);
    byte[] second = captureTemplate("1_2");
    byte[] other = captureTemplate("2_1");

    long[] matcher = {0};
    assertEquals(OK, sdk.QVM_Create(matcher));
    try {
      assertEquals(1, verify(matcher[0], first, second), "finger 1, impressions 1 and 2");
      assertEquals(0, verify(matcher[0], first, other), "fingers 1 and 2");
      assertEquals(0, verify(matcher[0], second, other), "fingers 1 and 2, impression 2");
      int[] index = {-1};
      byte[][] gallery = {other, first};
      assertEquals(
          OK,
          sdk.QVM_Identify(
              matcher[0], second, second.length, gallery,
              new int[] {other.length, first.length}, 2, 0, index));
      assertEquals(1, index[0], "finger 1 found among the enrolments");
    } finally {
      assertEquals(OK, sdk.QVM_Delete(matcher[0]));
    }
  }

  @Test
  void aCaptureWithoutFingerFailsAtItsTimeoutWithAWhiteImage() {
    assertEquals(OK, sim.lift(device));
    assertEquals(OK, sdk.QVS_SetParameter(handle, PARAM_TIMEOUT, new int[] {300}));
    assertEquals(CAPTURE_FAILED, sdk.QVS_CaptureSingleImage(handle));
    byte[] image = new byte[WIDTH * HEIGHT];
    assertEquals(OK, sdk.QVS_GetCaptureImageBuffer(handle, image));
    byte[] white = new byte[WIDTH * HEIGHT];
    java.util.Arrays.fill(white, (byte) 0xFF);
    assertArrayEquals(white, image, "an old image is never taken for a new one");
  }

  @Test
  void streamedFramesReachANewJavaObjectOnTheCaptureThreadUntilAborted() throws Exception {
    assertEquals(OK, sim.present(device, print("1_1")));
    Frames.count.set(0);
    Frames.three = new CountDownLatch(3);
    assertEquals(OK, sdk.QVS_SetClassName(Frames.class.getName()));
    assertEquals(OK, sdk.QVS_StartCapturing(handle, "onFrame"));
    assertTrue(Frames.three.await(EVENT_WAIT_S, TimeUnit.SECONDS), "three frames");
    assertEquals(OK, sdk.QVS_AbortCapturing(handle));
    int[] capturing = {1};
    for (int i = 0; i < 2000 && capturing[0] != 0; i++) {
      assertEquals(OK, sdk.QVS_IsCapturing(handle, capturing));
      if (capturing[0] != 0) Thread.sleep(5);
    }
    assertEquals(0, capturing[0], "the capture ended");
    assertEquals(WIDTH + "x" + HEIGHT + "@500:" + WIDTH * HEIGHT, Frames.size.get());
    assertNotEquals(Thread.currentThread(), Frames.thread.get());
    // The worker has been detached again: the frames stop with the capture.
    int after = Frames.count.get();
    Thread.sleep(50);
    assertEquals(after, Frames.count.get());
  }

  /** Plugs a second type-5 scanner and waits until the kit has added it; its handle. */
  static long plugSecond(long[] second) throws InterruptedException {
    assertEquals(OK, sim.plug("type5", second));
    String event = Events.heard.poll(EVENT_WAIT_S, TimeUnit.SECONDS);
    assertTrue(event != null && event.startsWith("1:"), "arrival heard: " + event);
    int[] count = {0};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    assertEquals(2, count[0]);
    long[] h = {0};
    assertEquals(OK, sdk.QVS_GetScannerHandle(1, h));
    byte[] id = new byte[136];
    assertEquals(OK, sdk.QVS_GetScannerID(h[0], id));
    int end = 0;
    while (id[end] != 0) end++;
    assertEquals("1:" + new String(id, 0, end), event, "the arrived scanner's ID");
    return h[0];
  }

  /** Unplugs the second scanner and waits until the kit has removed it. */
  static void unplugSecond(long second) throws InterruptedException {
    assertEquals(OK, sim.unplug(second));
    String event = Events.heard.poll(EVENT_WAIT_S, TimeUnit.SECONDS);
    assertTrue(event != null && event.startsWith("0:"), "removal heard: " + event);
    int[] count = {0};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    assertEquals(1, count[0]);
  }

  @Test
  void theScannerCallbackHearsAScannerPluggedAndUnplugged() throws Exception {
    Events.heard.clear();
    assertEquals(OK, sdk.QVS_SetClassName(Events.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    long[] second = {0};
    plugSecond(second);
    unplugSecond(second[0]);
    // Removed: no further event reaches Java.
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
    assertEquals(OK, sim.plug("type5", second));
    assertEquals(null, Events.heard.poll(1500, TimeUnit.MILLISECONDS));
    assertEquals(OK, sim.unplug(second[0]));
    // Let the kit take the unheard scanner out again before the next test counts.
    for (int i = 0; i < 400; i++) {
      int[] count = {0};
      assertEquals(OK, sdk.QVS_GetScannerNumber(count));
      if (count[0] == 1) break;
      Thread.sleep(10);
    }
  }

  @Test
  void unplugDuringACaptureFailsItAndTheHandleGoesAway() throws Exception {
    Events.heard.clear();
    assertEquals(OK, sdk.QVS_SetClassName(Events.class.getName()));
    assertEquals(OK, sdk.QVS_SetScannerCallback("onEvent"));
    long[] second = {0};
    long secondHandle = plugSecond(second);
    assertEquals(OK, sim.lift(second[0]));
    // No timeout: only the pulled plug can end this capture.
    assertEquals(OK, sdk.QVS_SetParameter(secondHandle, PARAM_TIMEOUT, new int[] {0}));
    AtomicInteger result = new AtomicInteger(1);
    Thread capture = new Thread(() -> result.set(sdk.QVS_CaptureSingleImage(secondHandle)));
    capture.start();
    int[] capturing = {0};
    for (int i = 0; i < 2000 && capturing[0] == 0; i++) {
      assertEquals(OK, sdk.QVS_IsCapturing(secondHandle, capturing));
      if (capturing[0] == 0) Thread.sleep(5);
    }
    assertEquals(1, capturing[0], "the capture runs");
    unplugSecond(second[0]);
    capture.join(TimeUnit.SECONDS.toMillis(EVENT_WAIT_S));
    assertEquals(CAPTURE_FAILED, result.get());
    assertEquals(INVALID, sdk.QVS_CaptureSingleImage(secondHandle), "the removed scanner's handle");
    assertEquals(OK, sdk.QVS_RemoveScannerCallback());
  }
}
