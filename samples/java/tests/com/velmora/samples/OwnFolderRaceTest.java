package com.velmora.samples;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Another user who may rename entries in a folder on the way swaps our folder for a link while
 * the output folder is taken: nothing may land where the link leads.
 */
class OwnFolderRaceTest {
  // Bounds of the race: enough takes to meet the swap many times when the way is looked at by
  // name and opened again, few enough to end in seconds.
  static final int TAKES = 2000;
  static final long MOST_NANOS = TimeUnit.SECONDS.toNanos(20);

  // As nobody, in RACE: swaps "mine" (our folder) and "lnk" (a link to PRIVATE), over and over.
  // An exchange of the two names in one step (renameat2 with RENAME_EXCHANGE, x86-64's call 316)
  // leaves no moment with "mine" missing; where the system has none, two names are swapped by
  // three renames.
  static final String SWAPPER = String.join("\n", "my ($race, $private) = @ARGV;",
      "chdir $race or die;", "symlink($private, 'lnk') or die;", "my ($a, $b) = ('mine', 'lnk');",
      "my $exchange = syscall(316, -100, $a, -100, $b, 2) == 0;",
      "syscall(316, -100, $a, -100, $b, 2) if $exchange;", "$| = 1;", "print \"ready\\n\";",
      "for (;;) {", "  if ($exchange) { syscall(316, -100, $a, -100, $b, 2); next; }",
      "  rename('mine', 'mine.real');", "  rename('lnk', 'mine');", "  rename('mine', 'lnk');",
      "  rename('mine.real', 'mine');", "}");

  @TempDir Path base;

  // The swap, started as nobody and ready.
  static Process startSwapper(Path race, Path privateFolder) throws IOException {
    Process swapper = new ProcessBuilder("setpriv", "--reuid=" + OwnFolderTest.OTHER_USER,
        "--regid=" + OwnFolderTest.OTHER_USER, "--clear-groups", "perl", "-e", SWAPPER,
        race.toString(), privateFolder.toString())
                          .redirectErrorStream(true)
                          .start();
    try {
      assertEquals("ready", new String(swapper.getInputStream().readNBytes(5)));
    } catch (IOException | RuntimeException | Error e) {
      swapper.destroyForcibly();
      throw e;
    }
    return swapper;
  }

  static List<Path> entries(Path folder) throws IOException {
    try (Stream<Path> all = Files.list(folder)) {
      return all.collect(Collectors.toList());
    }
  }

  static void removeAll(Path path) throws IOException {
    try (Stream<Path> all = Files.walk(path)) {
      for (Path p : all.sorted(Comparator.reverseOrder()).collect(Collectors.toList())) {
        Files.deleteIfExists(p);
      }
    }
  }

  // Folders on the way where another user may rename our entries.
  static Stream<Arguments> sharedFolders() {
    return Stream.of(Arguments.of("root's folder anyone may write to, without the sticky bit", 0777,
                         false),
        Arguments.of("another user's sticky folder", 01777, true));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("sharedFolders")
  void aFolderOnTheWaySwappedForALinkLeadsNothingAway(String what, int mode, boolean theirs)
      throws Exception {
    assumeTrue(OwnFolderTest.root(), "the swap is made by another user");
    // nobody reaches the shared folder through ours, but not our private one.
    Files.setPosixFilePermissions(base, PosixFilePermissions.fromString("rwxr-xr-x"));
    Path privateFolder = Files.createDirectory(base.resolve("private"));
    Files.setPosixFilePermissions(privateFolder, PosixFilePermissions.fromString("rwx------"));
    Path race = Files.createDirectory(base.resolve("race"));
    if (theirs) {
      OwnFolderTest.giveAway(race);
    }
    Files.setAttribute(race, "unix:mode", mode);
    Path mine = Files.createDirectory(race.resolve("mine"));
    Files.setPosixFilePermissions(mine, PosixFilePermissions.fromString("rwx------"));

    Process swapper = startSwapper(race, privateFolder);
    int landed = 0;
    int takes = 0;
    try {
      long start = System.nanoTime();
      for (; takes < TAKES && System.nanoTime() - start < MOST_NANOS; ++takes) {
        // A new folder each time: it is made, as well as written into.
        try (OwnFolder output = OwnFolder.take(mine.resolve("out" + takes))) {
          output.write("1_1.bmp", new byte[] {'B', 'M'});
        } catch (OwnFolder.Refused e) {
          // a link met on the way: refused, as it should be
        } catch (IOException e) {
          // a part gone for the moment of the swap
        }
        List<Path> there = entries(privateFolder);
        landed += there.size();
        for (Path p : there) {
          removeAll(p);
        }
      }
    } finally {
      swapper.destroyForcibly().waitFor();
    }
    assertEquals(0, landed, "files or folders put into the private folder in " + takes + " takes");
  }

  /** Takes FOLDER/out0, FOLDER/out1, ... while the swap goes on; says how many were written. */
  static final class Takes {
    public static void main(String[] args) {
      Path mine = Path.of(args[0]);
      int written = 0;
      long start = System.nanoTime();
      for (int take = 0; take < TAKES && System.nanoTime() - start < MOST_NANOS; ++take) {
        try (OwnFolder output = OwnFolder.take(mine.resolve("out" + take))) {
          output.write("1_1.bmp", new byte[] {'B', 'M'});
          ++written;
        } catch (IOException e) {
          // a link met on the way, or a part gone for the moment of the swap
        }
      }
      System.out.println(written);
    }
  }

  // The shared folder lies past one the user may pass through but not read (a /home at 0711):
  // gone through by name, that folder must not carry the walk on by name into the shared one.
  // The takes run as a scratch account, whose own folder the link leads to; root would read the
  // folder, and the walk would never go by name.
  @ParameterizedTest(name = "{0}")
  @MethodSource("sharedFolders")
  void aFolderSwappedPastOneTheUserMayNotReadLeadsNothingAway(String what, int mode,
      boolean theirs) throws Exception {
    try (ScratchAccount account = new ScratchAccount("kitrace")) {
      assumeTrue(account.made(), "the takes run as a second user, which needs root and useradd");
      // The account's folder, which the swapper passes through to the shared one.
      Path own = OwnFolderWayTest.accounts(base, "rwx--x--x", account);
      Path privateFolder = OwnFolderWayTest.accounts(own.resolve("private"), "rwx------", account);
      Path home = OwnFolderWayTest.folder(own.resolve("home"), "rwx--x--x");
      Path race = Files.createDirectory(home.resolve("race"));
      if (theirs) {
        OwnFolderTest.giveAway(race);
      }
      Files.setAttribute(race, "unix:mode", mode);
      Path mine = OwnFolderWayTest.accounts(race.resolve("mine"), "rwx------", account);

      Process swapper = startSwapper(race, privateFolder);
      String said;
      try {
        said = OwnFolderWayTest.childJava(account, own, Takes.class, mine.toString());
      } finally {
        swapper.destroyForcibly().waitFor();
      }

      assertTrue(said.matches("0 [0-9]+"), said);
      int written = Integer.parseInt(said.substring(2));
      assertTrue(written > 0, "no take written: the walk never went past " + home);
      assertEquals(List.of(), entries(privateFolder), "put into the private folder");
    }
  }
}
