package com.velmora.samples;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The callback class as the kit drives it: a new instance per call, on a thread of the kit's,
 * with the scanner ID in a zero-padded char[64].
 */
class DemoCallbacksTest {
  @BeforeEach
  void reset() {
    DemoCallbacks.resetFrames();
    DemoCallbacks.resetEvents();
  }

  private static char[] id(String text) {
    return Arrays.copyOf(text.toCharArray(), 64);
  }

  @Test
  void eventsFromAnotherThreadArriveInOrderWithTheirIds() throws Exception {
    Thread kit = new Thread(() -> {
      new DemoCallbacks().onScannerEvent(id("KXT-0001"), 0);
      new DemoCallbacks().onScannerEvent(id("KXT-0001"), 1);
    });
    kit.start();
    List<String> heard = DemoCallbacks.awaitEvents(2, 60_000);
    kit.join();
    assertEquals(List.of("unplugged: KXT-0001", "plugged in: KXT-0001"), heard);
  }

  @Test
  void waitingForMoreEventsThanCameGivesThoseThatCame() throws Exception {
    new DemoCallbacks().onScannerEvent(id("A"), 1);
    assertEquals(List.of("plugged in: A"), DemoCallbacks.awaitEvents(3, 0));
  }

  @Test
  void framesAreCountedAcrossInstancesAndResetBetweenRuns() {
    byte[] image = new byte[6];
    new DemoCallbacks().onFrame(0, image, 2, 3, 500);
    new DemoCallbacks().onFrame(1, image, 2, 3, 500);
    new DemoCallbacks().onFrame(1, null, 2, 3, 500);
    assertEquals(3, DemoCallbacks.frames());
    assertEquals(2, DemoCallbacks.framesWithFinger());
    assertEquals("2 x 3 pixels at 500 dpi, 0 bytes", DemoCallbacks.frameShape());
    DemoCallbacks.resetFrames();
    assertEquals(0, DemoCallbacks.frames());
    assertEquals(0, DemoCallbacks.framesWithFinger());
    assertEquals("", DemoCallbacks.frameShape());
  }
}
