package com.velmora;

import com.velmora.sim.SimulatedScanners;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A program that ends with System.exit called inside one of the kit's callbacks, run in a JVM of
 * its own by {@link ProgramEndTest}: from a capture callback ("frame") or from the scanner-event
 * callback ("event"), while another scanner streams on. The exit hook must not wait for the very
 * thread that called exit. Exits with {@link #FRAME_EXIT} or {@link #EVENT_EXIT}, or 3 when a step
 * fails.
 */
public class ExitFromCallback {
  static final int FRAME_EXIT = 42;
  static final int EVENT_EXIT = 43;
  static final CountDownLatch otherFrames = new CountDownLatch(2);

  /** Frames and hot-plug events of this program. */
  public static class Calls {
    public Calls() {}

    public void exitOnFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      System.exit(FRAME_EXIT);
    }

    public void countFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      otherFrames.countDown();
    }

    public void exitOnEvent(char[] id, int attached) {
      System.exit(EVENT_EXIT);
    }
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      System.err.println("failed: " + what);
      System.exit(3);
    }
  }

  public static void main(String[] args) throws Exception {
    String mode = args[0];
    QuillonSDK sdk = new QuillonSDK();
    SimulatedScanners sim = new SimulatedScanners();
    long[] first = {0};
    long[] second = {0};
    check(sim.plug("type5", first) == 0, "plug");
    check(sim.plug("type5", second) == 0, "plug");
    check(sdk.QVS_Init() == 0, "init");
    check(sdk.QVS_SetClassName(Calls.class.getName()) == 0, "class");
    long[] other = {0};
    check(sdk.QVS_GetScannerHandle(1, other) == 0, "handle");
    check(sdk.QVS_StartCapturing(other[0], "countFrame") == 0, "start");
    check(otherFrames.await(60, TimeUnit.SECONDS), "frames");
    if (mode.equals("frame")) {
      long[] h = {0};
      check(sdk.QVS_GetScannerHandle(0, h) == 0, "handle");
      check(sdk.QVS_StartCapturing(h[0], "exitOnFrame") == 0, "start");
    } else {
      check(sdk.QVS_SetScannerCallback("exitOnEvent") == 0, "scanner callback");
      long[] third = {0};
      check(sim.plug("type5", third) == 0, "plug");
    }
    // The callback ends the program; main waits for it rather than returning.
    Thread.currentThread().join();
  }
}
