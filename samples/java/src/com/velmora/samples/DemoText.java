package com.velmora.samples;

import java.nio.charset.StandardCharsets;

/** Small text helpers the sample programs share. */
final class DemoText {
  private DemoText() {}

  /** The text the kit writes into a byte array: no terminator, zero bytes beyond it. */
  static String until(byte[] bytes) {
    if (bytes == null) {
      return "";
    }
    int end = 0;
    while (end < bytes.length && bytes[end] != 0) {
      end++;
    }
    return new String(bytes, 0, end, StandardCharsets.ISO_8859_1);
  }

  /** The same for the character arrays of the scanner events. */
  static String until(char[] chars) {
    if (chars == null) {
      return "";
    }
    int end = 0;
    while (end < chars.length && chars[end] != 0) {
      end++;
    }
    return new String(chars, 0, end);
  }

  static String millis(long nanos) {
    return String.format("%.1f ms", nanos / 1e6);
  }
}
