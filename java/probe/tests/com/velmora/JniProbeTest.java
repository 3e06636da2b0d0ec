package com.velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

class JniProbeTest {
  @Test
  void scalarRoundTrip() {
    assertEquals(42, JniProbe.increment(41));
  }

  @Test
  void arrayRoundTrip() {
    byte[] out = new byte[3];
    assertEquals(3, JniProbe.reverse(new byte[] {1, 2, 3}, out));
    assertArrayEquals(new byte[] {3, 2, 1}, out);
  }

  @Test
  void nullAndShortArraysAreRefused() {
    assertEquals(-112, JniProbe.reverse(null, new byte[1]));
    assertEquals(-112, JniProbe.reverse(new byte[4], new byte[2]));
  }
}
