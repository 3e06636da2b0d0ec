package com.velmora;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * A Java program of the tests run in a child JVM under -Xcheck:jni, with QuillonSDK's library and
 * the virtual scanners: a program that hangs (a deadlock in the kit) is killed at a guard, so the
 * test fails instead of holding the run.
 */
final class ChildJvm {
  /** How a run ended: whether before the guard, its exit code, and everything it printed. */
  record Run(boolean ended, int exitValue, String output) {}

  private ChildJvm() {}

  static String jarOf(Class<?> type) throws Exception {
    return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
  }

  /** The class path of a child JVM: the tests' jar, QuillonSDK's and SimulatedScanners'. */
  static String classPath() throws Exception {
    return String.join(
        File.pathSeparator,
        jarOf(ChildJvm.class),
        jarOf(QuillonSDK.class),
        jarOf(com.velmora.sim.SimulatedScanners.class));
  }

  /**
   * Runs {@code program}'s main with {@code args} and waits for its end, at most {@code guardS}
   * seconds (a deadlock guard, not a timing goal): a program still running then is killed.
   */
  static Run run(Class<?> program, long guardS, String... args) throws Exception {
    List<String> command = new ArrayList<>();
    command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    command.add("-Xcheck:jni");
    command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    command.add("-cp");
    command.add(classPath());
    command.add(program.getName());
    command.addAll(List.of(args));
    Path output = Files.createTempFile(program.getSimpleName(), ".txt");
    try {
      Process child =
          new ProcessBuilder(command)
              .redirectErrorStream(true)
              .redirectOutput(output.toFile())
              .start();
      boolean ended = child.waitFor(guardS, TimeUnit.SECONDS);
      if (!ended) child.destroyForcibly().waitFor();
      return new Run(ended, child.exitValue(), Files.readString(output, StandardCharsets.UTF_8));
    } finally {
      Files.deleteIfExists(output);
    }
  }
}
