package com.velmora.samples;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * A user account made for one test, with a private group of its own (named after it, its
 * primary group, no other member), removed when the test ends. Tests of folders the user may
 * pass through but not read run a child as this account: root, who runs the tests, reads every
 * folder.
 *
 * <p>Making accounts needs root and the system's account tools (useradd); when either is missing
 * {@link #made} is false and the test skips. Names carry the process id, so tests running at the
 * same time never share an account.
 */
final class ScratchAccount implements AutoCloseable {
  private final String name;
  private boolean created; // removed at the end, even when half made
  private int user = -1;
  private int group = -1;

  /** Makes the account "PREFIX&lt;process id&gt;". */
  ScratchAccount(String prefix) throws IOException, InterruptedException {
    name = prefix + ProcessHandle.current().pid();
    if (!OwnFolderTest.root() || name.length() > 32) {
      return;
    }
    if (run("useradd", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", name)
        == null) {
      return;
    }
    created = true;
    String uid = run("id", "-u", name);
    String gid = run("id", "-g", name);
    if (uid != null && gid != null) {
      user = Integer.parseInt(uid);
      group = Integer.parseInt(gid);
    }
  }

  boolean made() {
    return user >= 0;
  }

  int user() {
    return user;
  }

  int group() {
    return group;
  }

  /** {@code command} run as this account with only its own group, as a login would have it. */
  List<String> runAs(List<String> command) {
    List<String> as = new ArrayList<>(List.of("setpriv", "--reuid=" + user,
        "--regid=" + group, "--clear-groups"));
    as.addAll(command);
    return as;
  }

  // What the command said on standard output, trimmed; null when it failed.
  private static String run(String... command) throws IOException, InterruptedException {
    Process process = new ProcessBuilder(command)
                          .redirectError(ProcessBuilder.Redirect.DISCARD)
                          .start();
    String said = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    return process.waitFor() == 0 ? said.trim() : null;
  }

  @Override
  public void close() throws IOException, InterruptedException {
    if (!created) {
      return;
    }
    run("userdel", name);
    // userdel leaves the group when it lists another member.
    run("groupdel", name);
  }
}
