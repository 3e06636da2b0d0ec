package com.velmora;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** Runs {@link SoakProgram} under -Xcheck:jni: no crash, no JNI warning, every step done. */
class SoakTest {
  static final int SOAK_S = 8;
  // A deadlock guard, not a timing goal.
  static final long GUARD_S = 240;

  @Test
  void streamsIdentificationAndHotPlugTogetherUnderCheckJni() throws Exception {
    Path output = Files.createTempFile("soak", ".txt");
    try {
      Process child =
          new ProcessBuilder(
                  List.of(
                      Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                      "-Xcheck:jni",
                      "-Djava.library.path=" + System.getProperty("java.library.path"),
                      "-cp",
                      ProgramEndTest.classPath(),
                      SoakProgram.class.getName(),
                      Integer.toString(SOAK_S)))
              .redirectErrorStream(true)
              .redirectOutput(output.toFile())
              .start();
      boolean ended = child.waitFor(GUARD_S, TimeUnit.SECONDS);
      if (!ended) child.destroyForcibly().waitFor();
      String text = Files.readString(output, StandardCharsets.UTF_8);
      assertTrue(ended, "the soak ended:\n" + text);
      assertEquals(0, child.exitValue(), text);
      assertFalse(text.contains("WARNING"), "a JNI warning:\n" + text);
      assertFalse(text.contains("Exception"), "a pending or thrown exception:\n" + text);
      assertTrue(text.contains("re-plugged"), text);
    } finally {
      Files.deleteIfExists(output);
    }
  }
}
