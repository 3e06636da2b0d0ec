package com.velmora.samples;

import com.velmora.Glyptor;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Glyptor sample: enrolment, verification, identification and image export on a folder of
 * fingerprint images, with no scanner attached.
 *
 * <pre>
 *   java -Djava.library.path=FOLDER_OF_libGlyptor.so -cp glyptor_jar.jar:samples_jar.jar \
 *       com.velmora.samples.GlyptorDemo IMAGE_FOLDER OUTPUT_FOLDER
 * </pre>
 *
 * <p>The image folder holds 8-bit {@code <finger>_<impression>.pgm} files at 500 dpi, such as
 * the synthetic sets of the kit's fingerprint generator. Impression 1 of each finger is enrolled,
 * impression 2 is the probe. The exported images go to the output folder.
 *
 * <p>Exit status: 0 when every decision is correct, 1 when one is wrong, 2 when the demo cannot
 * run (bad arguments, unreadable images, a call that fails).
 */
public final class GlyptorDemo {
  static final int RESOLUTION_DPI = 500;
  static final int TEMPLATE_COMPACT = 2001; // the kit's own compact template
  static final int TEMPLATE_ISO = 2002; // ISO/IEC 19794-2 finger minutiae record
  static final int TEMPLATE_CAPACITY = 1024; // the largest template Glyptor writes
  static final int IDENTIFY_TIMEOUT_MS = 10_000;
  static final int ERROR_TEXT_CAPACITY = 64;

  /** A failed call or unusable input: the demo stops with its message. */
  static final class DemoException extends Exception {
    DemoException(String message) {
      super(message);
    }
  }

  /** One finger's enrolment: both templates of its first impression. */
  record Enrolment(PrintSet.Print print, byte[] compact, byte[] iso, int quality, int minutiae) {}

  /** Both templates of one image. */
  record Templates(byte[] compact, byte[] iso, int quality) {}

  /** The shape every QVE_GetImageBufferTo... method shares. */
  @FunctionalInterface
  interface ImageExport {
    int export(long handle, byte[] image, int width, int height, byte[] output, int[] size);
  }

  private final Glyptor glyptor = new Glyptor();
  private final Path outputFolder;
  private OwnFolder outputFiles; // the checked output folder while run() runs
  private long extractor;
  private long matcher;
  private int decisions;
  private int correctDecisions;

  GlyptorDemo(Path outputFolder) {
    this.outputFolder = outputFolder;
  }

  public static void main(String[] args) {
    if (args.length != 2) {
      System.err.println("usage: GlyptorDemo IMAGE_FOLDER OUTPUT_FOLDER");
      System.exit(2);
    }
    GlyptorDemo demo = new GlyptorDemo(Path.of(args[1]));
    int status;
    try {
      status = demo.run(Path.of(args[0]));
    } catch (DemoException | IOException e) {
      System.out.println();
      System.out.println("The demonstration stopped: " + e.getMessage());
      status = 2;
    }
    System.exit(status);
  }

  int run(Path imageFolder) throws DemoException, IOException {
    long start = System.nanoTime();
    PrintSet set = PrintSet.scan(imageFolder);
    List<String> fingers = set.fingersWithImpressions(2);
    if (fingers.size() < 3) {
      throw new DemoException(imageFolder + " needs at least three fingers with two impressions"
          + " each (<finger>_<impression>.pgm): two to enrol, one that stays a stranger");
    }
    // The last finger is never enrolled: identification must not find it.
    String stranger = fingers.get(fingers.size() - 1);
    fingers = fingers.subList(0, fingers.size() - 1);
    outputFiles = OwnFolder.take(outputFolder);
    System.out.println("Glyptor demonstration: fingerprints from image files, no scanner needed");
    System.out.printf("Images: %s (%d images of %d fingers; finger %s is not enrolled)%n",
        imageFolder, set.imageCount(), set.fingers().size(), stranger);
    System.out.printf("Output: %s%n", outputFolder);
    try {
      openHandles();
      List<Enrolment> gallery = enrol(set, fingers);
      verify(set, gallery);
      identify(set, gallery, stranger);
      exportImages(gallery.get(0).print());
    } finally {
      closeHandles();
      outputFiles.close();
    }
    System.out.println();
    System.out.printf("Decisions: %d of %d correct. Total time %s.%n", correctDecisions, decisions,
        millis(System.nanoTime() - start));
    return correctDecisions == decisions ? 0 : 1;
  }

  private void openHandles() throws DemoException {
    long[] handle = new long[1];
    checkExtractor(glyptor.QVE_Create(handle), "QVE_Create");
    extractor = handle[0];
    checkMatcher(glyptor.QVM_Create(handle), "QVM_Create");
    matcher = handle[0];
  }

  private void closeHandles() {
    if (matcher != 0) {
      glyptor.QVM_Delete(matcher);
      matcher = 0;
    }
    if (extractor != 0) {
      glyptor.QVE_Delete(extractor);
      extractor = 0;
    }
  }

  // ---- Enrolment -------------------------------------------------------------------------

  private List<Enrolment> enrol(PrintSet set, List<String> fingers)
      throws DemoException, IOException {
    System.out.println();
    System.out.printf("Enrolment: impression 1 of each finger, templates %d (compact) and %d"
        + " (ISO/IEC 19794-2)%n", TEMPLATE_COMPACT, TEMPLATE_ISO);
    System.out.printf("  %-12s %7s %8s %10s %10s %10s%n", "image", "quality", "minutiae",
        TEMPLATE_COMPACT + " size", TEMPLATE_ISO + " size", "time");
    List<Enrolment> gallery = new ArrayList<>();
    for (String finger : fingers) {
      PrintSet.Print print = set.impressions(finger).get(0);
      PgmImage image = PgmImage.read(print.file());
      long t0 = System.nanoTime();
      Templates t = extractBoth(image, print);
      long elapsed = System.nanoTime() - t0;
      int minutiae = featureNumber(t.compact());
      gallery.add(new Enrolment(print, t.compact(), t.iso(), t.quality(), minutiae));
      System.out.printf("  %-12s %7d %8d %10s %10s %10s%n", print.label(), t.quality(), minutiae,
          t.compact().length + " B", t.iso().length + " B", millis(elapsed));
    }
    return gallery;
  }

  private Templates extractBoth(PgmImage image, PrintSet.Print print) throws DemoException {
    int[] quality = new int[1];
    byte[] compact = extract(image, TEMPLATE_COMPACT, print, quality);
    byte[] iso = extract(image, TEMPLATE_ISO, print, new int[1]);
    return new Templates(compact, iso, quality[0]);
  }

  private byte[] extract(PgmImage image, int type, PrintSet.Print print, int[] quality)
      throws DemoException {
    checkExtractor(glyptor.QVE_SetTemplateType(extractor, type), "QVE_SetTemplateType " + type);
    byte[] template = new byte[TEMPLATE_CAPACITY];
    int[] size = new int[1];
    checkExtractor(glyptor.QVE_Extract(extractor, image.pixels, image.width, image.height,
        RESOLUTION_DPI, template, size, quality), "QVE_Extract of " + print.label());
    return Arrays.copyOf(template, size[0]);
  }

  private int featureNumber(byte[] compact) throws DemoException {
    checkExtractor(glyptor.QVE_SetTemplateType(extractor, TEMPLATE_COMPACT),
        "QVE_SetTemplateType");
    int[] number = new int[1];
    checkExtractor(glyptor.QVE_GetFeatureNumber(extractor, compact, compact.length, number),
        "QVE_GetFeatureNumber");
    return number[0];
  }

  // ---- Verification (1:1) ----------------------------------------------------------------

  private void verify(PrintSet set, List<Enrolment> gallery) throws DemoException, IOException {
    Enrolment claimed = gallery.get(0);
    PrintSet.Print genuine = set.impressions(claimed.print().finger()).get(1);
    PrintSet.Print impostor = set.impressions(gallery.get(1).print().finger()).get(1);
    Templates genuineProbe = extractBoth(PgmImage.read(genuine.file()), genuine);
    Templates impostorProbe = extractBoth(PgmImage.read(impostor.file()), impostor);
    System.out.println();
    System.out.printf("Verification (1:1): is this finger %s? (QVM_Verify answers yes or no at"
        + " the security level; no score)%n", claimed.print().finger());
    for (int type : new int[] {TEMPLATE_COMPACT, TEMPLATE_ISO}) {
      checkMatcher(glyptor.QVM_SetTemplateType(matcher, type), "QVM_SetTemplateType " + type);
      byte[] enrolled = type == TEMPLATE_COMPACT ? claimed.compact() : claimed.iso();
      verifyPair(type, "genuine", genuine, pick(genuineProbe, type), enrolled, true);
      verifyPair(type, "impostor", impostor, pick(impostorProbe, type), enrolled, false);
    }
  }

  private static byte[] pick(Templates t, int type) {
    return type == TEMPLATE_COMPACT ? t.compact() : t.iso();
  }

  private void verifyPair(int type, String kind, PrintSet.Print probe, byte[] probeTemplate,
      byte[] enrolled, boolean expectMatch) throws DemoException {
    int[] verified = new int[1];
    long t0 = System.nanoTime();
    int result = glyptor.QVM_Verify(matcher, probeTemplate, probeTemplate.length, enrolled,
        enrolled.length, verified);
    long elapsed = System.nanoTime() - t0;
    checkMatcher(result, "QVM_Verify of " + probe.label());
    boolean match = verified[0] != 0;
    System.out.printf("  %d  %-8s %-6s -> %-8s %-8s %s%n", type, kind, probe.label(),
        match ? "MATCH" : "NO MATCH", judge(match == expectMatch), millis(elapsed));
  }

  // ---- Identification (1:N) --------------------------------------------------------------

  private void identify(PrintSet set, List<Enrolment> gallery, String stranger)
      throws DemoException, IOException {
    byte[][] templates = new byte[gallery.size()][];
    int[] sizes = new int[gallery.size()];
    for (int i = 0; i < templates.length; i++) {
      templates[i] = gallery.get(i).compact();
      sizes[i] = templates[i].length;
    }
    System.out.println();
    System.out.printf("Identification (1:N): who is this? Gallery of the %d enrolled fingers,"
        + " template type %d%n", templates.length, TEMPLATE_COMPACT);
    checkMatcher(glyptor.QVM_SetTemplateType(matcher, TEMPLATE_COMPACT), "QVM_SetTemplateType");
    int expected = gallery.size() / 2;
    String enrolledFinger = gallery.get(expected).print().finger();
    identifyProbe("enrolled", set.impressions(enrolledFinger).get(1), gallery, templates, sizes,
        expected);
    identifyProbe("stranger", set.impressions(stranger).get(1), gallery, templates, sizes, -1);
  }

  /** Searches the gallery for one probe; {@code expected} is its gallery index, or -1. */
  private void identifyProbe(String kind, PrintSet.Print probe, List<Enrolment> gallery,
      byte[][] templates, int[] sizes, int expected) throws DemoException, IOException {
    byte[] probeTemplate = extract(PgmImage.read(probe.file()), TEMPLATE_COMPACT, probe,
        new int[1]);
    int[] index = {-1};
    long t0 = System.nanoTime();
    int result = glyptor.QVM_Identify(matcher, probeTemplate, probeTemplate.length, templates,
        sizes, templates.length, IDENTIFY_TIMEOUT_MS, index);
    long elapsed = System.nanoTime() - t0;
    checkMatcher(result, "QVM_Identify of " + probe.label());
    int found = index[0] >= 0 && index[0] < gallery.size() ? index[0] : -1;
    String answer = found >= 0
        ? "finger " + gallery.get(found).print().finger() + " (gallery index " + found + ")"
        : "not in the gallery";
    System.out.printf("  %d  %-8s %-6s -> %-28s %-8s %s%n", TEMPLATE_COMPACT, kind,
        probe.label(), answer, judge(found == expected), millis(elapsed));
  }

  // ---- Image export ----------------------------------------------------------------------

  private void exportImages(PrintSet.Print print) throws DemoException, IOException {
    PgmImage image = PgmImage.read(print.file());
    System.out.println();
    System.out.printf("Image export of %s (%d x %d pixels) into %s%n", print.label(), image.width,
        image.height, outputFolder);
    exportImage("BMP", print.label() + ".bmp", image, glyptor::QVE_GetImageBufferToBMPImageBuffer);
    exportImage("JPEG", print.label() + ".jpg", image,
        glyptor::QVE_GetImageBufferToJPEGImageBuffer);
    exportImage("JPEG 2000", print.label() + ".jp2", image,
        glyptor::QVE_GetImageBufferToJP2ImageBuffer);
    exportImage("ISO/IEC 19794-4", print.label() + "_19794-4.bin", image,
        glyptor::QVE_GetImageBufferTo19794_4ImageBuffer);
  }

  private void exportImage(String format, String fileName, PgmImage image, ImageExport export)
      throws DemoException, IOException {
    // Room for the raw raster plus any header or palette: no format here grows beyond that.
    byte[] output = new byte[image.width * image.height + 4096];
    int[] size = new int[1];
    long t0 = System.nanoTime();
    checkExtractor(export.export(extractor, image.pixels, image.width, image.height, output, size),
        format + " export");
    long elapsed = System.nanoTime() - t0;
    outputFiles.write(fileName, Arrays.copyOf(output, size[0]));
    System.out.printf("  %-16s %-22s %9d bytes %10s%n", format, fileName, size[0],
        millis(elapsed));
  }

  // ---- Helpers ---------------------------------------------------------------------------

  private String judge(boolean correct) {
    decisions++;
    if (correct) {
      correctDecisions++;
      return "correct";
    }
    return "WRONG";
  }

  private void checkExtractor(int result, String call) throws DemoException {
    if (result != 0) {
      byte[] text = new byte[ERROR_TEXT_CAPACITY];
      glyptor.QVE_GetErrorString(result, text);
      throw new DemoException(failure(call, result, text));
    }
  }

  private void checkMatcher(int result, String call) throws DemoException {
    if (result != 0) {
      byte[] text = new byte[ERROR_TEXT_CAPACITY];
      glyptor.QVM_GetErrorString(result, text);
      throw new DemoException(failure(call, result, text));
    }
  }

  private static String failure(String call, int result, byte[] text) {
    String meaning = text(text);
    return call + " returned " + result + (meaning.isEmpty() ? "" : " (" + meaning + ")");
  }

  /** The text the error-string methods write: no terminator, the array is zero beyond it. */
  static String text(byte[] bytes) {
    return DemoText.until(bytes);
  }

  static String millis(long nanos) {
    return DemoText.millis(nanos);
  }
}
