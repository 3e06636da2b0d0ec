package com.velmora.samples;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.CREATE_NEW;
import static java.nio.file.StandardOpenOption.WRITE;
import static java.nio.file.attribute.PosixFilePermission.GROUP_WRITE;
import static java.nio.file.attribute.PosixFilePermission.OTHERS_WRITE;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.Set;

/**
 * The folder the samples write their output into. The user names it, and it may lie in a place
 * other users share (the temporary folder), where another user could have made it first or put
 * a link or a named pipe under one of our file names. So:
 *
 * <ul>
 *   <li>the folder is used only when it is a folder (not a link to one) of this user that no one
 *       else may write to; a missing one is made owner-only (0700); the folders on the way are
 *       taken as fpgen takes them: none may be a link, which could lead anywhere, and one that
 *       stands where others may add names must be ours and closed to them as well;
 *   <li>each file is created new in the opened folder, never through a link and never by opening
 *       a named pipe (which would wait for a reader); a file found under its name is replaced
 *       only when it is a regular file of this user (an earlier run's output);
 *   <li>nothing else is deleted, and a refusal says what was refused and why.
 * </ul>
 *
 * The checks are made on the opened folder, and the files are made relative to it, so the
 * folder cannot be swapped for another one in between.
 *
 * <pre>
 *   try (OwnFolder output = OwnFolder.take(Path.of(args[1]))) {
 *     output.write("1_1.bmp", bmp);
 *   }
 * </pre>
 */
final class OwnFolder implements AutoCloseable {
  /** What was refused, and why: "output folder /tmp/x refused: a link". */
  static final class Refused extends IOException {
    Refused(String message) {
      super(message);
    }
  }

  private final Path folder;
  private final SecureDirectoryStream<Path> opened;
  private final UserPrincipal user;

  private OwnFolder(Path folder, SecureDirectoryStream<Path> opened, UserPrincipal user) {
    this.folder = folder;
    this.opened = opened;
    this.user = user;
  }

  /** The folder at {@code folder}, made owner-only when missing; refused when not ours alone. */
  static OwnFolder take(Path folder) throws IOException {
    UserPrincipal user = thisUser();
    checkTheWay(folder, user);
    PosixFileAttributes found = attributesOf(folder);
    if (found == null) {
      makeOwnerOnly(folder);
      found = attributesOf(folder);
    }
    if (found == null) {
      throw refusedFolder(folder, "gone as soon as it was made");
    }
    if (found.isSymbolicLink()) {
      throw refusedFolder(folder, "a link");
    }
    if (!found.isDirectory()) {
      throw refusedFolder(folder, "not a folder");
    }
    DirectoryStream<Path> stream = Files.newDirectoryStream(folder);
    if (!(stream instanceof SecureDirectoryStream<Path> secure)) {
      stream.close();
      throw refusedFolder(folder, "this system cannot open a folder's files relative to it");
    }
    try {
      PosixFileAttributes now =
          secure.getFileAttributeView(PosixFileAttributeView.class).readAttributes();
      // Opening follows a link: one put there since the look above is not what was checked.
      if (!Objects.equals(now.fileKey(), found.fileKey())) {
        throw refusedFolder(folder, "a link");
      }
      String why = notOursAlone(now, user);
      if (why != null) {
        throw refusedFolder(folder, why);
      }
    } catch (IOException | RuntimeException e) {
      secure.close();
      throw e;
    }
    return new OwnFolder(folder, secure, user);
  }

  // The folders on the way to `folder`, from the top, as the kit's own opener takes them.
  private static void checkTheWay(Path folder, UserPrincipal user) throws IOException {
    List<Path> way = new ArrayList<>();
    for (Path part = folder.toAbsolutePath().getParent(); part != null; part = part.getParent()) {
      way.add(0, part);
    }
    for (Path part : way) {
      PosixFileAttributes found = attributesOf(part);
      if (found == null) {
        return; // made owner-only, with what follows it
      }
      String why = found.isSymbolicLink() ? "a link"
          : !found.isDirectory() ? "not a folder"
          : part.getParent() == null || closedToOthers(attributesOf(part.getParent()), user)
              ? null
              : notOursAlone(found, user);
      if (why != null) {
        throw refusedFolder(folder, part + ": " + why);
      }
    }
  }

  // Whether only this user or the system may add names to the folder.
  private static boolean closedToOthers(PosixFileAttributes folder, UserPrincipal user) {
    boolean trustedOwner = folder.owner().equals(user) || folder.owner().getName().equals("root");
    return trustedOwner && !openToOthers(folder);
  }

  private static boolean openToOthers(PosixFileAttributes folder) {
    return folder.permissions().contains(GROUP_WRITE) || folder.permissions().contains(OTHERS_WRITE);
  }

  // Why the folder is not ours alone; null when it is.
  private static String notOursAlone(PosixFileAttributes folder, UserPrincipal user) {
    if (!folder.owner().equals(user)) {
      return "another user's folder";
    }
    return openToOthers(folder) ? "others may write to it" : null;
  }

  /** The folder as the user named it. */
  Path path() {
    return folder;
  }

  /** Writes {@code bytes} as the file {@code name} of the folder, replacing our own earlier one. */
  void write(String name, byte[] bytes) throws IOException {
    Path file = Path.of(name);
    if (file.isAbsolute() || file.getNameCount() != 1) {
      throw new IllegalArgumentException("not a file name: " + name);
    }
    PosixFileAttributes found = attributesIn(file);
    if (found != null) {
      if (found.isSymbolicLink()) {
        throw refusedFile(name, "a link");
      }
      if (!found.isRegularFile()) {
        throw refusedFile(name, "not a regular file");
      }
      if (!found.owner().equals(user)) {
        throw refusedFile(name, "another user's file");
      }
      opened.deleteFile(file);
    }
    // CREATE_NEW: the open fails on anything already there, so it neither follows a link nor
    // waits on a named pipe.
    Set<OpenOption> newFile = Set.of(WRITE, CREATE_NEW, NOFOLLOW_LINKS);
    try (SeekableByteChannel out = opened.newByteChannel(file, newFile)) {
      ByteBuffer buffer = ByteBuffer.wrap(bytes);
      while (buffer.hasRemaining()) {
        out.write(buffer);
      }
    } catch (FileAlreadyExistsException e) {
      throw refusedFile(name, "put there meanwhile");
    }
  }

  @Override
  public void close() throws IOException {
    opened.close();
  }

  // The owner of this process's own entry in /proc is the user it runs as.
  private static UserPrincipal thisUser() throws IOException {
    return Files.getOwner(Path.of("/proc/self"));
  }

  // What is at the name, the link itself when it is one; null when nothing is.
  private static PosixFileAttributes attributesOf(Path path) throws IOException {
    try {
      return Files.readAttributes(path, PosixFileAttributes.class, NOFOLLOW_LINKS);
    } catch (NoSuchFileException e) {
      return null;
    }
  }

  private PosixFileAttributes attributesIn(Path file) throws IOException {
    try {
      return opened.getFileAttributeView(file, PosixFileAttributeView.class, NOFOLLOW_LINKS)
          .readAttributes();
    } catch (NoSuchFileException e) {
      return null;
    }
  }

  // The missing folder and any missing folder on the way to it, each owner-only.
  private static void makeOwnerOnly(Path folder) throws IOException {
    Path parent = folder.toAbsolutePath().getParent();
    if (parent != null && attributesOf(parent) == null) {
      makeOwnerOnly(parent);
    }
    try {
      Files.createDirectory(
          folder, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
    } catch (FileAlreadyExistsException e) {
      // made meanwhile: judged like any folder found there
    }
  }

  private static Refused refusedFolder(Path folder, String why) {
    return new Refused("output folder " + folder + " refused: " + why);
  }

  private Refused refusedFile(String name, String why) {
    return new Refused(folder.resolve(name) + " not written: " + why);
  }
}
