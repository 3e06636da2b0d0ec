package com.velmora.samples;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The class the scanner demo names with {@code QVS_SetClassName}. The kit makes a new instance
 * for every call, on its own capture or hot-plug thread, so what the calls learn is kept in
 * static, thread-safe state that the demo reads and resets.
 */
public class DemoCallbacks {
  private static final AtomicInteger frames = new AtomicInteger();
  private static final AtomicInteger framesWithFinger = new AtomicInteger();
  private static volatile String frameShape = "";
  private static final List<String> events = new ArrayList<>();

  /** The kit needs a public constructor without arguments. */
  public DemoCallbacks() {}

  /** One streamed frame: {@code QVS_StartCapturing(handle, "onFrame")}. */
  public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
    frameShape = String.format("%d x %d pixels at %d dpi, %d bytes", width, height, resolution,
        image == null ? 0 : image.length);
    if (fingerOn != 0) {
      framesWithFinger.incrementAndGet();
    }
    frames.incrementAndGet();
  }

  private static final AtomicInteger otherFrames = new AtomicInteger();

  /** A frame of a second stream running at the same time, counted apart. */
  public void onOtherFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
    otherFrames.incrementAndGet();
  }

  static int otherFrames() {
    return otherFrames.get();
  }

  /** A scanner plugged in (attached 1) or out (0): {@code QVS_SetScannerCallback}. */
  public void onScannerEvent(char[] id, int attached) {
    String text = DemoText.until(id);
    synchronized (events) {
      events.add((attached != 0 ? "plugged in: " : "unplugged: ") + text);
      events.notifyAll();
    }
  }

  static void resetFrames() {
    frames.set(0);
    framesWithFinger.set(0);
    frameShape = "";
  }

  static int frames() {
    return frames.get();
  }

  static int framesWithFinger() {
    return framesWithFinger.get();
  }

  static String frameShape() {
    return frameShape;
  }

  /** Waits up to {@code timeoutMs} for at least {@code count} events; returns them all. */
  static List<String> awaitEvents(int count, long timeoutMs) throws InterruptedException {
    long deadline = System.nanoTime() + timeoutMs * 1_000_000;
    synchronized (events) {
      while (events.size() < count) {
        long left = (deadline - System.nanoTime()) / 1_000_000;
        if (left <= 0) {
          break;
        }
        events.wait(left);
      }
      return new ArrayList<>(events);
    }
  }

  static void resetEvents() {
    synchronized (events) {
      events.clear();
    }
  }
}
