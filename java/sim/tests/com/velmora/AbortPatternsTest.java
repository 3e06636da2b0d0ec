package com.velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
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

  static String jarOf(Class<?> type) throws Exception {
    return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
  }

  /** The class path of a child JVM: this test's jar, QuillonSDK's and SimulatedScanners'. */
  static String classPath() throws Exception {
    return String.join(
        File.pathSeparator,
        jarOf(AbortPatterns.class),
        jarOf(QuillonSDK.class),
        jarOf(com.velmora.sim.SimulatedScanners.class));
  }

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
    String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
    Path output = Files.createTempFile("abort-patterns", ".txt");
    try {
      Process child =
          new ProcessBuilder(
                  List.of(
                      java,
                      "-Xcheck:jni",
                      "-Djava.library.path=" + System.getProperty("java.library.path"),
                      "-cp",
                      classPath(),
                      AbortPatterns.class.getName(),
                      row))
              .redirectErrorStream(true)
              .redirectOutput(output.toFile())
              .start();
      boolean ended = child.waitFor(GUARD_S, TimeUnit.SECONDS);
      if (!ended) child.destroyForcibly().waitFor();
      String text = Files.readString(output, StandardCharsets.UTF_8);
      String what = row + " (" + why + "):\n" + text;
      assertTrue(ended, "the program ended (no deadlock): " + what);
      assertEquals(0, child.exitValue(), what);
      assertFalse(text.contains("WARNING"), "a JNI warning: " + what);
      assertFalse(text.contains("FATAL"), what);
    } finally {
      Files.deleteIfExists(output);
    }
  }
}
