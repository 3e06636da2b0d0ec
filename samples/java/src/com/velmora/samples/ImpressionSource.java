package com.velmora.samples;

import com.velmora.Glyptor;
import com.velmora.QuillonSDK;
import com.velmora.sim.SimulatedScanners;
import java.io.IOException;
import java.util.Arrays;

/**
 * Takes impressions on the scanner demo's scanners: captured by a scanner, with a finger placed
 * from a print file where the virtual scanner can take one, or read from a print file. Each comes
 * rated by the scanner API and with templates of both types.
 *
 * <p>Whether fingers can be placed is asked once, of the first scanner, and holds for the run.
 */
final class ImpressionSource implements AutoCloseable {
  static final int TEMPLATE_CAPACITY = 1024; // the largest template the kit writes
  static final int RESOLUTION_DPI = 500;

  private final QuillonSDK sdk;
  private final SimulatedScanners sim;
  private final Glyptor glyptor;
  private final KitCalls check;
  private Boolean placing; // null until the first scanner answers
  private long extractor; // Glyptor's, made on the first file

  ImpressionSource(QuillonSDK sdk, SimulatedScanners sim, Glyptor glyptor, KitCalls check) {
    this.sdk = sdk;
    this.sim = sim;
    this.glyptor = glyptor;
    this.check = check;
  }

  /**
   * Whether the scanner takes a finger placed from a file. Asked with the first impression the
   * demo wants, which then stays on the sensor for the first capture.
   */
  boolean canPlace(ScannerDemo.Scanner s, PrintSet.Print first) throws DemoException {
    if (placing != null && !placing) {
      return false;
    }
    int result = sim.present(s.model().device(), first.file().toString());
    if (result == KitCalls.NOT_SUPPORTED) {
      placing = false;
      return false;
    }
    check.scanner(result, "SimulatedScanners.present " + first.file());
    placing = true;
    return true;
  }

  /** Places the print on the device where fingers are placed; else the device shows its own. */
  void place(long device, PrintSet.Print print) throws DemoException {
    if (Boolean.TRUE.equals(placing)) {
      check.scanner(sim.present(device, print.file().toString()),
          "SimulatedScanners.present " + print.file());
    }
  }

  void lift(long device) {
    if (Boolean.TRUE.equals(placing)) {
      sim.lift(device);
    }
  }

  /** Places the print (unless it is there already), captures it and lifts the finger. */
  Impression placed(ScannerDemo.Scanner s, String label, PrintSet.Print print,
      boolean alreadyPlaced) throws DemoException {
    if (!alreadyPlaced) {
      place(s.model().device(), print);
    }
    try {
      return captured(s, label, "scanner, " + print.label() + ".pgm placed");
    } finally {
      lift(s.model().device());
    }
  }

  /** Captures whatever finger is on the scanner. */
  Impression captured(ScannerDemo.Scanner s, String label, String source) throws DemoException {
    long t0 = System.nanoTime();
    int result = sdk.QVS_CaptureSingleImage(s.handle());
    long captureNanos = System.nanoTime() - t0;
    // How long a failed capture ran tells one that reached its timeout from one that ended early.
    check.scanner(result, "QVS_CaptureSingleImage on " + s.id() + " (ended after "
        + DemoText.millis(captureNanos) + ")");
    int[] width = new int[1];
    int[] height = new int[1];
    int[] resolution = new int[1];
    check.scanner(sdk.QVS_GetCaptureImageBufferInfo(s.handle(), width, height, resolution),
        "QVS_GetCaptureImageBufferInfo");
    byte[] image = new byte[width[0] * height[0]];
    check.scanner(sdk.QVS_GetCaptureImageBuffer(s.handle(), image), "QVS_GetCaptureImageBuffer");
    int quality = quality(s, image, width[0], height[0]);
    t0 = System.nanoTime();
    byte[] compact = extractFromCapture(s, Impression.COMPACT);
    byte[] iso = extractFromCapture(s, Impression.ISO);
    long extractNanos = System.nanoTime() - t0;
    return new Impression(label, source, width[0], height[0], quality, minutiae(s, compact),
        compact, iso, captureNanos, extractNanos);
  }

  /** An impression read from a file: rated by the scanner API, extracted by Glyptor. */
  Impression read(ScannerDemo.Scanner s, String label, PrintSet.Print print)
      throws DemoException, IOException {
    PgmImage image = PgmImage.read(print.file());
    int quality = quality(s, image.pixels, image.width, image.height);
    long t0 = System.nanoTime();
    byte[] compact = extractFromImage(image, Impression.COMPACT, print);
    byte[] iso = extractFromImage(image, Impression.ISO, print);
    long extractNanos = System.nanoTime() - t0;
    return new Impression(label, "file " + print.label() + ".pgm", image.width, image.height,
        quality, minutiae(s, compact), compact, iso, 0, extractNanos);
  }

  @Override
  public void close() {
    if (extractor != 0) {
      glyptor.QVE_Delete(extractor);
      extractor = 0;
    }
  }

  private byte[] extractFromCapture(ScannerDemo.Scanner s, int type) throws DemoException {
    check.scanner(sdk.QVS_SetTemplateType(s.handle(), type), "QVS_SetTemplateType " + type);
    byte[] template = new byte[TEMPLATE_CAPACITY];
    int[] size = new int[1];
    check.scanner(sdk.QVS_Extract(s.handle(), template, size, new int[1]),
        "QVS_Extract " + type);
    return Arrays.copyOf(template, size[0]);
  }

  private byte[] extractFromImage(PgmImage image, int type, PrintSet.Print print)
      throws DemoException {
    if (extractor == 0) {
      long[] handle = new long[1];
      check.extractor(glyptor.QVE_Create(handle), "QVE_Create");
      extractor = handle[0];
    }
    check.extractor(glyptor.QVE_SetTemplateType(extractor, type), "QVE_SetTemplateType " + type);
    byte[] template = new byte[TEMPLATE_CAPACITY];
    int[] size = new int[1];
    check.extractor(glyptor.QVE_Extract(extractor, image.pixels, image.width, image.height,
        RESOLUTION_DPI, template, size, new int[1]), "QVE_Extract of " + print.label());
    return Arrays.copyOf(template, size[0]);
  }

  private int quality(ScannerDemo.Scanner s, byte[] image, int width, int height)
      throws DemoException {
    int[] quality = new int[1];
    check.scanner(sdk.QVS_GetFPQuality(s.handle(), image, width, height, quality),
        "QVS_GetFPQuality");
    return quality[0];
  }

  private int minutiae(ScannerDemo.Scanner s, byte[] compact) throws DemoException {
    check.scanner(sdk.QVS_SetTemplateType(s.handle(), Impression.COMPACT), "QVS_SetTemplateType");
    int[] number = new int[1];
    check.scanner(sdk.QVS_GetFeatureNumber(s.handle(), compact, compact.length, number),
        "QVS_GetFeatureNumber");
    return number[0];
  }
}
