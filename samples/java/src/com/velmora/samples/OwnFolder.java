package com.velmora.samples;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.CREATE_NEW;
import static java.nio.file.StandardOpenOption.WRITE;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.PosixFileAttributes;
import java.util.Set;

/**
 * The folder the samples write their output into. The user names it, and it may lie in a place
 * other users share (the temporary folder), where another user could have made it first or put
 * a link or a named pipe under one of our file names. So:
 *
 * <ul>
 *   <li>the name is walked one folder at a time, each opened from the one before without
 *       following a link, from "/" for an absolute name and from the working folder (already
 *       open, nothing above it judged) for a relative one; what stands in a folder only this user
 *       or the system may add names to is taken as found, what stands where others may add names
 *       only when it is a folder of this user closed to them; a link is followed only where only
 *       they could have put it (see {@link FolderWay});
 *   <li>the output folder itself must be a folder of this user that no one else may write to; a
 *       missing one (and any missing folder on the way) is made owner-only (0700);
 *   <li>each file is created new in the opened folder, never through a link and never by opening
 *       a named pipe (which would wait for a reader); a file found under its name is replaced
 *       only when it is a regular file of this user (an earlier run's output);
 *   <li>nothing else is deleted, and a refusal says what was refused and why.
 * </ul>
 *
 * <pre>
 *   try (OwnFolder output = OwnFolder.take(Path.of(args[1]))) {
 *     output.write("1_1.bmp", bmp);
 *   }
 * </pre>
 *
 * <p>Run as a program ({@code OwnFolder PROGRAM FOLDER}) it takes the folder and says in one line
 * on standard error why it was refused (exit status 2): the demo launcher's first step.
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
  private final ProcessUser user;

  private OwnFolder(Path folder, SecureDirectoryStream<Path> opened, ProcessUser user) {
    this.folder = folder;
    this.opened = opened;
    this.user = user;
  }

  /** The folder at {@code folder}, made owner-only when missing; refused when not ours alone. */
  static OwnFolder take(Path folder) throws IOException {
    ProcessUser user = ProcessUser.ofThisProcess();
    try (FolderWay way = new FolderWay(folder, user)) {
      return new OwnFolder(folder, way.walk(), user);
    } catch (FolderWay.Refusal refusal) {
      throw new Refused("output folder " + folder + " refused: " + refusal.getMessage());
    }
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
    PosixFileAttributes found = FolderWay.attributesIn(opened, file);
    if (found != null) {
      if (found.isSymbolicLink()) {
        throw refusedFile(name, "a link");
      }
      if (!found.isRegularFile()) {
        throw refusedFile(name, "not a regular file");
      }
      if (!user.owns(found)) {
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


  private Refused refusedFile(String name, String why) {
    return new Refused(folder.resolve(name) + " not written: " + why);
  }

  /** OwnFolder PROGRAM FOLDER: takes FOLDER, or says in one line why not (status 2). */
  public static void main(String[] args) {
    if (args.length != 2) {
      System.err.println("usage: OwnFolder PROGRAM FOLDER");
      System.exit(2);
    }
    try (OwnFolder taken = take(Path.of(args[1]))) {
      // taken, made when missing: nothing to write yet
    } catch (IOException e) {
      System.err.println(args[0] + ": " + e.getMessage());
      System.exit(2);
    }
  }
}
