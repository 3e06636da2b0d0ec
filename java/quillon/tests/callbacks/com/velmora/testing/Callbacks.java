package com.velmora.testing;

/** Callback classes the in-process JVM of the callback tests calls into. */
public final class Callbacks {
  private Callbacks() {}

  /** Records what reached it. */
  public static class Recorder {
    public static int frames;
    public static int lastWidth;
    public static int lastPixelSum;
    public static char[] lastId;
    public static int lastAttached = -1;

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      frames++;
      lastWidth = width;
      int sum = 0;
      for (byte b : image) sum += b & 0xFF;
      lastPixelSum = sum;
    }

    public void onEvent(char[] id, int attached) {
      lastId = id;
      lastAttached = attached;
    }
  }

  /** Every call throws. */
  public static class Thrower {
    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
      throw new IllegalStateException("frame refused");
    }

    public void onEvent(char[] id, int attached) {
      throw new IllegalStateException("event refused");
    }
  }

  /** No constructor without arguments. */
  public static class NoDefaultConstructor {
    public NoDefaultConstructor(int unused) {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {}

    public void onEvent(char[] id, int attached) {}
  }

  /** Abstract: no instance can be made. */
  public abstract static class Abstract {
    public Abstract() {}

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {}
  }

  /** The constructor throws. */
  public static class ThrowingConstructor {
    public ThrowingConstructor() {
      throw new IllegalStateException("no instance");
    }

    public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {}

    public void onEvent(char[] id, int attached) {}
  }
}
