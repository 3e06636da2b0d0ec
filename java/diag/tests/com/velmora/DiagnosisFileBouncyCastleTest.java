package com.velmora;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.bouncycastle.crypto.engines.RijndaelEngine;
import org.bouncycastle.crypto.params.KeyParameter;
import org.junit.jupiter.api.Test;

/**
 * Deciphers the kit's diagnosis files with Bouncy Castle's Rijndael (256-bit block, 256-bit key,
 * block by block), an implementation independent of the kit's, and finds the kind marker, the
 * payload and the zero padding.
 */
class DiagnosisFileBouncyCastleTest {
  private static final Path SAMPLES = Path.of(System.getenv("DIAG_SAMPLES"));
  private static final byte[] SYSTEM_MARKER = {0x42, (byte) 0xB7, 0x07};
  private static final byte[] DEVICE_MARKER = {0x4D, (byte) 0xC4, 0x17};
  private static final byte[] IMAGE_MARKER = {0x0E, 0x28, 0x6B};

  private static byte[] decipher(byte[] file) throws IOException {
    RijndaelEngine engine = new RijndaelEngine(256);
    engine.init(false, new KeyParameter(Files.readAllBytes(SAMPLES.resolve("key.bin"))));
    assertEquals(32, engine.getBlockSize());
    assertEquals(0, file.length % 32, "a diagnosis file is whole blocks");
    byte[] plain = new byte[file.length];
    for (int offset = 0; offset < file.length; offset += 32) {
      engine.processBlock(file, offset, plain, offset);
    }
    return plain;
  }

  /** Checks marker, payload and padding; returns the payload. */
  private static byte[] open(String name, byte[] marker, int payloadLength, int fileLength)
      throws IOException {
    byte[] file = Files.readAllBytes(SAMPLES.resolve(name));
    assertEquals(fileLength, file.length, name);
    byte[] plain = decipher(file);
    assertArrayEquals(marker, Arrays.copyOfRange(plain, 0, 3), name + ": marker");
    for (int i = 3 + payloadLength; i < plain.length; ++i) {
      assertEquals(0, plain[i], name + ": padding byte " + i);
    }
    return Arrays.copyOfRange(plain, 3, 3 + payloadLength);
  }

  @Test
  void systemTextFillsTwoBlocksExactly() throws IOException {
    byte[] expected = Files.readAllBytes(SAMPLES.resolve("Quillon-DkR400_12345_sys.payload"));
    assertEquals(61, expected.length);
    assertArrayEquals(expected, open("Quillon-DkR400_12345_sys", SYSTEM_MARKER, 61, 64));
  }

  @Test
  void deviceTextSpillsIntoAPaddedBlock() throws IOException {
    byte[] expected = Files.readAllBytes(SAMPLES.resolve("Quillon-DkR400_12345_dev.payload"));
    assertEquals(62, expected.length);
    assertArrayEquals(expected, open("Quillon-DkR400_12345_dev", DEVICE_MARKER, 62, 96));
  }

  @Test
  void imageIsAGrayBmpRowsBottomUp() throws IOException {
    byte[] bmp = open("Quillon-DkR400_12345_i", IMAGE_MARKER, 1086, 1120);
    byte[] pixels = Files.readAllBytes(SAMPLES.resolve("Quillon-DkR400_12345_i.pixels"));
    ByteBuffer header = ByteBuffer.wrap(bmp).order(ByteOrder.LITTLE_ENDIAN);
    assertEquals('B', bmp[0]);
    assertEquals('M', bmp[1]);
    assertEquals(1086, header.getInt(2));
    assertEquals(1078, header.getInt(10));
    assertEquals(3, header.getInt(18));
    assertEquals(2, header.getInt(22));
    assertEquals(8, header.getShort(28));
    assertEquals(19686, header.getInt(38));
    // Rows of four bytes, the last image row first.
    byte[] rows = Arrays.copyOfRange(bmp, 1078, 1086);
    assertArrayEquals(
        new byte[] {pixels[3], pixels[4], pixels[5], 0, pixels[0], pixels[1], pixels[2], 0}, rows);
  }
}
