package com.velmora.sim;

/**
 * Virtual scanners for tests and samples: plugs the kit's simulated devices into the simulated
 * USB bus that {@code com.velmora.QuillonSDK} reads, so a Java program can find and capture from
 * them. The natives live in libQuillonSDK.so because the scanners must share its bus.
 *
 * <p>Works only when the process runs with the environment variable {@code
 * KIT_USB_HOST=simulated}; otherwise every method returns -111. Results come back in
 * one-element arrays, written only when the result is 0; -112 marks a null or unknown argument.
 * Call {@code QVS_Update} (or {@code QVS_Init}) after plugging or unplugging to see the change.
 */
public class SimulatedScanners {
  static {
    System.loadLibrary("QuillonSDK");
  }

  /** The virtual scanners this build contains: their names and public scanner type codes. */
  public native int models(String[][] names, int[][] typeCodes);

  /** Plugs a new device of the named model into the bus; its id comes back in device[0]. */
  public native int plug(String model, long[] device);

  /** Places the gray image of a binary PGM file on the device's sensor. */
  public native int present(long device, String pgmFile);

  /** Takes the finger off the device's sensor. */
  public native int lift(long device);

  /** Removes the device from the bus. */
  public native int unplug(long device);
}
