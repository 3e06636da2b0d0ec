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

  private final ProcessUser user;
  private final Deque<Part> parts = new ArrayDeque<>();
  private SecureDirectoryStream<Path> current;
  // The folder `current` is, by name: the name walked so far, links replaced by what they
  // lead to. Said in refusals; read again by name only where checked against what is open.
  private Path walked;
  private int links;

  FolderWay(Path name, ProcessUser user) throws IOException {
    this.user = user;
    boolean absolute = name.isAbsolute();
    walked = absolute ? name.getRoot() : Path.of("");
    current = open(Path.of(absolute ? "/" : "."));
    queue(name, true);
  }

  private static SecureDirectoryStream<Path> open(Path start) throws IOException {
    DirectoryStream<Path> stream = Files.newDirectoryStream(start);
    if (stream instanceof SecureDirectoryStream<Path> secure) {
      return secure;
    }
    stream.close();
    throw new Refusal("this system cannot open a folder's files relative to it");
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

  // One part, opened from the current folder, or a link there followed.
  private void step(Part part) throws IOException {
    Path name = Path.of(part.name());
    Path here = walked.resolve(name);
    Path shown = part.last() ? null : here;
    if (part.name().equals("..")) { // cannot be planted: the folder's own parent
      enter(openFolder(name, shown), here);
      return;
    }
    boolean closed = closedToOthers(attributes(current));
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
    // Opened as "name/.": a named pipe put there meanwhile fails the open at once instead of
    // making it wait for a writer; a link put there is followed, and caught by its key.
    SecureDirectoryStream<Path> next = openFolder(name.resolve("."), shown);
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
      enter(open(target.getRoot()), target.getRoot());
    }
    queue(target, last);
  }

  private void enter(SecureDirectoryStream<Path> next, Path here) throws IOException {
    current.close();
    current = next;
    walked = here;
  }

  // The folder `name` in the current one, not following a link at its last part.
  private SecureDirectoryStream<Path> openFolder(Path name, Path shown) throws IOException {
    try {
      return current.newDirectoryStream(name, NOFOLLOW_LINKS);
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
          try {
            Files.createDirectory(descriptor.resolve(name), OWNER_ONLY);
          } catch (FileAlreadyExistsException e) {
            // made meanwhile: judged like any folder found there
          } catch (FileSystemException e) {
            throw refused(shown, why(e));
          }
          return;
        }
      }
    }
    throw refused(shown, "this system cannot make a folder relative to an open one");
  }

  private PosixFileAttributes attributesIn(Path name) throws IOException {
    return attributesIn(current, name);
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
