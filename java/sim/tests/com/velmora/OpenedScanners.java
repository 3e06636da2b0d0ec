package com.velmora;

/**
 * The step child programs share after plugging their virtual scanners: the kit initialised on
 * them, each model's handle found, and no capture timeout on any (only an abort or the program's
 * end stops a capture).
 */
final class OpenedScanners {
  static final int OK = 0;
  static final int PARAM_TIMEOUT = 201;

  private OpenedScanners() {}

  /**
   * Initialises the kit and fills {@code handles[i]} with the scanner of {@code typeCodes[i]} (the
   * kit orders scanners by its probing, so each is found by its type). Returns null, or the step
   * that failed.
   */
  static String open(QuillonSDK sdk, int[] typeCodes, long[] handles) {
    int count = typeCodes.length;
    if (sdk.QVS_Init() != OK) return "init";
    int[] number = {0};
    if (sdk.QVS_GetScannerNumber(number) != OK || number[0] != count) return "scanners opened";
    for (int index = 0; index < count; index++) {
      long[] h = {0};
      int[] type = {0};
      if (sdk.QVS_GetScannerHandle(index, h) != OK) return "handle";
      if (sdk.QVS_GetScannerType(h[0], type) != OK) return "type";
      for (int i = 0; i < count; i++) if (typeCodes[i] == type[0]) handles[i] = h[0];
    }
    for (int i = 0; i < count; i++) {
      if (handles[i] == 0) return "the scanner of type " + typeCodes[i] + " opened";
      if (sdk.QVS_SetParameter(handles[i], PARAM_TIMEOUT, new int[] {0}) != OK) return "timeout";
    }
    return null;
  }
}
