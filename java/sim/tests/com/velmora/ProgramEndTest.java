package com.velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A Java program that returns from main without QVS_Uninit, during or after a stream or with only
 * the scanner callback set, ends cleanly: exit code 0 and no JNI warning, several times over (the
 * crash it guards against came in some runs only).
 */
class ProgramEndTest {
  static final int ROUNDS = 4;
  // A deadlock guard, not a timing goal: a clean end takes a few seconds.
  static final long GUARD_S = 120;

  /**
   * Runs {@code program} with {@code mode} in a child JVM under -Xcheck:jni, ROUNDS times; each
   * run must end (within the deadlock guard) with {@code exitCode} and without a JNI warning.
   */
  static void runRounds(Class<?> program, String mode, int exitCode) throws Exception {
    for (int round = 0; round < ROUNDS; round++) {
      ChildJvm.Run run = ChildJvm.run(program, GUARD_S, mode);
      String what = mode + " round " + round + ":\n" + run.output();
      assertTrue(run.ended(), "the program ended: " + what);
      assertEquals(exitCode, run.exitValue(), what);
      assertFalse(run.output().contains("WARNING"), "a JNI warning: " + what);
      assertFalse(run.output().contains("FATAL"), what);
      assertFalse(run.output().contains("QVS_ERR_NOT_INITIALIZED"), "uninitialised twice: " + what);
    }
  }

  @ParameterizedTest(name = "{0}")
  @ValueSource(strings = {"streaming", "aborted", "callback", "uninitialised"})
  void aProgramThatEndsWithoutUninitExitsCleanly(String mode) throws Exception {
    runRounds(ExitWithoutUninit.class, mode, 0);
  }

  /**
   * System.exit inside a capture or scanner-event callback: the exit hook uninitialises the kit
   * while the thread that called exit waits for it, so the hook must not wait for that thread.
   */
  @ParameterizedTest(name = "{0}")
  @ValueSource(strings = {"frame", "event"})
  void exitInsideACallbackEndsWithItsCode(String mode) throws Exception {
    runRounds(
        ExitFromCallback.class,
        mode,
        mode.equals("frame") ? ExitFromCallback.FRAME_EXIT : ExitFromCallback.EVENT_EXIT);
  }

  /**
   * QVS_Uninit or QVS_Update inside a capture or scanner-event callback, with another scanner
   * streaming: the call returns (from a capture callback it is refused with -211, since the
   * capture it would have to end runs the call), the program goes on with the kit and ends.
   */
  @ParameterizedTest(name = "{0}")
  @ValueSource(
      strings = {"frame QVS_Uninit", "frame QVS_Update", "event QVS_Uninit", "event QVS_Update"})
  void uninitOrUpdateInsideACallbackReturnsAndTheProgramEnds(String mode) throws Exception {
    runRounds(LifecycleFromCallback.class, mode, 0);
  }
}
