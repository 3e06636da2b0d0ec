package com.velmora;

import com.velmora.sim.SimulatedScanners;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The kit under load, run in a JVM of its own under -Xcheck:jni by {@link SoakTest}: two threads
 * stream on two scanners, a third identifies, and a fourth unplugs and re-plugs a third scanner,
 * for the seconds given as the argument. Exits 0 when every step succeeded and every stream ended
 * with QVS_AbortCapturing; 3 with the failed step on stderr otherwise.
 */
public class SoakProgram {
  static final QuillonSDK sdk = new QuillonSDK();
  static final SimulatedScanners sim = new SimulatedScanners();
  static final long WAIT_S = 60;

  /** Frames of the first stream. */
  public static class First {
    static final AtomicInteger frames = new AtomicInteger();

    public First() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      frames.incrementAndGet();
    }
  }

  /** Frames of the second stream. */
  public static class Second {
    static final AtomicInteger frames = new AtomicInteger();

    public Second() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      frames.incrementAndGet();
    }
  }

  /** Hot-plug events. */
  public static class Events {
    static final BlockingQueue<Integer> heard = new LinkedBlockingQueue<>();

    public Events() {}

    public void onEvent(char[] id, int attached) {
      heard.add(attached);
    }
  }

  static void check(boolean ok, String what) {
    if (!ok) {
      System.err.println("failed: " + what);
      System.exit(3);
    }
  }

  static long handle(int index) {
    long[] h = {0};
    check(sdk.QVS_GetScannerHandle(index, h) == 0, "handle " + index);
    return h[0];
  }

  static byte[] template(long handle, long device, String print) {
    check(sim.present(device, print) == 0, "present");
    check(sdk.QVS_CaptureSingleImage(handle) == 0, "capture");
    byte[] t = new byte[1024];
    int[] size = {0};
    check(sdk.QVS_ExtractEx(handle, 1024, t, size, new int[1]) == 0, "extract");
    return Arrays.copyOf(t, size[0]);
  }

  static Thread run(String name, Runnable body) {
    Thread t = new Thread(body, name);
    t.start();
    return t;
  }

  public static void main(String[] args) throws Exception {
    long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(Long.parseLong(args[0]));
    Path prints = Path.of(System.getenv("QUILLON_PRINTS"));
    String print = prints.resolve("1_1.pgm").toString();
    long[][] devices = {{0}, {0}, {0}};
    for (long[] device : devices) check(sim.plug("type5", device) == 0, "plug");
    check(sdk.QVS_Init() == 0, "init");
    check(sdk.QVS_SetClassName(Events.class.getName()) == 0, "events class");
    check(sdk.QVS_SetScannerCallback("onEvent") == 0, "scanner callback");
    int[] count = {0};
    check(sdk.QVS_GetScannerNumber(count) == 0 && count[0] == 3, "three scanners");
    long first = handle(0);
    long second = handle(1);
    byte[] probe = template(first, devices[0][0], print);
    byte[][] gallery = {probe, probe, probe};
    int[] sizes = {probe.length, probe.length, probe.length};
    check(sim.present(devices[1][0], print) == 0, "present");

    check(sdk.QVS_SetClassName(First.class.getName()) == 0, "first class");
    check(sdk.QVS_StartCapturing(first, "onFrame") == 0, "first stream");
    check(sdk.QVS_SetClassName(Second.class.getName()) == 0, "second class");
    check(sdk.QVS_StartCapturing(second, "onFrame") == 0, "second stream");

    AtomicInteger identified = new AtomicInteger();
    Thread identify =
        run(
            "identify",
            () -> {
              long[] matcher = {0};
              check(sdk.QVM_Create(matcher) == 0, "matcher");
              while (System.nanoTime() < until) {
                int[] index = {-2};
                check(
                    sdk.QVM_Identify(matcher[0], probe, probe.length, gallery, sizes, 3, 0, index)
                        == 0,
                    "identify");
                check(index[0] >= 0, "found");
                identified.incrementAndGet();
              }
              check(sdk.QVM_Delete(matcher[0]) == 0, "matcher delete");
            });
    AtomicInteger replugged = new AtomicInteger();
    Thread churn =
        run(
            "replug",
            () -> {
              try {
                while (System.nanoTime() < until) {
                  check(sim.unplug(devices[2][0]) == 0, "unplug");
                  check(Integer.valueOf(0).equals(Events.heard.poll(WAIT_S, TimeUnit.SECONDS)),
                      "removal heard");
                  check(sim.plug("type5", devices[2]) == 0, "re-plug");
                  check(Integer.valueOf(1).equals(Events.heard.poll(WAIT_S, TimeUnit.SECONDS)),
                      "arrival heard");
                  replugged.incrementAndGet();
                }
              } catch (InterruptedException e) {
                check(false, "interrupted");
              }
            });
    identify.join();
    churn.join();
    check(First.frames.get() > 0 && Second.frames.get() > 0, "both streams ran");
    check(sdk.QVS_AbortCapturing(first) == 0, "first abort");
    check(sdk.QVS_AbortCapturing(second) == 0, "second abort");
    int[] capturing = {1};
    check(sdk.QVS_IsCapturing(first, capturing) == 0 && capturing[0] == 0, "first ended");
    check(sdk.QVS_IsCapturing(second, capturing) == 0 && capturing[0] == 0, "second ended");
    check(sdk.QVS_RemoveScannerCallback() == 0, "callback removed");
    check(sdk.QVS_Uninit() == 0, "uninit");
    System.out.println(
        "frames " + First.frames.get() + "/" + Second.frames.get() + ", identified "
            + identified.get() + ", re-plugged " + replugged.get());
  }
}
