package com.velmora;

import com.velmora.sim.SimulatedScanners;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A program that ends without QVS_Uninit, run in a JVM of its own by {@link ProgramEndTest}:
 * two virtual scanners, a scanner callback, and (by the argument) a stream still running, a
 * stream aborted, or only the callback set when main returns; or, for comparison, a program that
 * uninitialises the kit itself. Exits 3 when a step fails.
 */
public class ExitWithoutUninit {
  static final CountDownLatch frames = new CountDownLatch(3);

  /** Frames and hot-plug events of this program. */
  public static class Calls {
    public Calls() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      frames.countDown();
    }

    public void onEvent(char[] id, int attached) {}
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
    check(sdk.QVS_SetScannerCallback("onEvent") == 0, "scanner callback");
    if (mode.equals("callback")) return;
    if (mode.equals("uninitialised")) {
      check(sdk.QVS_Uninit() == 0, "uninit");
      return;
    }
    long[] h = {0};
    check(sdk.QVS_GetScannerHandle(0, h) == 0, "handle");
    check(sdk.QVS_StartCapturing(h[0], "onFrame") == 0, "start");
    check(frames.await(60, TimeUnit.SECONDS), "frames");
    if (mode.equals("aborted")) check(sdk.QVS_AbortCapturing(h[0]) == 0, "abort");
    // A scanner plugged now is still being opened by the hot-plug thread as main returns.
    long[] third = {0};
    check(sim.plug("type5", third) == 0, "plug");
  }
}
