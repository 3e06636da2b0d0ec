package com.velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** Runs {@link SoakProgram} under -Xcheck:jni: no crash, no JNI warning, every step done. */
class SoakTest {
  static final int SOAK_S = 8;
  // A deadlock guard, not a timing goal.
  static final long GUARD_S = 240;

  @Test
  void streamsIdentificationAndHotPlugTogetherUnderCheckJni() throws Exception {
    ChildJvm.Run run = ChildJvm.run(SoakProgram.class, GUARD_S, Integer.toString(SOAK_S));
    String text = run.output();
    assertTrue(run.ended(), "the soak ended:\n" + text);
    assertEquals(0, run.exitValue(), text);
    assertFalse(text.contains("WARNING"), "a JNI warning:\n" + text);
    assertFalse(text.contains("Exception"), "a pending or thrown exception:\n" + text);
    assertTrue(text.contains("re-plugged"), text);
  }
}
