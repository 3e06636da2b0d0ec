package com.velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Aborts from anywhere through QuillonSDK: each row of {@link AbortPatterns} runs in a child JVM
 * under -Xcheck:jni, so a row that deadlocks is killed at the guard and fails instead of holding
 * the test run.
 */
class AbortPatternsTest {
  // A deadlock guard, not a timing goal: a row takes a few seconds.
  static final long GUARD_S = 90;

  @ParameterizedTest(name = "{0}: {1}")
  @CsvSource(
      delimiter = '|',
      value = {
        "stream 2 every | two scanners stream and each onFrame aborts both",
        "stream 3 every | three scanners stream and each onFrame aborts all three",
        "auto 2 every | two automatic captures, each onFrame aborts both",
        "stream 1 own | onFrame aborts its own stream",
        "start 2 other | another scanner's onFrame aborts a stream while it starts",
        "stream 2 other | another scanner's onFrame aborts a stream",
        "auto 2 other | another scanner's onFrame aborts an automatic capture",
        "single 2 other | another scanner's onFrame aborts a single capture",
        "start 1 thread | an abort races the start on another thread",
        "stream 1 thread | an abort from another thread during a stream",
        "auto 1 thread | an abort from another thread during an automatic capture",
        "single 1 thread | an abort from another thread during a single capture",
        "stream 2 starts | another scanner's onFrame starts a stream; it delivers until aborted",
        "auto 2 starts | another scanner's onFrame starts an automatic capture on a finger",
        "single 2 starts | another scanner's onFrame takes a single capture of a finger",
        "stream 2 starts-aborts | an onFrame starts another scanner's stream and then aborts it",
        "auto 2 starts-aborts | an onFrame starts another's automatic capture and then aborts it",
        "single 3 starts-aborts | a third scanner's onFrame aborts an onFrame's single capture",
        "stream 1 restarts | onFrame aborts its own stream and starts it again: refused, it ends",
        "auto 1 restarts | onFrame aborts its own stream and starts an automatic capture: refused",
        "single 1 restarts | onFrame aborts its own stream and takes a single capture: refused",
      })
  void everyAbortReturnsAndEndsItsCapture(String row, String why) throws Exception {
    ChildJvm.Run run = ChildJvm.run(AbortPatterns.class, GUARD_S, row);
    String what = row + " (" + why + "):\n" + run.output();
    assertTrue(run.ended(), "the program ended (no deadlock): " + what);
    assertEquals(0, run.exitValue(), what);
    assertFalse(run.output().contains("WARNING"), "a JNI warning: " + what);
    assertFalse(run.output().contains("FATAL"), what);
  }
}
