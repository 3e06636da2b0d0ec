package com.velmora;

/** Minimal native round trip used to check the JNI build chain. */
public final class JniProbe {
  static {
    System.loadLibrary("kit_jni_probe");
  }

  private JniProbe() {}

  /** Returns value + 1, computed natively. */
  public static native int increment(int value);

  /** Writes the reverse of {@code in} into {@code out}; returns the count or -112. */
  public static native int reverse(byte[] in, byte[] out);
}
