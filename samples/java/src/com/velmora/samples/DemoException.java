package com.velmora.samples;

/** A failed call or unusable input: the scanner demo stops with its message. */
final class DemoException extends Exception {
  DemoException(String message) {
    super(message);
  }
}
