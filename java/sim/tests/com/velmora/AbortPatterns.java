package com.velmora;

import com.velmora.sim.SimulatedScanners;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicIntegerArray;

/**
 * One row of the abort table, run in a JVM of its own by {@link AbortPatternsTest}: the argument
 * is "phase scanners source", for example "stream 2 every".
 *
 * <ul>
 *   <li>phase: what the aborted scanner does when the abort comes: "start" (its stream is being
 *       started), "stream", "auto" (an automatic capture) or "single" (a single capture on a
 *       thread of its own);
 *   <li>scanners: how many virtual scanners take part (type 5, type 2, type 32 in that order; for
 *       "auto" type 5 and type 32, with a finger on each);
 *   <li>source: who aborts: "thread" (the main thread), "own" (the scanner's own onFrame),
 *       "other" (the second scanner's onFrame aborts the first) or "every" (every scanner captures
 *       and each onFrame aborts every scanner); or who starts: "starts" (the second scanner's
 *       onFrame starts the phase's capture on the first, which the main thread then aborts),
 *       "starts-aborts" (that onFrame, or for a single capture a third scanner's, aborts it too)
 *       or "restarts" (the first scanner's onFrame aborts its own stream and starts the phase's
 *       capture on it again).
 * </ul>
 *
 * <p>Every abort must return and every aborted capture must end (QVS_IsCapturing 0) within a
 * guard; an abort on a thread outside the kit's callbacks returns once the capture has ended, so
 * no onFrame begins after it; an abort from inside an onFrame cannot wait and returns at once, so
 * at most the onFrame of that capture under way then may begin after it. Exits 0 when every step
 * held, 3 with the failed step on stderr (at once, without the exit hook: a hung kit thread must
 * not hold the end of the program).
 */
public class AbortPatterns {
  static final int OK = 0;
  static final int CAPTURE_RUNNING = -211;
  // What a frame-pair model's start gives when an abort's stop reaches it during that start.
  static final int NOT_SUPPORTED = -111;
  static final int MAX_SCANNERS = 3;
  // A deadlock guard, not a timing goal: an aborted capture ends within moments.
  static final long GUARD_MS = 30_000;
  // Rounds of an abort racing a start: it lands inside the start in some of them only.
  static final int START_RACE_ROUNDS = 10;

  static final QuillonSDK sdk = new QuillonSDK();
  static final SimulatedScanners sim = new SimulatedScanners();
  static final long[] handles = new long[MAX_SCANNERS];
  static final AtomicIntegerArray frames = new AtomicIntegerArray(MAX_SCANNERS);
  // Per scanner: whether an abort of it has returned, and the onFrames that began after that.
  static final AtomicIntegerArray abortReturned = new AtomicIntegerArray(MAX_SCANNERS);
  static final AtomicIntegerArray framesAfterAbort = new AtomicIntegerArray(MAX_SCANNERS);
  // What each scanner's onFrame does besides counting (null: nothing).
  static final Runnable[] onFrame = new Runnable[MAX_SCANNERS];
  static volatile int scannerCount;

  /** The frames of each scanner, by method name. */
  public static class Frames {
    public Frames() {}

    public void onFrame0(int fingerOn, byte[] image, int width, int height, int resolution) {
      frame(0);
    }

    public void onFrame1(int fingerOn, byte[] image, int width, int height, int resolution) {
      frame(1);
    }

    public void onFrame2(int fingerOn, byte[] image, int width, int height, int resolution) {
      frame(2);
    }
  }

  static void frame(int scanner) {
    if (abortReturned.get(scanner) != 0) framesAfterAbort.incrementAndGet(scanner);
    frames.incrementAndGet(scanner);
    Runnable action = onFrame[scanner];
    if (action != null) action.run();
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      System.err.println("failed: " + what);
      System.err.flush();
      Runtime.getRuntime().halt(3);
    }
  }

  static void abort(int scanner) {
    check(sdk.QVS_AbortCapturing(handles[scanner]) == OK, "abort of scanner " + scanner);
    abortReturned.set(scanner, 1);
  }

  static int capturing(int scanner) {
    int[] capturing = {-1};
    check(sdk.QVS_IsCapturing(handles[scanner], capturing) == OK, "QVS_IsCapturing");
    return capturing[0];
  }

  /** Waits (bounded) until `condition` holds; false when the guard ran out first. */
  static boolean eventually(java.util.function.BooleanSupplier condition) {
    long end = System.nanoTime() + GUARD_MS * 1_000_000;
    while (!condition.getAsBoolean()) {
      if (System.nanoTime() > end) return false;
      Thread.onSpinWait();
      Thread.yield();
    }
    return true;
  }

  static void awaitEnd(int scanner, String what) {
    check(eventually(() -> capturing(scanner) == 0), what + ": scanner " + scanner + " ended");
  }

  static int start(int scanner, boolean automatic) {
    String method = "onFrame" + scanner;
    return automatic
        ? sdk.QVS_StartAutoCapture(handles[scanner], method)
        : sdk.QVS_StartCapturing(handles[scanner], method);
  }

  /**
   * Plugs the row's scanners and opens the kit on them, with no capture timeout. An automatic
   * capture calls back once it took a finger: the scanners that capture automatically get one
   * (`fingers` of them, from the first); a stream runs on without one (the network scanner's would
   * end at the finger it takes).
   */
  static void open(int count, boolean automatic, int fingers) throws Exception {
    String[] models = automatic ? new String[] {"type5", "type32"} : new String[] {
      "type5", "type2", "type32"
    };
    int[] typeCodes = automatic ? new int[] {1005, 1010} : new int[] {1005, 1003, 1010};
    String prints = System.getenv("QUILLON_PRINTS");
    long[] devices = new long[count];
    for (int i = 0; i < count; i++) {
      long[] device = {0};
      check(sim.plug(models[i], device) == OK, "plug " + models[i]);
      devices[i] = device[0];
      if (i < fingers) {
        String print = Path.of(prints, "1_" + (i + 1) + ".pgm").toString();
        check(sim.present(device[0], print) == OK, "finger on " + models[i]);
      }
    }
    String failed =
        OpenedScanners.open(sdk, Arrays.copyOf(typeCodes, count), handles);
    check(failed == null, failed);
    check(sdk.QVS_SetClassName(Frames.class.getName()) == OK, "class");
    scannerCount = count;
  }

  /**
   * Every scanner captures, and each onFrame aborts every scanner: a finger on any scanner stops
   * them all. The first onFrames of the scanners meet before they abort, so that every abort comes
   * while the other scanners' onFrames run.
   */
  static void everyCallbackAbortsEveryScanner(int count, boolean automatic) {
    java.util.concurrent.CyclicBarrier meet = new java.util.concurrent.CyclicBarrier(count);
    for (int i = 0; i < count; i++) {
      int scanner = i;
      onFrame[i] =
          () -> {
            if (frames.get(scanner) == 1) {
              try {
                meet.await(GUARD_MS, java.util.concurrent.TimeUnit.MILLISECONDS);
              } catch (Exception notAll) {
                // A scanner whose capture ended first: abort all the same.
              }
            }
            for (int j = 0; j < scannerCount; j++) abort(j);
          };
    }
    for (int i = 0; i < count; i++) {
      int started = start(i, automatic);
      check(started == OK || started == NOT_SUPPORTED, "start " + i + ": " + started);
    }
    for (int i = 0; i < count; i++) awaitEnd(i, "every onFrame aborts every scanner");
    for (int i = 0; i < count; i++) {
      check(framesAfterAbort.get(i) <= 1, "onFrames after the abort: " + framesAfterAbort.get(i));
    }
  }

  /** The first scanner's onFrame aborts itself. */
  static void ownCallback(boolean automatic) {
    onFrame[0] = () -> abort(0);
    check(start(0, automatic) == OK, "start");
    awaitEnd(0, "own onFrame");
    check(framesAfterAbort.get(0) == 0, "onFrames after the abort: " + framesAfterAbort.get(0));
  }

  /**
   * The second scanner streams; once armed, its onFrame waits until the first one's capture has
   * begun (the claim of its start, or a single capture) and aborts it.
   */
  static void otherCallback(String phase) throws Exception {
    java.util.concurrent.atomic.AtomicBoolean armed = new java.util.concurrent.atomic.AtomicBoolean();
    onFrame[1] =
        () -> {
          if (!armed.get()) return;
          if (!eventually(() -> capturing(0) != 0)) return;
          if (armed.getAndSet(false)) abort(0);
        };
    check(start(1, false) == OK, "start of the aborting scanner");
    check(eventually(() -> frames.get(1) > 0), "frames of the aborting scanner");
    Thread single = null;
    int[] singleResult = {1};
    switch (phase) {
      case "start" -> {
        armed.set(true);
        int started = start(0, false);
        check(started == OK || started == NOT_SUPPORTED, "start " + started);
      }
      case "stream", "auto" -> {
        check(start(0, phase.equals("auto")) == OK, "start");
        if (phase.equals("stream")) check(eventually(() -> frames.get(0) > 0), "frames");
        armed.set(true);
      }
      default -> {
        single = new Thread(() -> singleResult[0] = sdk.QVS_CaptureSingleImage(handles[0]));
        single.start();
        armed.set(true);
      }
    }
    check(eventually(() -> abortReturned.get(0) != 0), "the abort came");
    awaitEnd(0, "another scanner's onFrame aborted it");
    if (single != null) {
      single.join(GUARD_MS);
      check(!single.isAlive(), "the single capture returned");
      check(singleResult[0] != OK, "the aborted single capture gave " + singleResult[0]);
    }
    check(framesAfterAbort.get(0) <= 1, "onFrames after the abort: " + framesAfterAbort.get(0));
    check(capturing(1) == 1, "the aborting scanner streams on");
  }

  /**
   * The main thread aborts; outside the kit's callbacks the abort returns once the capture has
   * ended. For "start" a second thread starts the stream and the abort follows as soon as the
   * scanner reads as capturing, inside the start in some rounds.
   */
  static void fromThread(String phase) throws Exception {
    int rounds = phase.equals("start") ? START_RACE_ROUNDS : 1;
    for (int round = 0; round < rounds; round++) {
      abortReturned.set(0, 0);
      int[] result = {1};
      Thread other = null;
      switch (phase) {
        case "start" -> other = new Thread(() -> result[0] = start(0, false));
        case "single" -> other = new Thread(() -> result[0] = sdk.QVS_CaptureSingleImage(handles[0]));
        default -> check(start(0, phase.equals("auto")) == OK, "start");
      }
      if (other != null) other.start();
      check(eventually(() -> capturing(0) != 0), "the capture began");
      if (phase.equals("stream")) check(eventually(() -> frames.get(0) > 0), "frames");
      abort(0);
      check(capturing(0) == 0, "round " + round + ": the capture ended as the abort returned");
      int after = framesAfterAbort.get(0);
      if (other != null) {
        other.join(GUARD_MS);
        check(!other.isAlive(), "the start or single capture returned");
      }
      check(after == 0, "round " + round + ": onFrames after the abort: " + after);
      check(framesAfterAbort.get(0) == 0, "round " + round + ": onFrames after the abort");
      if (phase.equals("start")) {
        check(result[0] == OK || result[0] == NOT_SUPPORTED, "round " + round + ": start " + result[0]);
      }
    }
  }

  /** Whether the scanner's image buffer holds a picture: more than one level in it. */
  static boolean holdsAPrint(int scanner) {
    int[] width = {0};
    int[] height = {0};
    int[] resolution = {0};
    int info = sdk.QVS_GetCaptureImageBufferInfo(handles[scanner], width, height, resolution);
    check(info == OK, "image buffer info: " + info);
    byte[] image = new byte[width[0] * height[0]];
    check(sdk.QVS_GetCaptureImageBuffer(handles[scanner], image) == OK, "image buffer");
    for (byte level : image) if (level != image[0]) return true;
    return false;
  }

  /** Starts the phase's capture (stream, automatic or single); its result. */
  static int startAny(int scanner, String phase) {
    return phase.equals("single")
        ? sdk.QVS_CaptureSingleImage(handles[scanner])
        : start(scanner, phase.equals("auto"));
  }

  /**
   * The second scanner streams; once armed, its onFrame starts the first scanner's capture (a
   * stream, an automatic capture on a finger, or a single capture that takes a finger inside that
   * onFrame). The idle scanner starts (0) and delivers; the main thread then aborts it, and the
   * abort returns once it has ended. With {@code callbackAborts} the starting onFrame ends it
   * itself once it delivered a frame (a single capture, which runs inside that onFrame, is aborted
   * by a third scanner's onFrame instead, with no finger to take).
   */
  static void startFromOtherCallback(String phase, boolean callbackAborts) throws Exception {
    boolean single = phase.equals("single");
    AtomicInteger started = new AtomicInteger(1);
    AtomicBoolean armed = new AtomicBoolean();
    AtomicBoolean aborting = new AtomicBoolean();
    onFrame[1] =
        () -> {
          if (armed.getAndSet(false)) {
            started.set(startAny(0, phase));
            if (callbackAborts && !single) aborting.set(true);
          } else if (aborting.get() && frames.get(0) > 0 && aborting.getAndSet(false)) {
            abort(0);
          }
        };
    if (callbackAborts && single) {
      // The third scanner's onFrame aborts the single capture that blocks the second's.
      onFrame[2] =
          () -> {
            if (started.get() == 1 && capturing(0) != 0 && aborting.getAndSet(false)) abort(0);
          };
      aborting.set(true);
      check(start(2, false) == OK, "start of the aborting scanner");
    }
    check(start(1, false) == OK, "start of the starting scanner");
    check(eventually(() -> frames.get(1) > 0), "frames of the starting scanner");
    armed.set(true);
    if (single) {
      check(eventually(() -> started.get() != 1), "the single capture returned");
      if (callbackAborts) {
        // The aborted capture may return before the abort call has.
        check(eventually(() -> abortReturned.get(0) != 0), "the abort came");
        check(started.get() != OK, "the aborted single capture gave " + started.get());
      } else {
        check(started.get() == OK, "the single capture gave " + started.get());
        check(capturing(0) == 0, "the single capture ended as it returned");
        check(holdsAPrint(0), "the single capture left the finger's image in the buffer");
      }
    } else {
      check(eventually(() -> started.get() != 1), "the start returned");
      check(started.get() == OK, "the start from onFrame gave " + started.get());
      check(eventually(() -> frames.get(0) > 0), "frames of the capture started from onFrame");
      if (callbackAborts) {
        check(eventually(() -> abortReturned.get(0) != 0), "the abort came");
        awaitEnd(0, "the starting onFrame aborted it");
        int after = framesAfterAbort.get(0);
        check(after <= 1, "onFrames after the abort: " + after);
      } else {
        abort(0);
        check(capturing(0) == 0, "the capture ended as the abort returned");
        int after = framesAfterAbort.get(0);
        check(after == 0, "onFrames after the abort: " + after);
      }
    }
    check(capturing(1) == 1, "the starting scanner streams on");
  }

  /**
   * The first scanner's onFrame aborts its own stream and starts a capture on it again: the
   * capture whose onFrame asks has not ended, so the start is refused (-211) and the abort still
   * ends it.
   */
  static void restartOwnCallback(String phase) {
    AtomicInteger restarted = new AtomicInteger(1);
    onFrame[0] =
        () -> {
          if (abortReturned.get(0) != 0) return;
          abort(0);
          restarted.set(startAny(0, phase));
        };
    check(start(0, false) == OK, "start");
    check(eventually(() -> abortReturned.get(0) != 0), "the abort came");
    awaitEnd(0, "own onFrame aborted it and started again");
    check(
        restarted.get() == CAPTURE_RUNNING,
        "the start inside the aborted onFrame gave " + restarted.get());
    check(framesAfterAbort.get(0) == 0, "onFrames after the abort: " + framesAfterAbort.get(0));
  }

  /**
   * Fingers the row needs, on the first scanners: an automatic capture calls back only on one; a
   * single capture started from an onFrame takes one, unless it is to be aborted.
   */
  static int fingers(String phase, int count, String source) {
    return switch (phase) {
      case "auto" -> source.equals("every") ? count : 1;
      case "single" -> source.equals("starts") ? 1 : 0;
      default -> 0;
    };
  }

  public static void main(String[] args) throws Exception {
    String[] row = args[0].split(" ");
    String phase = row[0];
    int count = Integer.parseInt(row[1]);
    String source = row[2];
    boolean automatic = phase.equals("auto");
    open(count, automatic, fingers(phase, count, source));
    switch (source) {
      case "every" -> everyCallbackAbortsEveryScanner(count, automatic);
      case "own" -> ownCallback(automatic);
      case "other" -> otherCallback(phase);
      case "starts" -> startFromOtherCallback(phase, false);
      case "starts-aborts" -> startFromOtherCallback(phase, true);
      case "restarts" -> restartOwnCallback(phase);
      default -> fromThread(phase);
    }
    // Everything still running ends, and the kit closes.
    for (int i = 0; i < count; i++) abort(i);
    for (int i = 0; i < count; i++) check(capturing(i) == 0, "scanner " + i + " ended");
    check(sdk.QVS_Uninit() == OK, "uninit");
  }
}
