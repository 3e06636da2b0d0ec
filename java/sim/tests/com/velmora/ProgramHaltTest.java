package com.velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A Java program that halts the VM while the kit's capture and hot-plug threads run (no exit hook
 * runs, so nothing uninitialises the kit) ends with its halt code: the C++ side's process-wide
 * objects still serve those threads while the VM goes. Each row runs {@link HaltWhileCapturing}
 * in child JVMs under -Xcheck:jni, many times over, since the crash it guards against came in
 * some runs only.
 */
class ProgramHaltTest {
  static final int ROUNDS = 12;
  // A deadlock guard, not a timing goal: a run takes a few seconds.
  static final long GUARD_S = 90;

  @ParameterizedTest(name = "{0}: {1}")
  @CsvSource(
      delimiter = '|',
      value = {
        "main stream 3 | main halts while three scanners stream and a fourth is being opened",
        "main stream 1 | main halts while one scanner streams and another is being opened",
        "main auto 2 | main halts while two automatic captures wait for a finger",
        "frame stream 3 | an onFrame halts while two other scanners stream",
        "frame stream 1 | the only stream's onFrame halts",
        "event stream 2 | the scanner-event callback halts while two scanners stream",
      })
  void aHaltWhileTheKitRunsEndsWithItsCode(String row, String why) throws Exception {
    for (int round = 0; round < ROUNDS; round++) {
      ChildJvm.Run run = ChildJvm.run(HaltWhileCapturing.class, GUARD_S, row);
      String what = row + " (" + why + ") round " + round + ":\n" + run.output();
      assertTrue(run.ended(), "the program ended: " + what);
      assertEquals(HaltWhileCapturing.HALT_CODE, run.exitValue(), what);
      assertFalse(run.output().contains("FATAL"), what);
      assertFalse(run.output().contains("corrupted"), what);
      assertFalse(run.output().contains("WARNING"), "a JNI warning: " + what);
    }
  }
}
