package com.velmora;

import com.velmora.sim.SimulatedScanners;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * A program that calls QVS_Uninit or QVS_Update inside one of the kit's callbacks, run in a JVM
 * of its own by {@link ProgramEndTest}: in the third frame of a stream ("frame") or in the
 * scanner-event callback of a scanner plugged in ("event"), while another scanner streams on. The
 * call must return; the program then goes on with the kit and returns from main. The argument is
 * the place and the call, for example "frame QVS_Update". Exits 3 when a step fails.
 */
public class LifecycleFromCallback {
  static final int OK = 0;
  static final int CAPTURE_RUNNING = -211;
  static final QuillonSDK sdk = new QuillonSDK();
  static final CountDownLatch otherFrames = new CountDownLatch(2);
  static final BlockingQueue<Integer> returned = new LinkedBlockingQueue<>();
  static volatile String call;
  static volatile int callFrames;

  static int runCall() {
    String what = call;
    call = null;
    return what.equals("QVS_Update") ? sdk.QVS_Update() : sdk.QVS_Uninit();
  }

  /** Frames and hot-plug events of this program. */
  public static class Calls {
    public Calls() {}

    public void callOnFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      callFrames++;
      if (callFrames == 3) returned.add(runCall());
    }

    public void countFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      otherFrames.countDown();
    }

    public void callOnEvent(char[] id, int attached) {
      if (call != null) returned.add(runCall());
    }
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      System.err.println("failed: " + what);
      System.exit(3);
    }
  }

  static int scannerNumber() {
    int[] number = {-1};
    check(sdk.QVS_GetScannerNumber(number) == OK, "scanner number");
    return number[0];
  }

  public static void main(String[] args) throws Exception {
    String[] mode = args[0].split(" ");
    boolean inFrame = mode[0].equals("frame");
    boolean update = mode[1].equals("QVS_Update");
    SimulatedScanners sim = new SimulatedScanners();
    long[] first = {0};
    long[] second = {0};
    check(sim.plug("type5", first) == OK, "plug");
    check(sim.plug("type5", second) == OK, "plug");
    check(sdk.QVS_Init() == OK, "init");
    check(sdk.QVS_SetClassName(Calls.class.getName()) == OK, "class");
    long[] other = {0};
    check(sdk.QVS_GetScannerHandle(1, other) == OK, "handle");
    check(sdk.QVS_StartCapturing(other[0], "countFrame") == OK, "start");
    check(otherFrames.await(60, TimeUnit.SECONDS), "frames");
    call = mode[1];
    long[] h = {0};
    if (inFrame) {
      check(sdk.QVS_GetScannerHandle(0, h) == OK, "handle");
      check(sdk.QVS_StartCapturing(h[0], "callOnFrame") == OK, "start");
    } else {
      check(sdk.QVS_SetScannerCallback("callOnEvent") == OK, "scanner callback");
      long[] third = {0};
      check(sim.plug("type5", third) == OK, "plug");
    }
    // A deadlock guard, not a timing goal.
    Integer result = returned.poll(60, TimeUnit.SECONDS);
    check(result != null, args[0] + " inside the callback returned");
    if (inFrame) {
      // The capture the call would end is the caller's own: refused, the kit is as it was.
      check(result == CAPTURE_RUNNING, args[0] + " gave " + result);
      check(scannerNumber() == 2, "both scanners still there");
      int frames = callFrames;
      for (int i = 0; i < 400 && callFrames == frames; i++) Thread.sleep(5);
      check(callFrames > frames, "the capture goes on after the refused call");
      check(sdk.QVS_AbortCapturing(h[0]) == OK, "abort");
      check(sdk.QVS_Uninit() == OK, "uninit");
      return;
    }
    check(result == OK, args[0] + " gave " + result);
    if (!update) check(sdk.QVS_Init() == OK, "init again");
    check(scannerNumber() == 3, "all three scanners");
    // Main returns with the kit up: the exit hook uninitialises it.
  }
}
