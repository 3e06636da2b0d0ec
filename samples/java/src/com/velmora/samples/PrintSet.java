package com.velmora.samples;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * A folder of fingerprint images named {@code <finger>_<impression>.pgm}, grouped by finger.
 * Fingers are ordered by name, impressions by number, so the same folder always gives the same
 * enrolment and probes. Files that do not follow the naming are ignored.
 */
public final class PrintSet {
  /** One image file of the set. */
  public record Print(String finger, int impression, Path file) {
    public String label() {
      return finger + "_" + impression;
    }
  }

  private final Map<String, List<Print>> byFinger;

  private PrintSet(Map<String, List<Print>> byFinger) {
    this.byFinger = byFinger;
  }

  public static PrintSet scan(Path folder) throws IOException {
    List<Print> prints = new ArrayList<>();
    try (Stream<Path> files = Files.list(folder)) {
      files.forEach(f -> {
        Print p = parseName(f);
        if (p != null && Files.isRegularFile(f)) {
          prints.add(p);
        }
      });
    }
    return fromPrints(prints);
  }

  static PrintSet fromPrints(List<Print> prints) {
    Map<String, List<Print>> byFinger = new TreeMap<>(PrintSet::compareFingers);
    for (Print p : prints) {
      byFinger.computeIfAbsent(p.finger(), k -> new ArrayList<>()).add(p);
    }
    for (List<Print> impressions : byFinger.values()) {
      impressions.sort(Comparator.comparingInt(Print::impression));
    }
    return new PrintSet(byFinger);
  }

  /** Numbered fingers in numeric order (2 before 10), before named ones in text order. */
  static int compareFingers(String a, String b) {
    boolean numberA = isNumber(a);
    boolean numberB = isNumber(b);
    if (numberA && numberB) {
      String digitsA = a.replaceFirst("^0+(?=.)", "");
      String digitsB = b.replaceFirst("^0+(?=.)", "");
      int byLength = Integer.compare(digitsA.length(), digitsB.length());
      int byValue = byLength != 0 ? byLength : digitsA.compareTo(digitsB);
      return byValue != 0 ? byValue : a.compareTo(b);
    }
    if (numberA != numberB) {
      return numberA ? -1 : 1;
    }
    return a.compareTo(b);
  }

  private static boolean isNumber(String s) {
    return !s.isEmpty() && s.chars().allMatch(c -> c >= '0' && c <= '9');
  }

  /** The print a file name stands for, or null when the name does not follow the pattern. */
  static Print parseName(Path file) {
    String name = file.getFileName().toString();
    if (!name.endsWith(".pgm")) {
      return null;
    }
    String stem = name.substring(0, name.length() - 4);
    int cut = stem.lastIndexOf('_');
    if (cut <= 0 || cut == stem.length() - 1) {
      return null;
    }
    String impression = stem.substring(cut + 1);
    if (!isNumber(impression) || impression.length() > 9) {
      return null;
    }
    return new Print(stem.substring(0, cut), Integer.parseInt(impression), file);
  }

  public List<String> fingers() {
    return new ArrayList<>(byFinger.keySet());
  }

  public List<Print> impressions(String finger) {
    return byFinger.getOrDefault(finger, List.of());
  }

  /** Fingers that have at least {@code count} impressions, in order. */
  public List<String> fingersWithImpressions(int count) {
    return byFinger.entrySet().stream()
        .filter(e -> e.getValue().size() >= count)
        .map(Map.Entry::getKey)
        .toList();
  }

  public int imageCount() {
    return byFinger.values().stream().mapToInt(List::size).sum();
  }
}
