package com.velmora.samples;

/**
 * One impression of a finger: where it came from, its size and quality, and its templates in
 * both types. {@code captureNanos} is 0 for an impression read from a file.
 */
record Impression(String label, String source, int width, int height, int quality,
    int minutiae, byte[] compact, byte[] iso, long captureNanos, long extractNanos) {
  static final int COMPACT = 2001; // the kit's own compact template
  static final int ISO = 2002; // ISO/IEC 19794-2 finger minutiae record

  byte[] template(int type) {
    return type == COMPACT ? compact : iso;
  }
}
