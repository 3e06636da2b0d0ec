package com.velmora.samples;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.UUID;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The folders on the way to the output folder, judged by who could have changed them: links and
 * group-writable folders that only this user or the system could have made are taken; the same
 * shapes where others may add names are refused; a relative name starts at the working folder.
 * A folder the user may pass through but not read is gone through where no one else could have
 * changed it, and read and judged where others could.
 */
class OwnFolderWayTest {
  static final int OTHER_USER = OwnFolderTest.OTHER_USER;
  static final byte[] BMP = {'B', 'M'};

  @TempDir Path base; // this user's own folder, closed to others
  Path victim; // where a refused name would have led
  String scratchGroup; // a group with another member, made for a row and removed after

  @BeforeEach
  void victimFiles() throws IOException {
    victim = Files.createDirectory(base.resolve("victim"));
    Files.write(victim.resolve("notes.txt"), OwnFolderTest.VICTIM_TEXT);
  }

  @AfterEach
  void removeScratchGroup() throws Exception {
    if (scratchGroup != null) {
      run("groupdel", scratchGroup);
    }
  }

  static void run(String... command) throws IOException, InterruptedException {
    Process process = new ProcessBuilder(command).inheritIO().start();
    assertEquals(0, process.waitFor(), String.join(" ", command));
  }

  static Path folder(Path path, String rights) throws IOException {
    Files.createDirectories(path);
    Files.setPosixFilePermissions(path, PosixFilePermissions.fromString(rights));
    return path;
  }

  /** A place anyone may add names to, as the temporary folder is. */
  static Path shared(Path path) throws IOException {
    Files.createDirectories(path);
    Files.setAttribute(path, "unix:mode", 01777);
    return path;
  }

  static Path link(Path at, String target) throws IOException {
    return Files.createSymbolicLink(at, Path.of(target));
  }

  static void setGroup(Path path, int gid) throws IOException {
    Files.setAttribute(path, "unix:gid", gid, LinkOption.NOFOLLOW_LINKS);
  }

  /** A group of its own name with another user as a member: no one's private group. */
  int scratchGroupWithAMember() throws Exception {
    scratchGroup = "kit" + UUID.randomUUID().toString().substring(0, 8);
    run("groupadd", scratchGroup);
    run("gpasswd", "-a", "nobody", scratchGroup);
    Process getent = new ProcessBuilder("getent", "group", scratchGroup).start();
    String entry = new String(getent.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertEquals(0, getent.waitFor());
    return Integer.parseInt(entry.split(":")[2]);
  }

  interface Shape {
    /** Plants the shape under {@code base} and returns the output folder to name. */
    Path plant(OwnFolderWayTest test, Path base) throws Exception;
  }

  // Names the user's own folders by, as `$HOME/logs` through a linked `/home`, `/var/run` ->
  // `../run` and `~/worklink` -> `~/real`: the file lands in the folder the links lead to.
  static Stream<Arguments> takenShapes() {
    return Stream.of(
        Arguments.of("the user's own link on the way, in the user's folder", false,
            (Shape) (t, b) -> {
              folder(b.resolve("real"), "rwx------");
              link(b.resolve("worklink"), b.resolve("real").toString());
              return b.resolve("worklink/out");
            },
            "real/out"),
        Arguments.of("a relative link on the way, as /var/run -> ../run", false,
            (Shape) (t, b) -> {
              folder(b.resolve("run"), "rwxr-xr-x");
              folder(b.resolve("var"), "rwxr-xr-x");
              link(b.resolve("var/run"), "../run");
              return b.resolve("var/run/out");
            },
            "run/out"),
        Arguments.of("a link to a link", false,
            (Shape) (t, b) -> {
              folder(b.resolve("real"), "rwx------");
              link(b.resolve("first"), "second");
              link(b.resolve("second"), b.resolve("real").toString());
              return b.resolve("first/out");
            },
            "real/out"),
        Arguments.of("the output folder itself the user's own link", false,
            (Shape) (t, b) -> {
              folder(b.resolve("real"), "rwx------");
              link(b.resolve("outlink"), "real");
              return b.resolve("outlink");
            },
            "real"),
        Arguments.of("the output folder writable by the user's private group", true,
            (Shape) (t, b) -> {
              Path grp = folder(b.resolve("grp"), "rwxrwxr-x");
              setGroup(grp, 0); // root's own group
              return grp;
            },
            "grp"),
        Arguments.of("a folder writable by the user's private group where anyone may add names",
            true,
            (Shape) (t, b) -> {
              Path grp = folder(shared(b.resolve("tmp")).resolve("grp"), "rwxrwxr-x");
              setGroup(grp, 0);
              return grp.resolve("out");
            },
            "tmp/grp/out"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("takenShapes")
  void theUsersOwnLinksAndPrivateGroupFoldersAreTaken(String what, boolean needsRoot, Shape shape,
      String landsIn) throws Exception {
    assumeTrue(!needsRoot || OwnFolderTest.root(), "the private-group rows use root's own group");
    Path named = shape.plant(this, base);

    try (OwnFolder output = OwnFolder.take(named)) {
      output.write("1_1.bmp", BMP);
    }

    assertTrue(Files.isRegularFile(base.resolve(landsIn).resolve("1_1.bmp"),
                   LinkOption.NOFOLLOW_LINKS),
        "written into " + landsIn);
  }

  // What another user could have put on the way, or a walk that does not end: refused, with the
  // part and why, and nothing made where the name would have led.
  static Stream<Arguments> refusedShapes() {
    return Stream.of(
        Arguments.of("another user's link in the user's folder", true,
            (Shape) (t, b) -> {
              Path theirs = link(b.resolve("theirlink"), t.victim.toString());
              OwnFolderTest.giveAway(theirs);
              return theirs.resolve("out");
            },
            "theirlink: a link"),
        Arguments.of("the user's link in a folder anyone may write to", false,
            (Shape) (t, b) -> {
              link(folder(b.resolve("open"), "rwxrwxrwx").resolve("lnk"), t.victim.toString());
              return b.resolve("open/lnk/out");
            },
            "open/lnk: a link"),
        Arguments.of("the user's link as the output folder in a sticky shared folder", false,
            (Shape) (t, b) -> {
              link(shared(b.resolve("tmp")).resolve("lnk"), t.victim.toString());
              return b.resolve("tmp/lnk");
            },
            null),
        Arguments.of("the user's link leading to another user's folder where anyone may add names",
            true,
            (Shape) (t, b) -> {
              Path theirs = folder(shared(b.resolve("tmp")).resolve("theirs"), "rwxr-xr-x");
              OwnFolderTest.giveAway(theirs);
              link(b.resolve("lnk"), theirs.resolve("out").toString());
              return b.resolve("lnk");
            },
            "tmp/theirs: another user's folder"),
        Arguments.of("links in a loop", false,
            (Shape) (t, b) -> {
              link(b.resolve("loop"), "loop");
              return b.resolve("loop/out");
            },
            "loop: too many links"),
        Arguments.of("a folder writable by a group with another member where anyone may add names",
            true,
            (Shape) (t, b) -> {
              Path grp = folder(shared(b.resolve("tmp")).resolve("grp"), "rwxrwxr-x");
              setGroup(grp, t.scratchGroupWithAMember());
              return grp.resolve("out");
            },
            "tmp/grp: others may write to it"),
        Arguments.of("the output folder writable by a group with another member", true,
            (Shape) (t, b) -> {
              Path grp = folder(b.resolve("grp"), "rwxrwxr-x");
              setGroup(grp, t.scratchGroupWithAMember());
              return grp;
            },
            null));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("refusedShapes")
  void whatOthersCouldHaveChangedIsRefused(String what, boolean needsRoot, Shape shape,
      String partAndWhy) throws Exception {
    assumeTrue(!needsRoot || OwnFolderTest.root(), "planting as another user needs root");
    Path named = shape.plant(this, base);
    Map<String, String> before = OwnFolderTest.contents(victim);

    OwnFolder.Refused refused = assertThrows(OwnFolder.Refused.class, () -> {
      try (OwnFolder output = OwnFolder.take(named)) {
        output.write("1_1.bmp", BMP);
      }
    });

    String why = partAndWhy == null ? (what.contains("link") ? "a link" : "others may write to it")
                                    : base + "/" + partAndWhy;
    assertEquals("output folder " + named + " refused: " + why, refused.getMessage());
    assertEquals(before, OwnFolderTest.contents(victim));
  }

  /** Takes the output folder named in the first argument and writes one file into it. */
  static final class TakeAndWrite {
    public static void main(String[] args) {
      try (OwnFolder output = OwnFolder.take(Path.of(args[0]))) {
        output.write("1_1.bmp", BMP);
      } catch (IOException e) {
        System.out.println(e.getMessage());
        System.exit(2);
      }
    }
  }

  /** Runs {@link TakeAndWrite} in a JVM of its own whose working folder is {@code cwd}. */
  static String takeFrom(Path cwd, String name) throws Exception {
    return childJava(null, cwd, TakeAndWrite.class, name);
  }

  /**
   * Runs {@code main} with {@code args} in a JVM of its own, as {@code account} (null: as this
   * process's user), in the working folder {@code cwd}: its exit status, then what it said.
   */
  static String childJava(ScratchAccount account, Path cwd, Class<?> main, String... args)
      throws Exception {
    Path java = Path.of(System.getProperty("java.home"), "bin", "java");
    String classPath =
        Stream.of(main, OwnFolder.class)
            .map(jar -> jar.getProtectionDomain().getCodeSource().getLocation().getPath())
            .collect(Collectors.joining(":"));
    // Without the performance data file, which the JVM makes by going into its folder and
    // cannot come back from a working folder it may not read: it would stay there.
    List<String> command = new ArrayList<>(List.of(java.toString(), "-XX:-UsePerfData", "-cp",
        classPath, main.getName()));
    command.addAll(List.of(args));
    Process child = new ProcessBuilder(account == null ? command : account.runAs(command))
                        .directory(cwd.toFile())
                        .redirectErrorStream(true)
                        .start();
    String said = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
    return child.waitFor() + (said.isEmpty() ? "" : " " + said);
  }

  interface PassShape {
    /** Plants the shape under {@code base} for {@code account}; returns the output folder named. */
    String plant(Path base, ScratchAccount account) throws Exception;
  }

  /** A folder of the account's own with the rights given, made when missing. */
  static Path accounts(Path path, String rights, ScratchAccount account) throws IOException {
    Files.createDirectories(path);
    Files.setAttribute(path, "unix:uid", account.user(), LinkOption.NOFOLLOW_LINKS);
    Files.setAttribute(path, "unix:gid", account.group(), LinkOption.NOFOLLOW_LINKS);
    return folder(path, rights);
  }

  /** A folder with the mode given, sticky bit and all. */
  static Path withMode(Path path, int mode) throws IOException {
    Files.createDirectories(path);
    Files.setAttribute(path, "unix:mode", mode);
    return path;
  }

  // Folders the user may pass through but not read, as a multi-user system's /home at 0711, each
  // with a folder of the user's own beneath. Where only root or the user may add names they are
  // gone through by name; where others may, the folder must still be read and judged, so the
  // refusals stay. "BASE" stands for the account's folder the rows are planted in.
  static Stream<Arguments> passedThroughShapes() {
    return Stream.of(
        Arguments.of("a home folder others may pass through but not read, as /home at 0711", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx--x--x");
              accounts(b.resolve("home/alice"), "rwx------", a);
              return b.resolve("home/alice/demo").toString();
            },
            "home/alice/demo", null),
        Arguments.of("a folder made in a folder of the user's own it may not read", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx--x--x");
              accounts(b.resolve("home/alice"), "-wx------", a);
              return b.resolve("home/alice/new/demo").toString();
            },
            "home/alice/new/demo", null),
        Arguments.of("a relative name from a working folder the user may not read", "home",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx--x--x");
              accounts(b.resolve("home/alice"), "rwx------", a);
              return "alice/demo";
            },
            "home/alice/demo", null),
        Arguments.of("root's link in a folder the user may not read, as a linked home", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("users"), "rwx--x--x");
              accounts(b.resolve("users/alice"), "rwx------", a);
              link(folder(b.resolve("home"), "rwx--x--x").resolve("alice"), "../users/alice");
              return b.resolve("home/alice/demo").toString();
            },
            "users/alice/demo", null),
        Arguments.of("\"..\" back into a folder the user may not read", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx--x--x");
              accounts(b.resolve("home/alice"), "rwx------", a);
              return b.resolve("home/alice/../alice/demo").toString();
            },
            "home/alice/demo", null),
        Arguments.of("a folder anyone may add names to but not read, as a spool folder at 1733",
            "",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx--x--x");
              withMode(b.resolve("home/drop"), 01733);
              return b.resolve("home/drop/demo").toString();
            },
            null, "BASE/home/drop: Permission denied"),
        Arguments.of("another user's folder others may pass through but not read", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx--x--x");
              Path theirs = folder(b.resolve("home/bob"), "rwx--x--x");
              accounts(theirs.resolve("out"), "rwx------", a);
              OwnFolderTest.giveAway(theirs);
              return theirs.resolve("out").toString();
            },
            null, "BASE/home/bob: Permission denied"),
        Arguments.of("a folder others may write to but not read", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx-wx-wx");
              accounts(b.resolve("home/alice"), "rwx------", a);
              return b.resolve("home/alice/demo").toString();
            },
            null, "BASE/home: Permission denied"),
        Arguments.of("another user's link in a folder the user may not read", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("users"), "rwx--x--x");
              accounts(b.resolve("users/alice"), "rwx------", a);
              Path theirs =
                  link(folder(b.resolve("home"), "rwx--x--x").resolve("alice"), "../users/alice");
              OwnFolderTest.giveAway(theirs);
              return b.resolve("home/alice/demo").toString();
            },
            null, "BASE/home/alice: a link"),
        Arguments.of("the output folder itself the user's own but closed to reading", "",
            (PassShape) (b, a) -> {
              folder(b.resolve("home"), "rwx--x--x");
              return accounts(b.resolve("home/alice"), "-wx------", a).toString();
            },
            null, "Permission denied"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("passedThroughShapes")
  void aFolderOnlyRootOrTheUserMayChangeIsPassedThroughUnread(String what, String cwd,
      PassShape shape, String landsIn, String refusal) throws Exception {
    try (ScratchAccount account = new ScratchAccount("kitway")) {
      assumeTrue(account.made(), "a second user needs root and useradd");
      // The account's own folder in the temporary folder, where anyone may add names: a folder
      // of its own, closed, is what it may take there.
      accounts(base, "rwx------", account);
      String named = shape.plant(base, account);
      Map<String, String> before = OwnFolderTest.contents(base);

      // As the account: root reads every folder, and would never be refused one.
      String result = childJava(account, base.resolve(cwd), TakeAndWrite.class, named);

      if (landsIn == null) {
        assertEquals("2 output folder " + named + " refused: "
                + refusal.replace("BASE", base.toString()),
            result);
        assertEquals(before, OwnFolderTest.contents(base), "made or written in a refused place");
        return;
      }
      assertEquals("0", result);
      Path written = base.resolve(landsIn).resolve("1_1.bmp");
      assertTrue(Files.isRegularFile(written, LinkOption.NOFOLLOW_LINKS),
          "written into " + landsIn);
      assertEquals(account.user(), Files.getAttribute(written, "unix:uid"));
      assertEquals("rwx------", PosixFilePermissions.toString(
                                    Files.getPosixFilePermissions(base.resolve(landsIn))));
    }
  }

  // The working folder is already open: what lies above it is not judged, as fpgen does not. A
  // part reached from it by ".." is judged like any other.
  @Test
  void aRelativeNameStartsAtTheWorkingFolder() throws Exception {
    assumeTrue(OwnFolderTest.root(), "planting as another user needs root");
    Path theirs = folder(shared(base.resolve("tmp")).resolve("theirs"), "rwxr-xr-x");
    Path work = folder(theirs.resolve("work"), "rwx------");
    Path planted = folder(theirs.resolve("planted"), "rwxr-xr-x");
    OwnFolderTest.giveAway(planted);
    OwnFolderTest.giveAway(theirs);

    assertEquals("0", takeFrom(work, "out"));
    assertTrue(Files.isRegularFile(work.resolve("out/1_1.bmp"), LinkOption.NOFOLLOW_LINKS));
    assertEquals("rwx------",
        PosixFilePermissions.toString(Files.getPosixFilePermissions(work.resolve("out"))));

    assertEquals("2 output folder ../planted/out refused: ../planted: another user's folder",
        takeFrom(work, "../planted/out"));
    assertEquals(false, Files.exists(planted.resolve("out")));
  }
}
