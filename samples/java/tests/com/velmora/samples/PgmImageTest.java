package com.velmora.samples;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class PgmImageTest {
  static byte[] pgm(String header, int... pixels) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    out.writeBytes(header.getBytes(StandardCharsets.ISO_8859_1));
    for (int p : pixels) {
      out.write(p);
    }
    return out.toByteArray();
  }

  static Stream<Arguments> readable() {
    return Stream.of(
        Arguments.of("plain header", pgm("P5\n3 2\n255\n", 0, 1, 2, 3, 4, 255), 3, 2,
            new int[] {0, 1, 2, 3, 4, 255}),
        Arguments.of("comments and odd spacing between fields",
            pgm("P5 # made by hand\n\t3\r\n# height next\n2 255 ", 9, 8, 7, 6, 5, 4), 3, 2,
            new int[] {9, 8, 7, 6, 5, 4}),
        Arguments.of("a 10 (newline) right after the header is a pixel, not whitespace",
            pgm("P5\n2 1\n255\n", 10, 32), 2, 1, new int[] {10, 32}),
        Arguments.of("bytes beyond the raster are ignored", pgm("P5\n1 1\n255\n", 7, 99, 99), 1,
            1, new int[] {7}),
        Arguments.of("maximum gray 15 is stretched to 0..255", pgm("P5\n3 1\n15\n", 0, 8, 15), 3,
            1, new int[] {0, 136, 255}));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("readable")
  void readsImage(String reason, byte[] file, int width, int height, int[] pixels)
      throws IOException {
    PgmImage image = PgmImage.parse(file);
    assertEquals(width, image.width);
    assertEquals(height, image.height);
    byte[] expected = new byte[pixels.length];
    for (int i = 0; i < pixels.length; i++) {
      expected[i] = (byte) pixels[i];
    }
    assertArrayEquals(expected, image.pixels);
  }

  static Stream<Arguments> refused() {
    return Stream.of(
        Arguments.of("empty file", new byte[0], "not a PGM"),
        Arguments.of("a GIF", pgm("GIF89a"), "not a PGM"),
        Arguments.of("text PGM", pgm("P2\n1 1\n255\n0\n"), "only binary"),
        Arguments.of("PPM colour image", pgm("P6\n1 1\n255\n", 1, 2, 3), "only binary"),
        Arguments.of("header cut after the width", pgm("P5\n3"), "truncated"),
        Arguments.of("comment never ends", pgm("P5\n# no newline"), "truncated"),
        Arguments.of("no whitespace after the maximum", pgm("P5\n1 1\n255"), "truncated"),
        Arguments.of("letter where the width belongs", pgm("P5\nx 2\n255\n", 0), "width missing"),
        Arguments.of("zero width", pgm("P5\n0 2\n255\n"), "width is zero"),
        Arguments.of("zero height", pgm("P5\n2 0\n255\n"), "height is zero"),
        Arguments.of("width beyond the limit", pgm("P5\n16385 1\n255\n"), "too large"),
        Arguments.of("digits that would overflow an int", pgm("P5\n99999999999 1\n255\n"),
            "too large"),
        Arguments.of("16-bit samples", pgm("P5\n1 1\n65535\n", 0, 0), "16-bit"),
        Arguments.of("raster one byte short", pgm("P5\n3 2\n255\n", 1, 2, 3, 4, 5),
            "raster truncated"),
        Arguments.of("largest sides with no raster: size must not overflow",
            pgm("P5\n16384 16384\n255\n"), "raster truncated"),
        Arguments.of("gray value above the stated maximum", pgm("P5\n2 1\n15\n", 3, 16),
            "above the maximum"),
        Arguments.of("header glued to the raster", pgm("P5\n1 1\n255x"), "whitespace"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("refused")
  void refusesMalformedFile(String reason, byte[] file, String message) {
    IOException e = assertThrows(IOException.class, () -> PgmImage.parse(file));
    assertTrue(e.getMessage().contains(message), e.getMessage());
  }
}
