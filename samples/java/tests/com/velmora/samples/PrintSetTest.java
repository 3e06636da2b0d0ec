package com.velmora.samples;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

class PrintSetTest {
  @ParameterizedTest(name = "{0} -> finger {1}, impression {2}")
  @CsvSource({
    "1_2.pgm, 1, 2",
    "left_index_3.pgm, left_index, 3",
    "007_010.pgm, 007, 10",
  })
  void parsesFingerAndImpression(String name, String finger, int impression) {
    PrintSet.Print p = PrintSet.parseName(Path.of("/x", name));
    assertEquals(finger, p.finger());
    assertEquals(impression, p.impression());
  }

  static Stream<Arguments> foreignNames() {
    return Stream.of(
        Arguments.of("1_2.txt", "ground truth beside the image"),
        Arguments.of("1_2.PGM", "only the generator's lower-case extension"),
        Arguments.of("12.pgm", "no finger/impression separator"),
        Arguments.of("_2.pgm", "no finger"),
        Arguments.of("1_.pgm", "no impression"),
        Arguments.of("1_a.pgm", "impression not a number"),
        Arguments.of("1_-2.pgm", "negative impression"),
        Arguments.of("1_12345678901.pgm", "impression too long for an int"));
  }

  @ParameterizedTest(name = "{0}: {1}")
  @MethodSource("foreignNames")
  void ignoresForeignNames(String name, String reason) {
    assertNull(PrintSet.parseName(Path.of(name)));
  }

  @Test
  void ordersFingersAndImpressionsByNumber() {
    PrintSet set = PrintSet.fromPrints(List.of(print("10", 1), print("b", 1), print("2", 10),
        print("2", 2), print("1", 1), print("a", 1), print("02", 1)));
    assertEquals(List.of("1", "02", "2", "10", "a", "b"), set.fingers());
    assertEquals(List.of(2, 10),
        set.impressions("2").stream().map(PrintSet.Print::impression).toList());
    assertEquals(List.of("2"), set.fingersWithImpressions(2));
    assertEquals(7, set.imageCount());
    assertTrue(set.impressions("unknown").isEmpty());
  }

  @Test
  void scansOnlyImageFilesOfAFolder(@TempDir Path dir) throws IOException {
    Files.write(dir.resolve("1_1.pgm"), new byte[] {1});
    Files.write(dir.resolve("1_2.pgm"), new byte[] {1});
    Files.write(dir.resolve("1_1.txt"), new byte[] {1});
    Files.createDirectory(dir.resolve("2_1.pgm"));
    PrintSet set = PrintSet.scan(dir);
    assertEquals(List.of("1"), set.fingers());
    assertEquals(2, set.imageCount());
  }

  private static PrintSet.Print print(String finger, int impression) {
    return new PrintSet.Print(finger, impression, Path.of(finger + "_" + impression + ".pgm"));
  }
}
