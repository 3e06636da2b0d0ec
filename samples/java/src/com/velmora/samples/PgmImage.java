package com.velmora.samples;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * An 8-bit gray image read from a binary PGM file ("P5"), rows top to bottom: the layout the
 * Glyptor methods take. Headers may carry "#" comments; a maximum gray value below 255 is
 * stretched to the full 0..255 range. Anything else (text PGM, 16-bit samples, a truncated
 * raster, absurd sizes) is refused with an IOException that names the problem.
 */
public final class PgmImage {
  /** Largest width or height accepted; fingerprint images are far smaller. */
  public static final int MAX_SIDE = 16384;

  public final int width;
  public final int height;
  public final byte[] pixels;

  public PgmImage(int width, int height, byte[] pixels) {
    this.width = width;
    this.height = height;
    this.pixels = pixels;
  }

  public static PgmImage read(Path file) throws IOException {
    try {
      return parse(Files.readAllBytes(file));
    } catch (IOException e) {
      throw new IOException(file.getFileName() + ": " + e.getMessage(), e);
    }
  }

  public static PgmImage parse(byte[] data) throws IOException {
    if (data.length < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '7') {
      throw new IOException("not a PGM file");
    }
    if (data[1] != '5') {
      throw new IOException("only binary PGM (P5) is supported");
    }
    Header header = new Header(data, 2);
    int width = header.number("width", MAX_SIDE);
    int height = header.number("height", MAX_SIDE);
    int maxGray = header.number("maximum gray value", 65535);
    if (maxGray > 255) {
      throw new IOException("16-bit PGM is not supported");
    }
    header.singleWhitespace();
    int size = width * height;  // at most MAX_SIDE squared: no overflow
    if (data.length - header.pos < size) {
      throw new IOException("raster truncated: " + (data.length - header.pos) + " of " + size
          + " bytes");
    }
    byte[] pixels = Arrays.copyOfRange(data, header.pos, header.pos + size);
    if (maxGray != 255) {
      stretch(pixels, maxGray);
    }
    return new PgmImage(width, height, pixels);
  }

  private static void stretch(byte[] pixels, int maxGray) throws IOException {
    for (int i = 0; i < pixels.length; i++) {
      int v = pixels[i] & 0xff;
      if (v > maxGray) {
        throw new IOException("gray value " + v + " above the maximum " + maxGray);
      }
      pixels[i] = (byte) ((v * 255 + maxGray / 2) / maxGray);
    }
  }

  /** Reads the text header field by field; every read is bounds-checked. */
  private static final class Header {
    private final byte[] data;
    private int pos;

    Header(byte[] data, int start) {
      this.data = data;
      this.pos = start;
    }

    int next() throws IOException {
      if (pos >= data.length) {
        throw new IOException("header truncated");
      }
      return data[pos++] & 0xff;
    }

    int number(String what, int max) throws IOException {
      skipSpaceAndComments();
      long value = 0;
      int digits = 0;
      while (pos < data.length && Character.isDigit(data[pos])) {
        value = value * 10 + (data[pos++] - '0');
        if (value > max) {
          throw new IOException(what + " too large (limit " + max + ")");
        }
        digits++;
      }
      if (digits == 0) {
        throw new IOException(what + " missing");
      }
      if (value == 0) {
        throw new IOException(what + " is zero");
      }
      return (int) value;
    }

    void singleWhitespace() throws IOException {
      if (!isSpace(next())) {
        throw new IOException("no whitespace after the header");
      }
    }

    private void skipSpaceAndComments() throws IOException {
      while (true) {
        int c = next();
        if (c == '#') {
          while (next() != '\n') {
            // the comment runs to the end of its line
          }
        } else if (!isSpace(c)) {
          pos--;
          return;
        }
      }
    }

    private static boolean isSpace(int c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0b || c == 0x0c;
    }
  }
}
