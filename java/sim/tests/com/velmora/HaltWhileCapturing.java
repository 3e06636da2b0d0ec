package com.velmora;

import com.velmora.sim.SimulatedScanners;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicIntegerArray;

/**
 * A program that halts the VM (Runtime.halt, which runs no exit hook, so the kit is never
 * uninitialised) while the kit's threads still run, run in a JVM of its own by {@link
 * ProgramHaltTest}. The argument is "who capture scanners":
 *
 * <ul>
 *   <li>who: who halts: "main" (the main thread, once every scanner delivers, while a scanner
 *       plugged just then is being opened), "frame" (the first scanner's onFrame, while the others
 *       stream on) or "event" (the scanner-event callback of a scanner plugged while the others
 *       stream);
 *   <li>capture: what the scanners do: "stream" (frames without a finger) or "auto" (an automatic
 *       capture that waits for a finger that never comes; "main" only, as nothing calls back);
 *   <li>scanners: how many virtual scanners capture (type 5, type 2, type 32 in that order; for
 *       "auto" type 5 and type 32, the models that capture automatically).
 * </ul>
 *
 * <p>Exits with {@link #HALT_CODE}; 3 with the failed step on stderr when a step fails first.
 */
public class HaltWhileCapturing {
  static final int OK = 0;
  static final int HALT_CODE = 7;
  static final int MAX_SCANNERS = 3;
  static final String[] STREAM_MODELS = {"type5", "type2", "type32"};
  static final int[] STREAM_TYPE_CODES = {1005, 1003, 1010};
  static final String[] AUTO_MODELS = {"type5", "type32"};
  static final int[] AUTO_TYPE_CODES = {1005, 1010};
  // A guard for the steps before the halt, not a timing goal.
  static final long WAIT_S = 60;

  static final QuillonSDK sdk = new QuillonSDK();
  static final SimulatedScanners sim = new SimulatedScanners();
  static final long[] handles = new long[MAX_SCANNERS];
  static final AtomicIntegerArray frames = new AtomicIntegerArray(MAX_SCANNERS);
  static final CountDownLatch everyScannerDelivers = new CountDownLatch(MAX_SCANNERS);
  static volatile boolean haltOnFrame;

  /** Frames of each scanner by method name, and hot-plug events. */
  public static class Calls {
    public Calls() {}

    public void onFrame0(int fingerOn, byte[] image, int width, int height, int resolution) {
      if (haltOnFrame) Runtime.getRuntime().halt(HALT_CODE);
      frame(0);
    }

    public void onFrame1(int fingerOn, byte[] image, int width, int height, int resolution) {
      frame(1);
    }

    public void onFrame2(int fingerOn, byte[] image, int width, int height, int resolution) {
      frame(2);
    }

    public void haltOnEvent(char[] id, int attached) {
      Runtime.getRuntime().halt(HALT_CODE);
    }
  }

  static void frame(int scanner) {
    if (frames.incrementAndGet(scanner) == 1) everyScannerDelivers.countDown();
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      System.err.println("failed: " + what);
      System.err.flush();
      Runtime.getRuntime().halt(3);
    }
  }

  /** Plugs `count` scanners and opens the kit on them, with no capture timeout. */
  static void open(int count, boolean automatic) {
    String[] models = automatic ? AUTO_MODELS : STREAM_MODELS;
    int[] typeCodes = automatic ? AUTO_TYPE_CODES : STREAM_TYPE_CODES;
    for (int i = 0; i < count; i++) {
      long[] device = {0};
      check(sim.plug(models[i], device) == OK, "plug " + models[i]);
    }
    String failed =
        OpenedScanners.open(sdk, Arrays.copyOf(typeCodes, count), handles);
    check(failed == null, failed);
    check(sdk.QVS_SetClassName(Calls.class.getName()) == OK, "class");
  }

  static void plugAnother() {
    long[] device = {0};
    check(sim.plug("type5", device) == OK, "plug while capturing");
  }

  public static void main(String[] args) throws Exception {
    String[] row = args[0].split(" ");
    String who = row[0];
    boolean automatic = row[1].equals("auto");
    int count = Integer.parseInt(row[2]);
    open(count, automatic);
    for (int i = count; i < MAX_SCANNERS; i++) everyScannerDelivers.countDown();
    if (who.equals("event")) check(sdk.QVS_SetScannerCallback("haltOnEvent") == OK, "event");
    for (int i = 0; i < count; i++) {
      String method = "onFrame" + i;
      int started =
          automatic
              ? sdk.QVS_StartAutoCapture(handles[i], method)
              : sdk.QVS_StartCapturing(handles[i], method);
      check(started == OK, "start " + i + ": " + started);
    }
    if (!automatic) check(everyScannerDelivers.await(WAIT_S, TimeUnit.SECONDS), "frames");
    switch (who) {
      case "frame" -> haltOnFrame = true;
      case "event" -> plugAnother();
      default -> {
        plugAnother();
        Runtime.getRuntime().halt(HALT_CODE);
      }
    }
    // A callback halts the program; main waits for it rather than returning.
    Thread.currentThread().join();
  }
}
