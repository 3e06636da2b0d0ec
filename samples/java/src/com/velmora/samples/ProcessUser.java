package com.velmora.samples;

import static java.nio.file.attribute.PosixFilePermission.GROUP_WRITE;
import static java.nio.file.attribute.PosixFilePermission.OTHERS_WRITE;

import com.sun.security.auth.module.UnixSystem;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.util.Arrays;
import java.util.List;

/**
 * The user this process runs as, and who besides it may change a folder. A folder's group may
 * write to it without letting anyone else in when that group is the user's private group (as
 * systems that give each user a group of their own and umask 002 make every folder): named as the
 * user, the user's primary group, with no other user among its members. Root's own group "root"
 * is root's private group the same way.
 */
final class ProcessUser {
  private final UserPrincipal user;
  private final UserPrincipal root;
  private final GroupPrincipal privateGroup; // null when the user has none

  private ProcessUser(UserPrincipal user, UserPrincipal root, GroupPrincipal privateGroup) {
    this.user = user;
    this.root = root;
    this.privateGroup = privateGroup;
  }

  /** The process's own user (by its uid, not the user.name setting, which anyone may set). */
  static ProcessUser ofThisProcess() throws IOException {
    UnixSystem system = new UnixSystem();
    UserPrincipalLookupService lookup = FileSystems.getDefault().getUserPrincipalLookupService();
    // A number that names no one is looked up as the id itself.
    UserPrincipal user = lookup.lookupPrincipalByName(Long.toString(system.getUid()));
    UserPrincipal root = lookup.lookupPrincipalByName("0");
    GroupPrincipal privateGroup = null;
    String[] group = groupEntry(system.getGid());
    if (group != null && isPrivate(group, system.getUsername())) {
      privateGroup = lookup.lookupPrincipalByGroupName(Long.toString(system.getGid()));
    }
    return new ProcessUser(user, root, privateGroup);
  }

  // A group entry ("name:password:gid:member,member") is the user's private group when it is
  // named as the user and lists no one else.
  static boolean isPrivate(String[] group, String userName) {
    if (userName == null || !group[0].equals(userName)) {
      return false;
    }
    List<String> members = group.length > 3 && !group[3].isEmpty()
        ? Arrays.asList(group[3].split(","))
        : List.of();
    return members.stream().allMatch(userName::equals);
  }

  // The entry of the group `gid` in /etc/group, else as the system's group database has it
  // (a group from a directory service); null when there is none.
  private static String[] groupEntry(long gid) throws IOException {
    Path local = Path.of("/etc/group");
    if (Files.isReadable(local)) {
      for (String line : Files.readAllLines(local, StandardCharsets.UTF_8)) {
        String[] entry = line.split(":", -1);
        if (entry.length >= 3 && entry[2].equals(Long.toString(gid))) {
          return entry;
        }
      }
    }
    try {
      Process getent = new ProcessBuilder("getent", "group", Long.toString(gid))
                           .redirectError(ProcessBuilder.Redirect.DISCARD)
                           .start();
      String line = new String(getent.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
      if (getent.waitFor() != 0) {
        return null;
      }
      String[] entry = line.strip().split(":", -1);
      return entry.length >= 3 && entry[2].equals(Long.toString(gid)) ? entry : null;
    } catch (IOException e) {
      return null; // no group database to ask: no private group
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new IOException("interrupted while looking up group " + gid, e);
    }
  }

  /** Whether what the attributes describe is this user's. */
  boolean owns(PosixFileAttributes found) {
    return found.owner().equals(user);
  }

  /** Whether it belongs to this user or to the system (root). */
  boolean isTrusted(PosixFileAttributes found) {
    return owns(found) || found.owner().equals(root);
  }

  /** "others may write to it" when anyone but its owner and the user's private group may. */
  String othersMayWrite(PosixFileAttributes folder) {
    boolean othersMay = folder.permissions().contains(OTHERS_WRITE)
        || (folder.permissions().contains(GROUP_WRITE) && !folder.group().equals(privateGroup));
    return othersMay ? "others may write to it" : null;
  }
}
