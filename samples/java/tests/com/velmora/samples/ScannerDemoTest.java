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
import org.junit.jupiter.api.condition.DisabledIfEnvironmentVariable;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The scanner demo's own judgement and its refusals; the run on the virtual scanners is checked
 * end to end by run_demo.
 */
class ScannerDemoTest {
  private static final byte[] TEMPLATE = {0x44, 1, 2, 3, 4, 5};

  private static byte[] bytes(int... values) {
    byte[] b = new byte[values.length];
    for (int i = 0; i < values.length; i++) {
      b[i] = (byte) values[i];
    }
    return b;
  }

  static Stream<Arguments> decryptions() {
    return Stream.of(
        Arguments.of("the template exactly", bytes(0x44, 1, 2, 3, 4, 5), 6, true),
        Arguments.of("the template and zero padding", bytes(0x44, 1, 2, 3, 4, 5, 0, 0), 8, true),
        Arguments.of("bytes beyond the reported size are not looked at",
            bytes(0x44, 1, 2, 3, 4, 5, 9, 9), 6, true),
        Arguments.of("padding that is not zero", bytes(0x44, 1, 2, 3, 4, 5, 0, 7), 8, false),
        Arguments.of("one template byte changed", bytes(0x44, 1, 2, 3, 4, 6, 0, 0), 8, false),
        Arguments.of("shorter than the template", bytes(0x44, 1, 2, 3, 4, 5), 5, false),
        Arguments.of("a size beyond the array", bytes(0x44, 1, 2, 3, 4, 5), 7, false),
        Arguments.of("nothing", new byte[0], 0, false));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("decryptions")
  void aRoundTripCountsOnlyWhenTheTemplateComesBackWithZeroPadding(String what, byte[] decrypted,
      int size, boolean restored) {
    assertEquals(restored, ScannerDemo.restores(TEMPLATE, decrypted, size));
  }

  @Test
  void kitTextsEndAtTheFirstZero() {
    assertEquals("KXT-0001", DemoText.until("KXT-0001\0\0junk".toCharArray()));
    assertEquals("ERROR: x", DemoText.until("ERROR: x\0junk".getBytes()));
    assertEquals("full", DemoText.until("full".toCharArray()));
    assertEquals("", DemoText.until(new char[3]));
    assertEquals("", DemoText.until((char[]) null));
    assertEquals("", DemoText.until((byte[]) null));
  }

  private static void writePrints(Path dir, String names) throws IOException {
    for (String name : names.split(" ")) {
      Files.write(dir.resolve(name + ".pgm"), PgmImageTest.pgm("P5\n1 1\n255\n", 0));
    }
  }

  @Test
  void refusesAPrintSetWithoutAStranger(@TempDir Path dir) throws IOException {
    writePrints(dir, "1_1 1_2 2_1 2_2");
    ScannerDemo demo = new ScannerDemo(dir.resolve("out"));
    DemoException e = assertThrows(DemoException.class,
        () -> demo.run(dir));
    assertTrue(e.getMessage().contains("A, B and a stranger"), e.getMessage());
    assertFalse(Files.exists(dir.resolve("out")), "nothing is written before the checks pass");
  }

  @Test
  @DisabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void withoutTheSimulatedBusItSaysWhatToSet(@TempDir Path dir) throws IOException {
    writePrints(dir, "1_1 1_2 2_1 2_2 3_1 3_2");
    ScannerDemo demo = new ScannerDemo(dir.resolve("out"));
    DemoException e = assertThrows(DemoException.class,
        () -> demo.run(dir));
    assertTrue(e.getMessage().contains("KIT_USB_HOST=simulated"), e.getMessage());
  }

  @Test
  void refusesAnOutputFolderOthersMayWriteToBeforeAnyScanner(@TempDir Path dir)
      throws IOException {
    writePrints(dir, "1_1 1_2 2_1 2_2 3_1 3_2");
    Path out = OwnFolderTest.folderAnyoneMayWrite(dir);
    ScannerDemo demo = new ScannerDemo(out);
    OwnFolder.Refused e = assertThrows(OwnFolder.Refused.class, () -> demo.run(dir));
    assertEquals("output folder " + out + " refused: others may write to it", e.getMessage());
  }
}
