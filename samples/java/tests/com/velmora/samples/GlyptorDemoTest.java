package com.velmora.samples;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The demo's refusals before it calls Glyptor; the end-to-end run is checked by run_demo. */
class GlyptorDemoTest {
  private static void writeImage(Path dir, String name) throws IOException {
    Files.write(dir.resolve(name), PgmImageTest.pgm("P5\n1 1\n255\n", 0));
  }

  static Stream<Arguments> tooSmallSets() {
    return Stream.of(
        Arguments.of("1_1 1_2 2_1 2_2", "two fingers: nobody left to be the stranger"),
        Arguments.of("1_1 1_2 2_1 2_2 3_1", "the third finger has no second impression to probe"),
        Arguments.of("1_1 2_1 3_1 4_1", "no finger has a second impression"));
  }

  @ParameterizedTest(name = "{0}: {1}")
  @MethodSource("tooSmallSets")
  void refusesASetTooSmallForItsDecisions(String names, String reason, @TempDir Path dir)
      throws IOException {
    for (String name : names.split(" ")) {
      writeImage(dir, name + ".pgm");
    }
    GlyptorDemo demo = new GlyptorDemo(dir.resolve("out"));
    GlyptorDemo.DemoException e =
        assertThrows(GlyptorDemo.DemoException.class, () -> demo.run(dir));
    assertTrue(e.getMessage().contains("at least three fingers"), e.getMessage());
    assertFalse(Files.exists(dir.resolve("out")), "nothing is written before the checks pass");
  }

  @Test
  void missingImageFolderIsAnError(@TempDir Path dir) {
    GlyptorDemo demo = new GlyptorDemo(dir.resolve("out"));
    assertThrows(IOException.class, () -> demo.run(dir.resolve("absent")));
  }

  @Test
  void errorTextEndsAtTheFirstZeroByte() {
    assertEquals("ERROR: x", GlyptorDemo.text("ERROR: x\0\0junk".getBytes()));
    assertEquals("", GlyptorDemo.text(new byte[4]));
    assertEquals("full", GlyptorDemo.text("full".getBytes()));
  }

  @Test
  void refusesAnOutputFolderOthersMayWriteToBeforeGlyptorRuns(@TempDir Path dir)
      throws IOException {
    for (String name : "1_1 1_2 2_1 2_2 3_1 3_2".split(" ")) {
      writeImage(dir, name + ".pgm");
    }
    Path out = OwnFolderTest.folderAnyoneMayWrite(dir);
    GlyptorDemo demo = new GlyptorDemo(out);
    OwnFolder.Refused e = assertThrows(OwnFolder.Refused.class, () -> demo.run(dir));
    assertEquals("output folder " + out + " refused: others may write to it", e.getMessage());
  }
}
