package com.velmora.samples;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The samples' output folder in a place other users share: what another user planted there is
 * refused, the victim's files stay as they were, and nothing waits on a named pipe.
 */
class OwnFolderTest {
  static final int OTHER_USER = 65534; // nobody
  static final byte[] VICTIM_TEXT = "the victim's own lines\n".getBytes(StandardCharsets.UTF_8);
  // Far above any sound write, also on a loaded machine: it only catches a hang.
  static final Duration HANG = Duration.ofSeconds(60);

  @TempDir Path victim; // another user's folder, outside the shared place
  @TempDir Path home; // this user's own folder
  Path shared; // the place the user names a folder in

  @BeforeEach
  void victimFiles() throws IOException {
    // Anyone may add names there, as to the temporary folder: what stands in it may be planted.
    shared = Files.createDirectory(home.resolve("shared"));
    Files.setAttribute(shared, "unix:mode", 01777);
    Files.write(victim.resolve("notes.txt"), VICTIM_TEXT);
    Files.write(victim.resolve("print.pgm"), VICTIM_TEXT);
  }

  static boolean root() throws IOException {
    return ((Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid")) == 0;
  }

  static void giveAway(Path path) throws IOException {
    Files.setAttribute(path, "unix:uid", OTHER_USER, LinkOption.NOFOLLOW_LINKS);
    Files.setAttribute(path, "unix:gid", OTHER_USER, LinkOption.NOFOLLOW_LINKS);
  }

  /** A folder of ours that anyone may write to, made in {@code parent}. */
  static Path folderAnyoneMayWrite(Path parent) throws IOException {
    Path folder = Files.createDirectory(parent.resolve("out"));
    Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxrwxrwx"));
    return folder;
  }

  static void mkfifo(Path path) throws IOException, InterruptedException {
    assertEquals(0, new ProcessBuilder("mkfifo", path.toString()).start().waitFor());
  }

  /** Every file under the folder with its bytes, to see that nothing changed. */
  static Map<String, String> contents(Path folder) throws IOException {
    Map<String, String> all = new TreeMap<>();
    try (Stream<Path> files = Files.walk(folder)) {
      for (Path f : (Iterable<Path>) files::iterator) {
        all.put(folder.relativize(f).toString(),
            Files.isRegularFile(f, LinkOption.NOFOLLOW_LINKS) ? new String(Files.readAllBytes(f))
                                                              : "(not a file)");
      }
    }
    return all;
  }

  interface Plant {
    void at(Path folder, Path victim) throws Exception;
  }

  static Stream<Arguments> plantedFolders() {
    return Stream.of(
        Arguments.of("a link to the victim's folder", false,
            (Plant) (folder, victim) -> Files.createSymbolicLink(folder, victim), "a link"),
        Arguments.of("a folder anyone may write to, with links at the names the demo writes",
            false,
            (Plant) (folder, victim) -> {
              Files.createDirectory(folder);
              Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxrwxrwx"));
              Files.createSymbolicLink(folder.resolve("synthetic-prints"), victim);
              Files.createSymbolicLink(folder.resolve("1_1.bmp"), victim.resolve("notes.txt"));
            },
            "others may write to it"),
        Arguments.of("a named pipe", false, (Plant) (folder, victim) -> mkfifo(folder),
            "not a folder"),
        Arguments.of("another user's folder", true,
            (Plant) (folder, victim) -> {
              Files.createDirectory(folder);
              giveAway(folder);
            },
            "another user's folder"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("plantedFolders")
  void aFolderThatIsNotOursAloneIsRefused(String what, boolean needsRoot, Plant plant,
      String why) throws Exception {
    assumeTrue(!needsRoot || root(), "giving a folder away needs root");
    Path folder = shared.resolve("my-demo");
    plant.at(folder, victim);
    Map<String, String> before = contents(victim);

    OwnFolder.Refused refused = assertThrows(OwnFolder.Refused.class,
        () -> assertTimeoutPreemptively(HANG, () -> OwnFolder.take(folder).close()));

    assertEquals("output folder " + folder + " refused: " + why, refused.getMessage());
    assertEquals(before, contents(victim));
  }

  @Test
  void aLinkAtAnEarlierPartOfTheNameIsRefused() throws Exception {
    Files.createSymbolicLink(shared.resolve("runs"), victim);
    Path folder = shared.resolve("runs").resolve("my-demo");
    Map<String, String> before = contents(victim);

    OwnFolder.Refused refused = assertThrows(OwnFolder.Refused.class, () -> OwnFolder.take(folder));

    assertEquals("output folder " + folder + " refused: " + shared.resolve("runs") + ": a link",
        refused.getMessage());
    assertEquals(before, contents(victim));
  }

  @Test
  void aFolderOnTheWayOthersMayWriteToIsRefusedWhereAnyoneMayAddNames() throws Exception {
    Path way = folderAnyoneMayWrite(shared);
    Path folder = way.resolve("my-demo");

    OwnFolder.Refused refused = assertThrows(OwnFolder.Refused.class, () -> OwnFolder.take(folder));

    assertEquals("output folder " + folder + " refused: " + way + ": others may write to it",
        refused.getMessage());
    assertEquals(false, Files.exists(folder), "nothing is made in it");
  }

  static Stream<Arguments> plantedFiles() {
    return Stream.of(
        Arguments.of("a link to the victim's file", false,
            (Plant) (folder, victim) ->
                Files.createSymbolicLink(folder.resolve("1_1.bmp"), victim.resolve("notes.txt")),
            "a link"),
        Arguments.of("a named pipe", false,
            (Plant) (folder, victim) -> mkfifo(folder.resolve("1_1.bmp")), "not a regular file"),
        Arguments.of("a folder", false,
            (Plant) (folder, victim) -> Files.createDirectory(folder.resolve("1_1.bmp")),
            "not a regular file"),
        Arguments.of("another user's file", true,
            (Plant) (folder, victim) -> {
              Files.write(folder.resolve("1_1.bmp"), VICTIM_TEXT);
              giveAway(folder.resolve("1_1.bmp"));
            },
            "another user's file"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("plantedFiles")
  void whatIsAtAFileNameIsNotWrittenThrough(String what, boolean needsRoot, Plant plant,
      String why) throws Exception {
    assumeTrue(!needsRoot || root(), "giving a file away needs root");
    Path folder = shared.resolve("my-demo");
    Files.createDirectory(folder);
    plant.at(folder, victim);
    Map<String, String> before = contents(victim);
    Map<String, String> planted = contents(folder);

    OwnFolder.Refused refused = assertThrows(OwnFolder.Refused.class,
        () -> assertTimeoutPreemptively(HANG, () -> {
          try (OwnFolder output = OwnFolder.take(folder)) {
            output.write("1_1.bmp", new byte[] {'B', 'M'});
          }
        }));

    assertEquals(folder.resolve("1_1.bmp") + " not written: " + why, refused.getMessage());
    assertEquals(before, contents(victim));
    assertEquals(planted, contents(folder), "what was planted is left as it was");
  }

  @Test
  void aMissingFolderIsMadeOwnerOnlyAndOurOwnFilesAreReplaced() throws IOException {
    Path folder = shared.resolve("runs").resolve("my-demo");
    try (OwnFolder output = OwnFolder.take(folder)) {
      output.write("1_1.bmp", new byte[] {1, 2, 3, 4});
    }
    assertEquals("rwx------",
        PosixFilePermissions.toString(Files.getPosixFilePermissions(shared.resolve("runs"))));
    assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(folder)));
    // A second run into the same folder, as run_demo does: the earlier output is replaced.
    try (OwnFolder output = OwnFolder.take(folder)) {
      output.write("1_1.bmp", new byte[] {'B', 'M'});
    }
    assertArrayEquals(new byte[] {'B', 'M'}, Files.readAllBytes(folder.resolve("1_1.bmp")));
  }
}
