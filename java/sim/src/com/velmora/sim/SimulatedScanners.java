package com.velmora.sim;

/**
 * Virtual scanners for tests and samples: plugs the kit's simulated devices into the simulated
 * USB bus that {@code com.velmora.QuillonSDK} reads, so a Java program can find and capture from
 * them. The natives live in libQuillonSDK.so because the scanners must share its bus.
 *
 * <p>Works only when the process runs with the environment variable {@code
 * KIT_USB_HOST=simulated}; otherwise every method returns -111. Results come back in
 * one-element arrays, written only when the result is 0; -112 marks a null or unknown argument.
 * A freshly plugged device shows its model's own synthetic finger, which comes down after a few
 * frames and stays.
 * While the kit is initialised, its hot-plug thread adds a plugged scanner and removes an
 * unplugged one by itself (a scanner callback hears both); the type-1 and adapter scanners are not
 * followed that way, {@code QVS_Update} finds them.
 */
public class SimulatedScanners {
  static {
    System.loadLibrary("QuillonSDK");
  }

  /** The virtual scanners this build contains: their names and public scanner type codes. */
  public native int models(String[][] names, int[][] typeCodes);

  /**
   * Plugs a new device of the named model into the bus; its id comes back in device[0]. Devices of
   * one model plugged here at the same time carry serials and scanner IDs of their own (the first
   * KXT-0001, the second KXT-0002, ...); a device plugged in after another of its model was
   * unplugged takes the lowest number free, so it shows the ID that one had.
   */
  public native int plug(String model, long[] device);

  /**
   * Puts a finger showing the gray print of a binary PGM file (as {@code fpgen} writes them: dark
   * ridges on white) on the device's sensor: it comes down as a user places a finger, within a few
   * frames, and stays until {@link #lift} or the next {@code present}. The print is centred in the
   * scanner's image, whatever its size (cut at the sides when larger, white around it when
   * smaller); the skin is taken to touch wherever a ridge is near. -112 for a device not plugged
   * here, or a file that is no regular file (a device, a pipe, a folder), is longer than a 2048 x
   * 2048 print needs, or is no readable 8-bit PGM of at most 2048 x 2048; -111 for a model whose
   * device takes no finger from outside.
   */
  public native int present(long device, String pgmFile);

  /** Takes the finger off the device's sensor: the scanner sees an empty platen from now on. */
  public native int lift(long device);

  /** Removes the device from the bus. */
  public native int unplug(long device);
}
