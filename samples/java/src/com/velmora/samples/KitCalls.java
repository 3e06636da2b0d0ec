package com.velmora.samples;

import com.velmora.Glyptor;
import com.velmora.QuillonSDK;

/**
 * The scanner demo's reading of result codes: 0 goes on, anything else stops the demo with the
 * call's name, the code and the kit's text for it.
 */
final class KitCalls {
  static final int OK = 0;
  static final int NOT_SUPPORTED = -111;
  private static final int ERROR_TEXT_CAPACITY = 64;

  private final QuillonSDK sdk;
  private final Glyptor glyptor;

  KitCalls(QuillonSDK sdk, Glyptor glyptor) {
    this.sdk = sdk;
    this.glyptor = glyptor;
  }

  /** A QVS_ call, or a SimulatedScanners one (same codes). */
  void scanner(int result, String call) throws DemoException {
    if (result != OK) {
      byte[] text = new byte[ERROR_TEXT_CAPACITY];
      sdk.QVS_GetErrorString(result, text);
      throw new DemoException(failure(call, result, text));
    }
  }

  void matcher(int result, String call) throws DemoException {
    if (result != OK) {
      byte[] text = new byte[ERROR_TEXT_CAPACITY];
      sdk.QVM_GetErrorString(result, text);
      throw new DemoException(failure(call, result, text));
    }
  }

  void extractor(int result, String call) throws DemoException {
    if (result != OK) {
      byte[] text = new byte[ERROR_TEXT_CAPACITY];
      glyptor.QVE_GetErrorString(result, text);
      throw new DemoException(failure(call, result, text));
    }
  }

  static String failure(String call, int result, byte[] text) {
    String meaning = DemoText.until(text);
    return call + " returned " + result + (meaning.isEmpty() ? "" : " (" + meaning + ")");
  }
}
