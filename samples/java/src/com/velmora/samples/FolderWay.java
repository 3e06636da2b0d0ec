package com.velmora.samples;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayDeque;
import java.util.Deque;
import java.util.Objects;
import java.util.Set;

/**
 * One walk along the name of an output folder, part by part, each opened from the folder opened
 * before it (never by the whole name again): from "/" for an absolute name, from the working
 * folder for a relative one (already open: nothing above it is judged). Empty parts and "." are
 * skipped; ".." is the open folder's own parent, which cannot be planted.
 *
 * <p>A part is judged by who could have changed it. In a folder closed to others (owned by root
 * or this user, and no one else may add names) it was put there by one of them: a folder is
 * taken as found (the system's /var/log, the user's home), and a link that belongs to root or
 * this user is followed (a linked /home, /var/run -&gt; ../run, ~/worklink -&gt; ~/real), its
 * target walked by the same rule, at most {@value #MOST_LINKS} links a walk. Where others may add
 * names (the temporary folder, a shared working folder), a part may have been planted: only a
 * folder of this user closed to others is taken, and every link is refused. A missing folder is
 * made owner-only (0700). The output folder the walk ends in must be this user's and closed to
 * others, wherever it stands.
 *
 * <p>A folder on the way this user may pass through but not read (a multi-user system's /home at
 * 0711) cannot be opened. Where it stands in a folder closed to others and is closed to others
 * itself, it is gone through by name from the folder opened last: no one else can change the
 * names in such folders, so the name leads where an opened folder would. The first folder on the
 * way where others may add names is opened again, and needs reading then; the output folder is
 * always opened.
 *
 * <p>Holds the folder it is in; {@link #walk} hands the last one to the caller.
 */
final class FolderWay implements AutoCloseable {
  // The most links one walk follows, as the system's own name lookup allows.
  static final int MOST_LINKS = 40;

  /** A part refused: "/tmp/x: a link", or the bare why for the output folder itself. */
  static final class Refusal extends IOException {
    Refusal(String message) {
      super(message);
    }
  }

  private record Part(String name, boolean last) {}

  private static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY =
      PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));

  private static final Path HERE = Path.of("");

  private final ProcessUser user;
  private final Deque<Part> parts = new ArrayDeque<>();
  // The folder opened last; null when the walk's start ("/" or the working folder, which the
  // process holds by name and no one can move) could not be read.
  private SecureDirectoryStream<Path> current;
  private Path start;
  // The folders gone through by name from `current` (or `start`); empty when the walk is in the
  // opened folder itself. Each name on it stands in a folder closed to others, or is ".." to a
  // folder closed to others (which alone could move the folder it is taken from): it leads where
  // it did when walked.
  private Path beyond = HERE;
  // The folder the walk is in, by name: the name walked so far, links replaced by what they
  // lead to. Said in refusals; read again by name only where checked against what is open.
  private Path walked;
  private int links;

  FolderWay(Path name, ProcessUser user) throws IOException {
    this.user = user;
    boolean absolute = name.isAbsolute();
    begin(Path.of(absolute ? "/" : "."), absolute ? name.getRoot() : HERE);
    queue(name, true);
  }

  private static SecureDirectoryStream<Path> open(Path folder) throws IOException {
    DirectoryStream<Path> stream = Files.newDirectoryStream(folder);
    if (stream instanceof SecureDirectoryStream<Path> secure) {
      return secure;
    }
    stream.close();
    throw new Refusal("this system cannot open a folder's files relative to it");
  }

  // Starts again at "/" or the working folder, opened; held by name when this user may not read
  // it but no one else may add names to it, as any folder gone through by name.
  private void begin(Path origin, Path named) throws IOException {
    SecureDirectoryStream<Path> opened;
    try {
      opened = open(origin);
    } catch (AccessDeniedException e) {
      PosixFileAttributes found = Files.readAttributes(origin, PosixFileAttributes.class,
          NOFOLLOW_LINKS);
      if (!closedToOthers(found)) {
        throw e;
      }
      opened = null;
    }
    enter(opened, named);
    start = origin;
  }

  // The parts of `name` to walk before those already queued; the last one is the output
  // folder itself when `endsTheName`.
  private void queue(Path name, boolean endsTheName) {
    Deque<Part> ahead = new ArrayDeque<>();
    for (Path part : name) {
      String text = part.toString();
      if (!text.isEmpty() && !text.equals(".")) {
        ahead.addLast(new Part(text, false));
      }
    }
    if (endsTheName && !ahead.isEmpty()) {
      ahead.addLast(new Part(ahead.removeLast().name(), true));
    }
    while (!ahead.isEmpty()) {
      parts.addFirst(ahead.removeLast());
    }
  }

  /** Walks every part; the output folder, opened and checked, then belongs to the caller. */
  SecureDirectoryStream<Path> walk() throws IOException {
    while (!parts.isEmpty()) {
      step(parts.removeFirst());
    }
    if (current == null || !beyond.equals(HERE)) { // the output folder is always opened
      enter(openFolder(Path.of("."), null, false), walked);
    }
    // Wherever it stands, no one else may add names to the output folder: the programs
    // replace their own files of an earlier run there.
    String why = notOursAlone(attributes(current));
    if (why != null) {
      throw refused(null, why);
    }
    SecureDirectoryStream<Path> taken = current;
    current = null;
    return taken;
  }

  // One part, opened from the current folder (or gone through by name), or a link there followed.
  private void step(Part part) throws IOException {
    Path name = Path.of(part.name());
    Path here = walked.resolve(name);
    Path shown = part.last() ? null : here;
    if (part.name().equals("..")) { // cannot be planted: the folder's own parent
      // Closed to others, it holds the folder the walk is in where it is.
      boolean passable = !part.last() && closedFolder(attributesIn(name));
      pass(openFolder(name, shown, passable), name, here);
      return;
    }
    boolean closed = closedToOthers(attributesIn(HERE));
    PosixFileAttributes found = attributesIn(name);
    if (found == null) {
      makeOwnerOnly(name, shown);
      found = attributesIn(name);
      if (found == null) {
        throw refused(shown, "gone as soon as it was made");
      }
    }
    if (found.isSymbolicLink()) {
      if (!closed || !user.isTrusted(found)) {
        throw refused(shown, "a link");
      }
      follow(name, found, here, part.last());
      return;
    }
    if (!found.isDirectory()) {
      throw refused(shown, "not a folder");
    }
    // Where no one else may change the names, one this user may not read is gone through.
    boolean passable = !part.last() && closed && closedFolder(found);
    // Opened as "name/.": a named pipe put there meanwhile fails the open at once instead of
    // making it wait for a writer; a link put there is followed, and caught by its key.
    SecureDirectoryStream<Path> next = openFolder(name.resolve("."), shown, passable);
    if (next == null) {
      pass(null, name, here);
      return;
    }
    try {
      PosixFileAttributes now = attributes(next);
      // Not the folder looked at above: a link put there meanwhile.
      if (!Objects.equals(now.fileKey(), found.fileKey())) {
        throw refused(shown, "a link");
      }
      // Where others may add names, the folder may be theirs: only ours, closed, is taken.
      String why = closed ? null : notOursAlone(now);
      if (why != null) {
        throw refused(shown, why);
      }
    } catch (IOException | RuntimeException e) {
      next.close();
      throw e;
    }
    enter(next, here);
  }

  // A link that only this user or the system could have put there: its text, read by name and
  // checked to be of the link looked at through the open folder, is walked next; a relative
  // one from the folder the link stands in.
  private void follow(Path name, PosixFileAttributes link, Path here, boolean last)
      throws IOException {
    Path shown = last ? null : here;
    if (++links > MOST_LINKS) {
      throw refused(shown, "too many links");
    }
    Path target;
    try {
      Object before =
          Files.readAttributes(here, BasicFileAttributes.class, NOFOLLOW_LINKS).fileKey();
      target = Files.readSymbolicLink(here);
      Object after =
          Files.readAttributes(here, BasicFileAttributes.class, NOFOLLOW_LINKS).fileKey();
      PosixFileAttributes still = attributesIn(name);
      // A link's text never changes: the same link, here all along, has the text read.
      if (!Objects.equals(before, link.fileKey()) || !Objects.equals(after, link.fileKey())
          || still == null || !Objects.equals(still.fileKey(), link.fileKey())) {
        throw refused(shown, "changed while it was read");
      }
    } catch (NoSuchFileException e) {
      throw refused(shown, "changed while it was read");
    }
    if (target.isAbsolute()) {
      begin(Path.of("/"), target.getRoot());
    }
    queue(target, last);
  }

  private void enter(SecureDirectoryStream<Path> next, Path here) throws IOException {
    if (current != null) {
      current.close();
    }
    current = next;
    beyond = HERE;
    walked = here;
  }

  // Into the folder `name`: the one opened, or, when null, gone through by name.
  private void pass(SecureDirectoryStream<Path> opened, Path name, Path here) throws IOException {
    if (opened != null) {
      enter(opened, here);
      return;
    }
    beyond = beyond.resolve(name);
    walked = here;
  }

  // The path of `name` in the folder the walk is in, from the folder opened last.
  private Path fromOpened(Path name) {
    Path path = beyond.resolve(name);
    return current != null ? path : start.resolve(path);
  }

  // The folder `name` in the current one, not following a link at its last part; null when this
  // user may not read it and it is `passable`, to be gone through by name.
  private SecureDirectoryStream<Path> openFolder(Path name, Path shown, boolean passable)
      throws IOException {
    try {
      if (current == null) { // "name" ends in "." or "..": there is no link to follow
        return open(fromOpened(name));
      }
      return current.newDirectoryStream(beyond.resolve(name), NOFOLLOW_LINKS);
    } catch (AccessDeniedException e) {
      if (passable) {
        return null;
      }
      throw refused(shown, why(e));
    } catch (NotDirectoryException e) {
      throw refused(shown, "not a folder");
    } catch (FileSystemException e) {
      throw refused(shown, why(e));
    }
  }

  // The missing folder `name`, owner-only, made in the folder open now: never by its whole
  // name, which another user could lead elsewhere meanwhile. The system names the open folder
  // itself, not its path, under /proc/self/fd.
  private void makeOwnerOnly(Path name, Path shown) throws IOException {
    if (current == null) {
      makeOwnerOnlyAt(fromOpened(name), shown);
      return;
    }
    Object key = attributes(current).fileKey();
    try (DirectoryStream<Path> descriptors =
             Files.newDirectoryStream(Path.of("/proc/self/fd"))) {
      for (Path descriptor : descriptors) {
        Object found;
        try {
          found = Files.readAttributes(descriptor, BasicFileAttributes.class).fileKey();
        } catch (IOException e) {
          continue; // closed meanwhile, or not a file
        }
        if (Objects.equals(found, key)) {
          makeOwnerOnlyAt(descriptor.resolve(fromOpened(name)), shown);
          return;
        }
      }
    }
    throw refused(shown, "this system cannot make a folder relative to an open one");
  }

  private static void makeOwnerOnlyAt(Path path, Path shown) throws IOException {
    try {
      Files.createDirectory(path, OWNER_ONLY);
    } catch (FileAlreadyExistsException e) {
      // made meanwhile: judged like any folder found there
    } catch (FileSystemException e) {
      throw refused(shown, why(e));
    }
  }

  // What stands at `name` in the folder the walk is in (HERE: that folder itself); null when
  // nothing does.
  private PosixFileAttributes attributesIn(Path name) throws IOException {
    if (current == null) {
      try {
        return Files.readAttributes(fromOpened(name), PosixFileAttributes.class, NOFOLLOW_LINKS);
      } catch (NoSuchFileException e) {
        return null;
      }
    }
    Path path = beyond.resolve(name);
    return path.equals(HERE) ? attributes(current) : attributesIn(current, path);
  }

  /**
   * What stands at {@code name} in an open folder: the entry itself, never a link's target; null
   * when nothing does.
   */
  static PosixFileAttributes attributesIn(SecureDirectoryStream<Path> folder, Path name)
      throws IOException {
    try {
      return folder.getFileAttributeView(name, PosixFileAttributeView.class, NOFOLLOW_LINKS)
          .readAttributes();
    } catch (NoSuchFileException e) {
      return null;
    }
  }

  private static PosixFileAttributes attributes(SecureDirectoryStream<Path> folder)
      throws IOException {
    return folder.getFileAttributeView(PosixFileAttributeView.class).readAttributes();
  }

  // Whether only this user or the system may add names to the folder.
  private boolean closedToOthers(PosixFileAttributes folder) {
    return user.isTrusted(folder) && user.othersMayWrite(folder) == null;
  }

  // Whether what stands there is a folder closed to others: the names in it lead where they did.
  private boolean closedFolder(PosixFileAttributes found) {
    return found != null && found.isDirectory() && closedToOthers(found);
  }

  // Why the folder is not ours alone; null when it is.
  private String notOursAlone(PosixFileAttributes folder) {
    if (!user.owns(folder)) {
      return "another user's folder";
    }
    return user.othersMayWrite(folder);
  }

  private static String why(FileSystemException e) {
    if (e instanceof AccessDeniedException) {
      return "Permission denied";
    }
    return e.getReason() != null ? e.getReason() : e.getClass().getSimpleName();
  }

  private static Refusal refused(Path part, String why) {
    return new Refusal(part == null ? why : part + ": " + why);
  }

  @Override
  public void close() throws IOException {
    if (current != null) {
      current.close();
    }
  }
}
