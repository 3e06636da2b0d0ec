package com.velmora.bench;

/** The capture callback of the JNI benchmark: takes each frame and looks at one pixel. */
public class FrameSink {
  public static volatile int lastPixel;

  public FrameSink() {}

  public void onFrame(int fingerOn, byte[] image, int width, int height, int resolution) {
    lastPixel = image[image.length / 2];
  }
}
