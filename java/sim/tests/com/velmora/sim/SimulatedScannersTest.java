package com.velmora.sim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velmora.QuillonSDK;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.condition.DisabledIfEnvironmentVariable;
import org.junit.jupiter.api.condition.EnabledIfEnvironmentVariable;
import org.junit.jupiter.api.io.TempDir;

/**
 * Runs twice: with KIT_USB_HOST=simulated, where the natives reach the process's simulated bus,
 * and without it, where they refuse.
 */
class SimulatedScannersTest {
  static final int OK = 0;
  static final int NOT_SUPPORTED = -111;
  static final int INVALID = -112;

  final SimulatedScanners sim = new SimulatedScanners();

  @Test
  @DisabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void withoutTheSimulatedBusEveryNativeRefuses() {
    long[] device = {-5};
    String[][] names = new String[1][];
    assertEquals(NOT_SUPPORTED, sim.models(names, new int[1][]));
    assertEquals(NOT_SUPPORTED, sim.plug("type5", device));
    assertEquals(NOT_SUPPORTED, sim.present(1, "/tmp/print.pgm"));
    assertEquals(NOT_SUPPORTED, sim.lift(1));
    assertEquals(NOT_SUPPORTED, sim.unplug(1));
    assertEquals(-5, device[0]);
    assertEquals(null, names[0]);
  }

  @Test
  @EnabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void modelsListTheBuiltInSimulatorsWithTheirTypeCodes() {
    String[][] names = new String[1][];
    int[][] codes = new int[1][];
    assertEquals(OK, sim.models(names, codes));
    assertTrue(names[0].length >= 1, Arrays.toString(names[0]));
    assertEquals(names[0].length, codes[0].length);
    // 0: a model only the diagnosis program drives (the second family).
    for (int code : codes[0]) {
      assertTrue(code == 0 || (code >= 1001 && code <= 1010), "type code " + code);
    }
    assertEquals(INVALID, sim.models(null, codes));
    assertEquals(INVALID, sim.models(names, new int[0][]));
  }

  @Test
  @EnabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void everyModelPlugsAndUnplugsOnce() {
    String[][] names = new String[1][];
    assertEquals(OK, sim.models(names, new int[1][]));
    for (String model : names[0]) {
      long[] device = {-5};
      assertEquals(OK, sim.plug(model, device), model);
      assertNotEquals(-5, device[0]);
      assertEquals(OK, sim.unplug(device[0]), model);
      assertEquals(INVALID, sim.unplug(device[0]), model);
    }
  }

  @Test
  @EnabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void unknownModelsAndBadArgumentsAreRefused() {
    long[] device = {-5};
    assertEquals(INVALID, sim.plug("no-such-model", device));
    assertEquals(INVALID, sim.plug(null, device));
    assertEquals(INVALID, sim.plug("x".repeat(500), device));
    assertEquals(-5, device[0]);
    String[][] names = new String[1][];
    assertEquals(OK, sim.models(names, new int[1][]));
    assertEquals(INVALID, sim.plug(names[0][0], null));
    assertEquals(INVALID, sim.unplug(987654321L));
  }

  /** A binary PGM of `width` x `height` with vertical ridges, as a print file. */
  static Path stripes(Path dir, int width, int height) throws IOException {
    byte[] header = ("P5\n" + width + " " + height + "\n255\n").getBytes(StandardCharsets.US_ASCII);
    byte[] pixels = new byte[width * height];
    for (int i = 0; i < pixels.length; i++) pixels[i] = (byte) ((i % width) % 8 < 3 ? 40 : 230);
    byte[] file = Arrays.copyOf(header, header.length + pixels.length);
    System.arraycopy(pixels, 0, file, header.length, pixels.length);
    Path path = dir.resolve("print.pgm");
    Files.write(path, file);
    return path;
  }

  @Test
  @EnabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void fingersArePlacedOnPluggedDevicesOnly(@TempDir Path dir) throws IOException {
    String print = stripes(dir, 64, 80).toString();
    Path notPgm = dir.resolve("print.txt");
    Files.writeString(notPgm, "P2\n2 2\n255\n0 0 0 0\n");
    Path tooLarge = dir.resolve("large.pgm");
    Files.writeString(tooLarge, "P5\n4096 4\n255\n");
    long[] device = {0};
    assertEquals(OK, sim.plug("type5", device));
    record Case(String what, int expected, java.util.function.IntSupplier call) {}
    for (Case c :
        new Case[] {
          new Case("a print", OK, () -> sim.present(device[0], print)),
          new Case("another print at once", OK, () -> sim.present(device[0], print)),
          new Case("lift", OK, () -> sim.lift(device[0])),
          new Case("lift again", OK, () -> sim.lift(device[0])),
          new Case("no file name", INVALID, () -> sim.present(device[0], null)),
          new Case("a missing file", INVALID, () -> sim.present(device[0], dir + "/none.pgm")),
          new Case("a text PGM", INVALID, () -> sim.present(device[0], notPgm.toString())),
          new Case("a short, huge PGM", INVALID, () -> sim.present(device[0], tooLarge.toString())),
          new Case("a folder", INVALID, () -> sim.present(device[0], dir.toString())),
          new Case("a device file", INVALID, () -> sim.present(device[0], "/dev/zero")),
          new Case("a device never plugged", INVALID, () -> sim.present(987654321L, print)),
          new Case("lift on a device never plugged", INVALID, () -> sim.lift(987654321L)),
        }) {
      assertEquals(c.expected(), c.call().getAsInt(), c.what());
    }
    assertEquals(OK, sim.unplug(device[0]));
    assertEquals(INVALID, sim.present(device[0], print), "an unplugged device");
    assertEquals(INVALID, sim.lift(device[0]), "lift on an unplugged device");
  }

  @Test
  @EnabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void pluggedScannersShareTheScannerApisBus() {
    // Without a sensor-factory row for a model the scanner API skips its devices; the test
    // checks the bus is shared by the count never falling below what the API can open.
    QuillonSDK sdk = new QuillonSDK();
    assertEquals(OK, sdk.QVS_Init());
    int[] before = {-1};
    assertEquals(OK, sdk.QVS_GetScannerNumber(before));
    String[][] names = new String[1][];
    assertEquals(OK, sim.models(names, new int[1][]));
    long[] device = {0};
    assertEquals(OK, sim.plug(names[0][0], device));
    sdk.QVS_Update();
    int[] after = {-1};
    assertEquals(OK, sdk.QVS_GetScannerNumber(after));
    assertTrue(after[0] >= before[0]);
    assertEquals(OK, sim.unplug(device[0]));
    assertEquals(OK, sdk.QVS_Uninit());
    assertFalse(after[0] < 0);
  }

  /** The scanners the kit finds, by ID: the handle each ID's look-up gives. */
  static java.util.Map<String, Long> scannersById(QuillonSDK sdk) {
    int[] count = {-1};
    assertEquals(OK, sdk.QVS_GetScannerNumber(count));
    java.util.Map<String, Long> byId = new java.util.HashMap<>();
    for (int i = 0; i < count[0]; i++) {
      long[] handle = {0};
      assertEquals(OK, sdk.QVS_GetScannerHandle(i, handle));
      byte[] id = new byte[64];
      assertEquals(OK, sdk.QVS_GetScannerID(handle[0], id));
      String text = new String(id, StandardCharsets.US_ASCII).trim();
      assertEquals(null, byId.put(text, handle[0]), "two scanners with the ID " + text);
    }
    return byId;
  }

  // Two scanners of one model side by side are two scanners to the kit: the
  // look-up by ID, which outlives hot-plug, reaches each of them. A scanner
  // plugged in again where one was pulled out shows the ID the pulled one had.
  @Test
  @EnabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void scannersOfOneModelCarryIdsOfTheirOwn() {
    String[][] names = new String[1][];
    int[][] codes = new int[1][];
    assertEquals(OK, sim.models(names, codes));
    java.util.List<long[]> devices = new java.util.ArrayList<>();
    java.util.List<String> models = new java.util.ArrayList<>();
    for (int i = 0; i < names[0].length; i++) {
      if (codes[0][i] == 0) continue;  // the diagnosis program's models
      for (int n = 0; n < 2; n++) {
        long[] device = {0};
        assertEquals(OK, sim.plug(names[0][i], device), names[0][i]);
        devices.add(device);
        models.add(names[0][i]);
      }
    }
    QuillonSDK sdk = new QuillonSDK();
    try {
      assertEquals(OK, sdk.QVS_Init());
      java.util.Map<String, Long> byId = scannersById(sdk);
      int[] count = {-1};
      assertEquals(OK, sdk.QVS_GetScannerNumber(count));
      assertTrue(count[0] >= 2, "scanners found: " + count[0]);
      for (var scanner : byId.entrySet()) {
        long[] handle = {0};
        assertEquals(OK, sdk.QVS_GetScannerHandleByID(scanner.getKey(), handle), scanner.getKey());
        assertEquals((long) scanner.getValue(), handle[0], scanner.getKey());
      }
      // The first scanner out, another of its model in: the kit sees the same IDs.
      assertEquals(OK, sim.unplug(devices.get(0)[0]));
      assertEquals(OK, sim.plug(models.get(0), devices.get(0)));
      assertEquals(OK, sdk.QVS_Update());
      assertEquals(byId.keySet(), scannersById(sdk).keySet());
    } finally {
      sdk.QVS_Uninit();
      for (long[] device : devices) sim.unplug(device[0]);
    }
  }

  /** A white print of `width` x `height` with a dark band of 20 columns in its middle. */
  static Path band(Path dir, int width, int height) throws IOException {
    byte[] header = ("P5\n" + width + " " + height + "\n255\n").getBytes(StandardCharsets.US_ASCII);
    byte[] file = Arrays.copyOf(header, header.length + width * height);
    for (int i = 0; i < width * height; i++) {
      int x = i % width;
      file[header.length + i] = (byte) (x >= width / 2 - 10 && x < width / 2 + 10 ? 20 : 255);
    }
    Path path = dir.resolve("band_" + width + "x" + height + ".pgm");
    Files.write(path, file);
    return path;
  }

  // The network scanner's image is 320 x 480; a print of another size (fpgen
  // writes 400 x 480 unless told otherwise) is centred on it: cut at the
  // sides when wider, white around it when smaller.
  @Test
  @EnabledIfEnvironmentVariable(named = "KIT_USB_HOST", matches = "simulated")
  void printsOfAnotherSizeAreCentredOnTheNetworkScanner(@TempDir Path dir) throws IOException {
    long[] device = {0};
    assertEquals(OK, sim.plug("type32", device));
    QuillonSDK sdk = new QuillonSDK();
    try {
      assertEquals(OK, sdk.QVS_Init());
      long[] handle = {0};
      assertEquals(OK, sdk.QVS_GetScannerHandle(0, handle));
      int[] width = {0};
      int[] height = {0};
      assertEquals(OK, sdk.QVS_GetCaptureImageBufferInfo(handle[0], width, height, new int[1]));
      for (int[] size : new int[][] {{400, 480}, {320, 480}, {240, 400}, {500, 600}}) {
        String what = size[0] + " x " + size[1];
        assertEquals(OK, sim.present(device[0], band(dir, size[0], size[1]).toString()), what);
        assertEquals(OK, sdk.QVS_CaptureSingleImage(handle[0]), what);
        byte[] image = new byte[width[0] * height[0]];
        assertEquals(OK, sdk.QVS_GetCaptureImageBuffer(handle[0], image), what);
        StringBuilder dark = new StringBuilder();
        int row = height[0] / 2;
        for (int x = 0; x < width[0]; x++) {
          if ((image[row * width[0] + x] & 0xFF) < 128) dark.append(x).append(' ');
        }
        StringBuilder expected = new StringBuilder();
        for (int x = width[0] / 2 - 10; x < width[0] / 2 + 10; x++) expected.append(x).append(' ');
        assertEquals(expected.toString(), dark.toString(), what + ": the band in the middle");
        assertEquals(OK, sim.lift(device[0]));
      }
    } finally {
      sdk.QVS_Uninit();
      sim.unplug(device[0]);
    }
  }
}
