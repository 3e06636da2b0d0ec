package com.velmora.samples;

import com.velmora.Glyptor;
import com.velmora.QuillonSDK;
import com.velmora.sim.SimulatedScanners;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Scanner sample: from a scanner to a decision with {@code com.velmora.QuillonSDK}, on the kit's
 * virtual scanners ({@code com.velmora.sim.SimulatedScanners}).
 *
 * <pre>
 *   KIT_USB_HOST=simulated java -Djava.library.path=QUILLON_LIB_DIR:GLYPTOR_LIB_DIR \
 *       -cp quillon_jar.jar:simulated_scanners_jar.jar:glyptor_jar.jar:samples_jar.jar \
 *       com.velmora.samples.ScannerDemo PRINT_FOLDER OUTPUT_FOLDER
 * </pre>
 *
 * <p>It plugs one virtual scanner of each model into the simulated bus, finds them with {@code
 * QVS_Init}, and on each captures two impressions of finger A and one of finger B, rates them,
 * extracts templates 2001 and 2002, verifies A against A and A against B, identifies A and a
 * stranger among every scanner's enrolments, encrypts and decrypts a template in each mode,
 * exports the capture as BMP, WSQ and ISO/IEC 19794-4, streams frames into a Java callback,
 * and unplugs and plugs a scanner again.
 *
 * <p>The print folder holds {@code <finger>_<impression>.pgm} files (the kit's fingerprint
 * generator writes them): the first finger is A, the second B, the last one the stranger.
 * Where a virtual scanner can take a placed finger ({@code SimulatedScanners.present}), every
 * finger is placed on it from these files. Where it cannot yet, finger A is the finger the
 * virtual scanner shows by itself, and B and the stranger are read from the files (their
 * templates through {@code com.velmora.Glyptor}).
 *
 * <p>Exit status: 0 when every decision is correct, 1 when one is wrong, 2 when the demo cannot
 * run (bad arguments, no scanner, a call that fails).
 */
public final class ScannerDemo {
  static final int OK = KitCalls.OK;
  static final int NOT_SUPPORTED = KitCalls.NOT_SUPPORTED;
  static final int TEMPLATE_COMPACT = Impression.COMPACT;
  static final int TEMPLATE_ISO = Impression.ISO;
  static final int TEMPLATE_CAPACITY = ImpressionSource.TEMPLATE_CAPACITY;
  static final int PARAM_LOG_MODE = 403;
  static final int PARAM_TIMEOUT = 201;
  static final int LOG_OFF = 0;
  static final int QVM_PARAM_SECURITY_LEVEL = 302;
  // The most bits per pixel the WSQ coder may spend (it spends less on plain images): the
  // usual rate for 500 dpi prints.
  static final float WSQ_BITRATE = 0.75f;
  static final int RECORD_UNCOMPRESSED = 0; // 19794-4 image compression: none
  static final int IDENTIFY_TIMEOUT_MS = 10_000;
  static final int STREAM_FRAMES = 20;
  // Frames of the first stream's own callback that show it went on after the move.
  static final int FRAMES_AFTER_MOVE = 5;
  // Waits for frames and events end as soon as they come, so these bounds cost nothing on any
  // machine; they only keep a stream or a hot-plug thread that stopped from hanging the demo.
  // A loaded machine streams and opens scanners slowly, not wrongly: the verdicts judge what
  // came, never how fast.
  static final long STREAM_PATIENCE_MS = 60_000;
  static final long EVENT_TIMEOUT_MS = 30_000;
  static final int ID_CAPACITY = 64;
  static final String CALLBACK_CLASS = "com.velmora.samples.DemoCallbacks";
  static final String[] ENCRYPTION_MODES = {
    "Rijndael-256 ECB", "AES-256 ECB", "AES-256 CBC", "AES-256 PCBC", "AES-256 CTR",
    "AES-256 OFB", "AES-256 CFB"
  };

  /** A virtual scanner model of this build and the device plugged for it (0: none). */
  record Model(String name, int typeCode, long device) {}

  /** A scanner the kit found. */
  record Scanner(int index, long handle, String id, int type, Model model) {
    String name() {
      return model.name() + " " + id;
    }
  }

  /** Finger A twice, finger B, and the stranger's impression, from one scanner. */
  record Session(Scanner scanner, Impression a1, Impression a2, Impression b,
      Impression stranger) {}

  private final QuillonSDK sdk = new QuillonSDK();
  private final SimulatedScanners sim = new SimulatedScanners();
  private final Glyptor glyptor = new Glyptor();
  private final KitCalls check = new KitCalls(sdk, glyptor);
  private final ImpressionSource impressions = new ImpressionSource(sdk, sim, glyptor, check);
  private final Path outputFolder;
  private OwnFolder outputFiles; // the checked output folder while run() runs
  private final List<Model> models = new ArrayList<>();
  private long matcher;
  private boolean initialised;
  private PrintSet.Print fingerA; // placed for streaming and the re-plug, where fingers are placed
  private int decisions;
  private int correctDecisions;

  ScannerDemo(Path outputFolder) {
    this.outputFolder = outputFolder;
  }

  public static void main(String[] args) {
    if (args.length != 2) {
      System.err.println("usage: ScannerDemo PRINT_FOLDER OUTPUT_FOLDER");
      System.exit(2);
    }
    ScannerDemo demo = new ScannerDemo(Path.of(args[1]));
    int status;
    try {
      status = demo.run(Path.of(args[0]));
    } catch (DemoException | IOException e) {
      System.out.println();
      System.out.println("The demonstration stopped: " + e.getMessage());
      status = 2;
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      status = 2;
    }
    System.exit(status);
  }

  int run(Path printFolder) throws DemoException, IOException, InterruptedException {
    long start = System.nanoTime();
    PrintSet prints = PrintSet.scan(printFolder);
    List<String> fingers = prints.fingersWithImpressions(2);
    if (fingers.size() < 3) {
      throw new DemoException(printFolder + " needs at least three fingers with two impressions"
          + " each (<finger>_<impression>.pgm): A, B and a stranger");
    }
    fingerA = prints.impressions(fingers.get(0)).get(0);
    outputFiles = OwnFolder.take(outputFolder);
    System.out.println("Scanner demonstration: virtual scanners on the simulated USB bus"
        + " (KIT_USB_HOST=simulated)");
    try {
      plugModels();
      List<Scanner> scanners = findScanners();
      openMatcher();
      List<Session> sessions = new ArrayList<>();
      for (Scanner s : scanners) {
        sessions.add(captureFingers(s, prints, fingers));
      }
      for (Session session : sessions) {
        verify(session);
      }
      identify(sessions);
      encryptTemplates(sessions.get(0));
      stream(scanners.get(0));
      replug(scanners.get(0));
      streamThroughAMove();
    } finally {
      close();
      outputFiles.close();
    }
    System.out.println();
    System.out.printf("Decisions: %d of %d correct. Total time %s.%n", correctDecisions, decisions,
        DemoText.millis(System.nanoTime() - start));
    return correctDecisions == decisions ? 0 : 1;
  }

  // ---- Virtual scanners and the kit's view of them ----------------------------------------

  private void plugModels() throws DemoException {
    String[][] names = new String[1][];
    int[][] codes = new int[1][];
    int result = sim.models(names, codes);
    if (result == NOT_SUPPORTED) {
      throw new DemoException("the simulated bus is off: run with KIT_USB_HOST=simulated");
    }
    check.scanner(result, "SimulatedScanners.models");
    System.out.println();
    System.out.println("Virtual scanner models in this build, one of each plugged in");
    for (int i = 0; i < names[0].length; i++) {
      long[] device = new long[1];
      check.scanner(sim.plug(names[0][i], device), "SimulatedScanners.plug " + names[0][i]);
      models.add(new Model(names[0][i], codes[0][i], device[0]));
      System.out.printf("  %-8s type code %d   device %d%n", names[0][i], codes[0][i], device[0]);
    }
  }

  private List<Scanner> findScanners() throws DemoException {
    System.out.println();
    System.out.println("Scanners the kit finds (QVS_Init, QVS_GetScannerNumber)");
    check.scanner(sdk.QVS_Init(), "QVS_Init");
    initialised = true;
    quietLog();
    List<Scanner> scanners = listScanners();
    for (Scanner s : scanners) {
      System.out.printf("  index %d  ID %-10s type %d (%s)%n", s.index(), s.id(), s.type(),
          s.model().name());
    }
    for (Model m : models) {
      if (m.typeCode() == 0) {
        System.out.printf("  %s: a scanner of the diagnosis program (Vestrel), not of the scanner"
            + " API%n", m.name());
      } else if (scanners.stream().noneMatch(s -> s.model() == m)) {
        System.out.printf("  %s: plugged, but the scanner API of this build does not open this"
            + " model yet%n", m.name());
      }
    }
    if (scanners.isEmpty()) {
      throw new DemoException("the kit found no scanner on the simulated bus");
    }
    return scanners;
  }

  /**
   * The kit logs every call to standard output until a scanner's log mode says otherwise; the
   * setting holds for the whole process, so the first scanner's handle is enough.
   */
  private void quietLog() throws DemoException {
    long[] handle = new long[1];
    if (sdk.QVS_GetScannerHandle(0, handle) == OK && handle[0] != 0) {
      check.scanner(sdk.QVS_SetParameter(handle[0], PARAM_LOG_MODE, new int[] {LOG_OFF}),
          "QVS_SetParameter log mode");
    }
  }

  private List<Scanner> listScanners() throws DemoException {
    int[] number = new int[1];
    check.scanner(sdk.QVS_GetScannerNumber(number), "QVS_GetScannerNumber");
    List<Scanner> scanners = new ArrayList<>();
    for (int i = 0; i < number[0]; i++) {
      long[] handle = new long[1];
      check.scanner(sdk.QVS_GetScannerHandle(i, handle), "QVS_GetScannerHandle " + i);
      byte[] id = new byte[ID_CAPACITY];
      check.scanner(sdk.QVS_GetScannerID(handle[0], id), "QVS_GetScannerID");
      int[] type = new int[1];
      check.scanner(sdk.QVS_GetScannerType(handle[0], type), "QVS_GetScannerType");
      Model model = modelOf(type[0], scanners);
      if (model != null) {
        scanners.add(new Scanner(i, handle[0], DemoText.until(id), type[0], model));
      }
    }
    return scanners;
  }

  /**
   * The plugged model behind a scanner of this type code. Variants of one model share a code:
   * scanners take them in the order both lists have, one each.
   */
  private Model modelOf(int typeCode, List<Scanner> taken) {
    for (Model m : models) {
      if (m.typeCode() == typeCode && taken.stream().noneMatch(s -> s.model() == m)) {
        return m;
      }
    }
    return null;
  }

  // ---- Captures ---------------------------------------------------------------------------

  private Session captureFingers(Scanner s, PrintSet prints, List<String> fingers)
      throws DemoException, IOException {
    PrintSet.Print a1 = prints.impressions(fingers.get(0)).get(0);
    PrintSet.Print a2 = prints.impressions(fingers.get(0)).get(1);
    PrintSet.Print b1 = prints.impressions(fingers.get(1)).get(0);
    PrintSet.Print strangerPrint = prints.impressions(fingers.get(fingers.size() - 1)).get(1);
    boolean place = impressions.canPlace(s, a1);
    System.out.println();
    System.out.printf("Captures on %s (type %d): quality 0-100, templates %d (compact) and %d"
        + " (ISO/IEC 19794-2)%n", s.name(), s.type(), TEMPLATE_COMPACT, TEMPLATE_ISO);
    if (!place) {
      System.out.println("  This virtual scanner cannot take a placed finger yet (SimulatedScanners"
          + ".present answers -111):");
      System.out.println("  finger A is the finger it shows by itself, captured twice; finger B and"
          + " the stranger come from the print files.");
    }
    System.out.printf("  %-10s %-26s %9s %7s %8s %9s %9s %9s %9s%n", "finger", "source", "size",
        "quality", "minutiae", TEMPLATE_COMPACT + " B", TEMPLATE_ISO + " B", "capture",
        "extract");
    Impression capturedA1 = place ? impressions.placed(s, "A, 1st", a1, true)
        : impressions.captured(s, "A, 1st", "scanner");
    report(capturedA1);
    List<String> exports = exportCapture(s);
    Impression capturedA2 = place ? impressions.placed(s, "A, 2nd", a2, false)
        : impressions.captured(s, "A, 2nd", "scanner");
    report(capturedA2);
    Impression capturedB = place ? impressions.placed(s, "B", b1, false)
        : impressions.read(s, "B", b1);
    report(capturedB);
    Impression stranger = place ? impressions.placed(s, "stranger", strangerPrint, false)
        : impressions.read(s, "stranger", strangerPrint);
    report(stranger);
    System.out.println();
    System.out.printf("Image export of finger A's first capture on %s into %s%n", s.name(),
        outputFolder);
    exports.forEach(System.out::println);
    return new Session(s, capturedA1, capturedA2, capturedB, stranger);
  }

  private static void report(Impression c) {
    System.out.printf("  %-10s %-26s %9s %7d %8d %9d %9d %9s %9s%n", c.label(), c.source(),
        c.width() + " x " + c.height(), c.quality(), c.minutiae(), c.compact().length,
        c.iso().length, c.captureNanos() == 0 ? "-" : DemoText.millis(c.captureNanos()),
        DemoText.millis(c.extractNanos()));
  }

  // ---- Image export -----------------------------------------------------------------------

  /** The shape of the capture-buffer export methods, once their options are bound. */
  @FunctionalInterface
  interface CaptureExport {
    int export(long handle, byte[] output, int[] size);
  }

  /** Exports the image in the scanner's capture buffer; returns the report lines. */
  private List<String> exportCapture(Scanner s) throws DemoException, IOException {
    String base = s.model().name() + "_finger_A";
    List<String> lines = new ArrayList<>();
    lines.add(exportOne(s, "BMP", base + ".bmp", sdk::QVS_GetCaptureImageBufferToBMPImageBuffer));
    lines.add(exportOne(s, "WSQ", base + ".wsq", (h, out, size) ->
        sdk.QVS_GetCaptureImageBufferToWSQImageBuffer(h, WSQ_BITRATE, out, size)));
    lines.add(exportOne(s, "ISO/IEC 19794-4", base + "_19794-4.bin", (h, out, size) ->
        sdk.QVS_GetCaptureImageBufferTo19794_4ImageBuffer(h, out, size, RECORD_UNCOMPRESSED,
            0f)));
    return lines;
  }

  private String exportOne(Scanner s, String format, String fileName, CaptureExport export)
      throws DemoException, IOException {
    int[] width = new int[1];
    int[] height = new int[1];
    check.scanner(sdk.QVS_GetCaptureImageBufferInfo(s.handle(), width, height, new int[1]),
        "QVS_GetCaptureImageBufferInfo");
    // Room for the raw raster plus any header or palette: no format here grows beyond that.
    byte[] output = new byte[width[0] * height[0] + 4096];
    int[] size = new int[1];
    long t0 = System.nanoTime();
    check.scanner(export.export(s.handle(), output, size), format + " export");
    long elapsed = System.nanoTime() - t0;
    outputFiles.write(fileName, Arrays.copyOf(output, size[0]));
    return String.format("  %-16s %-28s %9d bytes %10s", format, fileName, size[0],
        DemoText.millis(elapsed));
  }

  // ---- Verification (1:1) -----------------------------------------------------------------

  private void openMatcher() throws DemoException {
    long[] handle = new long[1];
    check.matcher(sdk.QVM_Create(handle), "QVM_Create");
    matcher = handle[0];
  }

  private void verify(Session session) throws DemoException {
    int[] level = new int[1];
    check.matcher(sdk.QVM_GetParameter(matcher, QVM_PARAM_SECURITY_LEVEL, level),
        "QVM_GetParameter security level");
    System.out.println();
    System.out.printf("Verification (1:1) on %s: is this finger A? (QVM_VerifyEx, security level"
        + " %d of 1-7)%n", session.scanner().name(), level[0]);
    for (int type : new int[] {TEMPLATE_COMPACT, TEMPLATE_ISO}) {
      check.matcher(sdk.QVM_SetTemplateType(matcher, type), "QVM_SetTemplateType " + type);
      verifyPair(type, "genuine", session.a2(), session.a1(), true);
      verifyPair(type, "impostor", session.b(), session.a1(), false);
    }
  }

  private void verifyPair(int type, String kind, Impression probe, Impression enrolled,
      boolean expectMatch) throws DemoException {
    byte[] p = probe.template(type);
    byte[] e = enrolled.template(type);
    float[] score = new float[1];
    int[] verified = new int[1];
    long t0 = System.nanoTime();
    check.matcher(sdk.QVM_VerifyEx(matcher, p, p.length, e, e.length, score, verified),
        "QVM_VerifyEx of " + probe.label());
    long elapsed = System.nanoTime() - t0;
    boolean match = verified[0] != 0;
    System.out.printf("  %d  %-8s %-6s vs A, 1st -> %-8s score %7.3f  quality %3d  %-7s %s%n",
        type, kind, probe.label(), match ? "MATCH" : "NO MATCH", score[0], probe.quality(),
        judge(match == expectMatch), DemoText.millis(elapsed));
  }

  // ---- Identification (1:N) ---------------------------------------------------------------

  private void identify(List<Session> sessions) throws DemoException {
    List<String> labels = new ArrayList<>();
    // The finger each enrolment shows: every scanner enrols the same fingers A and B.
    List<String> fingers = new ArrayList<>();
    List<byte[]> templates = new ArrayList<>();
    for (Session session : sessions) {
      labels.add(session.scanner().model().name() + " A");
      fingers.add("A");
      templates.add(session.a1().compact());
      labels.add(session.scanner().model().name() + " B");
      fingers.add("B");
      templates.add(session.b().compact());
    }
    byte[][] gallery = templates.toArray(new byte[0][]);
    int[] sizes = templates.stream().mapToInt(t -> t.length).toArray();
    System.out.println();
    System.out.printf("Identification (1:N): who is this? Gallery of %d enrolments %s,"
        + " template type %d%n", gallery.length, labels, TEMPLATE_COMPACT);
    check.matcher(sdk.QVM_SetTemplateType(matcher, TEMPLATE_COMPACT), "QVM_SetTemplateType");
    for (int i = 0; i < sessions.size(); i++) {
      Session session = sessions.get(i);
      identifyProbe("enrolled", session.scanner().model().name() + " A, 2nd", session.a2(),
          gallery, sizes, labels, fingers, "A");
    }
    Session first = sessions.get(0);
    identifyProbe("stranger", first.scanner().model().name() + " stranger", first.stranger(),
        gallery, sizes, labels, fingers, null);
  }

  /**
   * Searches the gallery for one probe; {@code expected} is its finger, or null for a stranger.
   * The search answers with the first enrolment that matches, so finger A captured on one scanner
   * may rightly be found among the enrolments of another.
   */
  private void identifyProbe(String kind, String name, Impression probe, byte[][] gallery,
      int[] sizes, List<String> labels, List<String> fingers, String expected)
      throws DemoException {
    byte[] p = probe.compact();
    int[] index = {-1};
    long t0 = System.nanoTime();
    check.matcher(sdk.QVM_Identify(matcher, p, p.length, gallery, sizes, gallery.length,
        IDENTIFY_TIMEOUT_MS, index), "QVM_Identify of " + name);
    long elapsed = System.nanoTime() - t0;
    int found = index[0] >= 0 && index[0] < gallery.length ? index[0] : -1;
    String answer = found >= 0 ? labels.get(found) + " (gallery index " + found + ")"
        : "not in the gallery";
    System.out.printf("  %-8s %-18s -> %-26s %-7s %s%n", kind, name, answer,
        judge(expected == null ? found < 0 : found >= 0 && expected.equals(fingers.get(found))),
        DemoText.millis(elapsed));
  }

  // ---- Template encryption ----------------------------------------------------------------

  private void encryptTemplates(Session session) throws DemoException {
    Scanner s = session.scanner();
    byte[] template = session.a1().compact();
    // A key and IV of the integrator's own: until one is set, the kit falls back to a key that
    // is the same in every installation.
    byte[] key = new byte[32];
    byte[] iv = new byte[16];
    for (int i = 0; i < key.length; i++) {
      key[i] = (byte) (0x5a ^ (i * 37));
    }
    for (int i = 0; i < iv.length; i++) {
      iv[i] = (byte) (0xc3 ^ (i * 11));
    }
    System.out.println();
    System.out.printf("Template encryption on %s: finger A's %d template (%d B) under a key and"
        + " IV of the demo's own%n", s.name(), TEMPLATE_COMPACT, template.length);
    for (int mode = 0; mode < ENCRYPTION_MODES.length; mode++) {
      check.scanner(sdk.QVS_SetEncryptionKeyEx(s.handle(), mode, key, iv),
          "QVS_SetEncryptionKeyEx mode " + mode);
      byte[] sealed = new byte[TEMPLATE_CAPACITY];
      int[] sealedSize = new int[1];
      check.scanner(sdk.QVS_EncryptTemplate(s.handle(), template, template.length, sealed,
          sealedSize), "QVS_EncryptTemplate mode " + mode);
      byte[] opened = new byte[TEMPLATE_CAPACITY];
      int[] openedSize = new int[1];
      check.scanner(sdk.QVS_DecryptTemplate(s.handle(), sealed, sealedSize[0], opened,
          openedSize), "QVS_DecryptTemplate mode " + mode);
      boolean hidden = !Arrays.equals(Arrays.copyOf(sealed, template.length), template);
      boolean restored = restores(template, opened, openedSize[0]);
      System.out.printf("  mode %d  %-17s %4d B -> %4d B encrypted -> %4d B decrypted  %-9s %s%n",
          mode, ENCRYPTION_MODES[mode], template.length, sealedSize[0], openedSize[0],
          restored ? "restored" : "DIFFERENT", judge(hidden && restored));
    }
  }

  /**
   * Whether decryption gave the template back: its bytes first, then only the zero padding
   * that encryption added up to the cipher's block.
   */
  static boolean restores(byte[] template, byte[] decrypted, int decryptedSize) {
    if (decryptedSize < template.length || decryptedSize > decrypted.length) {
      return false;
    }
    if (!Arrays.equals(template, 0, template.length, decrypted, 0, template.length)) {
      return false;
    }
    for (int i = template.length; i < decryptedSize; i++) {
      if (decrypted[i] != 0) {
        return false;
      }
    }
    return true;
  }

  // ---- Streaming into a Java callback -----------------------------------------------------

  private void stream(Scanner s) throws DemoException, InterruptedException {
    System.out.println();
    System.out.printf("Streaming on %s into %s.onFrame (QVS_StartCapturing, then"
        + " QVS_AbortCapturing)%n", s.name(), CALLBACK_CLASS);
    check.scanner(sdk.QVS_SetClassName(CALLBACK_CLASS), "QVS_SetClassName");
    // The capture timeout (5 s by default) would end the stream on a machine too busy to
    // deliver the frames by then; the stream runs until aborted instead. The scanner is
    // unplugged next, and its new object starts from the default again.
    check.scanner(sdk.QVS_SetParameter(s.handle(), PARAM_TIMEOUT, new int[] {0}),
        "QVS_SetParameter timeout");
    DemoCallbacks.resetFrames();
    long t0 = System.nanoTime();
    impressions.place(s.model().device(), fingerA);
    try {
      check.scanner(sdk.QVS_StartCapturing(s.handle(), "onFrame"), "QVS_StartCapturing");
      awaitFrames(s.handle(), STREAM_FRAMES);
      check.scanner(sdk.QVS_AbortCapturing(s.handle()), "QVS_AbortCapturing");
    } finally {
      impressions.lift(s.model().device());
    }
    long elapsed = System.nanoTime() - t0;
    int frames = DemoCallbacks.frames();
    System.out.printf("  %d frames in %s, %d with the finger on; each %s  %s%n", frames,
        DemoText.millis(elapsed), DemoCallbacks.framesWithFinger(), DemoCallbacks.frameShape(),
        judge(frames >= STREAM_FRAMES));
  }

  // ---- Unplug and plug again --------------------------------------------------------------

  private void replug(Scanner s) throws DemoException, InterruptedException {
    System.out.println();
    System.out.printf("Hot-plug: %s is unplugged and plugged in again%n", s.name());
    // The class named for streaming also takes the scanner events.
    int callback = sdk.QVS_SetScannerCallback("onScannerEvent");
    boolean events = callback == OK;
    if (events) {
      DemoCallbacks.resetEvents();
    } else if (callback == NOT_SUPPORTED) {
      System.out.println("  (scanner events are not delivered to Java in this build: the demo"
          + " counts the scanners after QVS_Update instead)");
    } else {
      check.scanner(callback, "QVS_SetScannerCallback");
    }
    int before = listScanners().size();
    check.scanner(sim.unplug(s.model().device()), "SimulatedScanners.unplug");
    if (events) {
      // The kit's hot-plug thread reports a change it finds itself; an
      // update of our own before that would take the change away from it.
      DemoCallbacks.awaitEvents(1, EVENT_TIMEOUT_MS);
    }
    check.scanner(sdk.QVS_Update(), "QVS_Update");
    int unplugged = listScanners().size();
    System.out.printf("  unplugged: %d scanner(s) before, %d after QVS_Update  %s%n", before,
        unplugged, judge(unplugged == before - 1));
    long[] device = new long[1];
    check.scanner(sim.plug(s.model().name(), device), "SimulatedScanners.plug");
    replaceDevice(s.model(), device[0]);
    if (events) {
      DemoCallbacks.awaitEvents(2, EVENT_TIMEOUT_MS);
    }
    check.scanner(sdk.QVS_Update(), "QVS_Update");
    List<Scanner> again = listScanners();
    Scanner back = again.stream().filter(x -> x.id().equals(s.id())).findFirst().orElse(null);
    impressions.place(device[0], fingerA);
    boolean captured;
    try {
      captured = back != null && sdk.QVS_CaptureSingleImage(back.handle()) == OK;
    } finally {
      impressions.lift(device[0]);
    }
    System.out.printf("  plugged in: %d scanner(s) after QVS_Update; %s %s  %s%n", again.size(),
        s.id(), captured ? "captures again" : "does not capture", judge(captured
            && again.size() == before));
    if (events) {
      List<String> heard = DemoCallbacks.awaitEvents(2, EVENT_TIMEOUT_MS);
      heard.forEach(e -> System.out.println("  event heard in Java: " + e));
      boolean both = heard.stream().anyMatch(e -> e.startsWith("unplugged"))
          && heard.stream().anyMatch(e -> e.startsWith("plugged in"));
      System.out.printf("  both events reached onScannerEvent  %s%n", judge(both));
      sdk.QVS_RemoveScannerCallback();
    }
  }

  /**
   * Handles are table positions. The scanner at position 1 streams; the one at position 0 is
   * unplugged, so the streaming scanner moves to 0, and plugged in again, so another scanner
   * holds position 1. A stream started there gets a callback of its own, and the first stream
   * goes on into its own.
   */
  private void streamThroughAMove() throws DemoException, InterruptedException {
    List<Scanner> scanners = listScanners();
    if (scanners.size() < 3) return;
    Scanner first = scanners.get(0);
    Scanner moving = scanners.get(1);
    System.out.println();
    System.out.printf("Hot-plug while streaming: %s streams at position 1, %s at position 0 is"
        + " unplugged and plugged in again%n", moving.name(), first.name());
    if (sdk.QVS_SetScannerCallback("onScannerEvent") != OK) return;
    DemoCallbacks.resetEvents();
    DemoCallbacks.resetFrames();
    check.scanner(sdk.QVS_SetParameter(moving.handle(), PARAM_TIMEOUT, new int[] {0}),
        "QVS_SetParameter timeout");  // 0: the stream runs until aborted
    impressions.place(moving.model().device(), fingerA);
    long other = 0;
    Model otherModel = null;
    try {
      check.scanner(sdk.QVS_StartCapturing(moving.handle(), "onFrame"), "QVS_StartCapturing");
      awaitFrames(moving.handle(), STREAM_FRAMES);
      check.scanner(sim.unplug(first.model().device()), "SimulatedScanners.unplug");
      DemoCallbacks.awaitEvents(1, EVENT_TIMEOUT_MS);
      long[] handle = new long[1];
      check.scanner(sdk.QVS_GetScannerHandle(0, handle), "QVS_GetScannerHandle 0");
      long moved = handle[0];
      long[] device = new long[1];
      check.scanner(sim.plug(first.model().name(), device), "SimulatedScanners.plug");
      replaceDevice(first.model(), device[0]);
      DemoCallbacks.awaitEvents(2, EVENT_TIMEOUT_MS);
      check.scanner(sdk.QVS_GetScannerHandle(1, handle), "QVS_GetScannerHandle 1");
      other = handle[0];
      otherModel = listScanners().get(1).model();
      impressions.place(otherModel.device(), fingerA);
      int started = sdk.QVS_StartCapturing(other, "onOtherFrame");
      // Going on is judged by the stream's own frames, however slowly they come: a stream that
      // stopped, or whose frames went into onOtherFrame, adds none to onFrame.
      int before = DemoCallbacks.frames();
      boolean goesOn = awaitFrames(moved, before + FRAMES_AFTER_MOVE) >= before + FRAMES_AFTER_MOVE;
      check.scanner(sdk.QVS_AbortCapturing(moved), "QVS_AbortCapturing");
      if (started == OK) check.scanner(sdk.QVS_AbortCapturing(other), "QVS_AbortCapturing");
      System.out.printf("  %s now at position 0; the stream at position 1 started (%d); the"
          + " first stream went on into its own callback  %s%n", moving.id(), started,
          judge(moved != moving.handle() && goesOn));
    } finally {
      impressions.lift(moving.model().device());
      if (otherModel != null) impressions.lift(otherModel.device());
      sdk.QVS_RemoveScannerCallback();
    }
  }

  /**
   * Waits until onFrame has been called {@code count} times since the last reset, or the stream
   * on {@code handle} has ended (its timeout is 0, so only a fault ends it early); returns the
   * count then.
   */
  private int awaitFrames(long handle, int count) throws InterruptedException {
    long deadline = System.nanoTime() + STREAM_PATIENCE_MS * 1_000_000;
    int[] capturing = new int[1];
    while (DemoCallbacks.frames() < count && System.nanoTime() < deadline) {
      if (sdk.QVS_IsCapturing(handle, capturing) == OK && capturing[0] == 0) break;
      Thread.sleep(5);
    }
    return DemoCallbacks.frames();
  }

  private void replaceDevice(Model old, long device) {
    int i = models.indexOf(old);
    models.set(i, new Model(old.name(), old.typeCode(), device));
  }

  // ---- Shutting down ----------------------------------------------------------------------

  private void close() {
    if (matcher != 0) {
      sdk.QVM_Delete(matcher);
      matcher = 0;
    }
    impressions.close();
    if (initialised) {
      sdk.QVS_Uninit();
      initialised = false;
    }
    for (Model m : models) {
      sim.unplug(m.device());
    }
    models.clear();
  }

  // ---- Helpers ----------------------------------------------------------------------------

  private String judge(boolean correct) {
    decisions++;
    if (correct) {
      correctDecisions++;
      return "correct";
    }
    return "WRONG";
  }
}
