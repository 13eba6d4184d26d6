"""Cases of the console: the question answered at once, the lines on standard error that say what
went wrong, the output without a terminal, the folders a run takes away again, and a long
member's progress."""
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import time

from harness import Skip, check
from cases import (BANNER, PASSWORD, WRONG_PASSWORD, dialogue, extracting, interactive, mkzip, gen_bytes,
                   piped_dialogue, read, run_y, scanned, scanned_once, tree, write)
import zippatch


def pty_run(r, args, answer_at=None, key=b"y", timeout=20, stderr_to_pty=False):
    """Runs kavrek on a pseudo-terminal; types key the instant answer_at has appeared (no wait for
    the terminal's mode). Standard error goes to the terminal too with stderr_to_pty, else to a
    file. Returns (exit code, output, error output); a run past the timeout is killed (code None)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(r.tmp)
        if not stderr_to_pty:
            err = os.open(os.path.join(r.tmp, ".stderr"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.dup2(err, 2)
        cmd = r.program(r.binary) + list(args)
        os.execvp(cmd[0], cmd)
    out = b""
    typed = answer_at is None
    deadline = time.time() + timeout
    code = None
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            out += chunk
            if not typed and answer_at in out:
                os.write(fd, key)
                typed = True
    for _ in range(100):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            break
        if time.time() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            break
        time.sleep(0.05)
    os.close(fd)
    err = b""
    if not stderr_to_pty:
        err = read(os.path.join(r.tmp, ".stderr"))
    return code, out.decode("utf-8", "replace").replace("\r\n", "\n"), err.decode("utf-8", "replace")


@interactive
def an_answer_typed_the_moment_the_question_appears_is_taken(r):
    # As an expect script or a quick typist answers: the key goes out the instant "(Y)? " shows.
    # A key typed in the gap between the prompt and the terminal's one-key mode was lost before.
    mkzip(r, "q.zip", *sum((["--text", f"m{i:02}=x"] for i in range(20)), []))
    names = [f"m{i:02}" for i in range(20)]
    failures = []
    for attempt in range(100):
        shutil.rmtree(r.path("out"), ignore_errors=True)
        code, out, err = pty_run(r, ["q.zip", PASSWORD, "out"], answer_at=b"(Y)? ", timeout=15)
        if code != 0 or out != dialogue("q.zip", "out", 20, "Y") + extracting(*names) or err:
            failures.append((attempt, code, out[-200:], err))
    check(not failures, f"{len(failures)} of 100 runs lost the answer or hung; first: {failures[:1]}")


def diagnosis_of_every_reported_failure(r):
    # Each defined failure line is followed by one line on standard error that says what failed.
    os.mkdir(r.path("small"))
    write(r.path("blocker"), b"a file")
    mkzip(r, "x.zip", "--text", "a=alpha", "--text", "b=bravo")
    mkzip(r, "d.zip", "--text", "a=alpha", "--text", "b=bravo", "--damage", "flip-data:1")
    # the member's own password check: one byte of its verifier (after the 16-byte salt) changed
    data = bytearray(read(r.path("x.zip")))
    e = zippatch.entries(bytes(data))[1]
    name_len, extra_len = struct.unpack_from("<HH", data, e.offset + 26)
    data[e.offset + 30 + name_len + extra_len + 16] ^= 0x55
    write(r.path("v.zip"), bytes(data))
    write(r.path("big"), gen_bytes(r, "200000:random:5"))
    mkzip(r, "s.zip", "--store", "--split", "64K", "--add", "big=big", "--text", "last=3")
    os.rename(r.path("s.z02"), r.path("gone.z02"))
    wine = r.mode == "wine"
    rows = [
        # arguments, end of the standard output, the diagnosis (a prefix of it under Wine, whose
        # system texts differ)
        (["small", PASSWORD, "out"], "small not found!\n", 'kavrek: "small" is a folder, not an archive'),
        (["none.zip", PASSWORD, "out"], "none.zip not found!\n",
         'kavrek: cannot find "none.zip": ' + ("" if wine else "No such file or directory")),
        (["x.zip", PASSWORD, "blocker/sub"], "Could not create blocker/sub\n",
         'kavrek: cannot create the destination folder "blocker/sub": '),
        (["x.zip", "wrong", "out", "-y"], 'Error reading from "x.zip" ()\n', WRONG_PASSWORD.rstrip("\n")),
        (["d.zip", PASSWORD, "out", "-y"], 'Error reading from "d.zip" ()\n',
         'kavrek: member "b" failed its authentication: it is damaged or altered'),
        (["v.zip", PASSWORD, "out", "-y"], 'Error reading from "v.zip" ()\n',
         'kavrek: the password is wrong: member "b" does not pass its password check'),
        (["s.zip", PASSWORD, "out", "-y"], 'Error reading from "s.zip" ()\n',
         'kavrek: segment file "s.z02" is missing or unreadable'),
        (["s.z01", PASSWORD, "out", "-y"], None,
         'kavrek: "s.z01" is a segment of a split archive: give the ".zip" file ("s.zip")'),
    ]
    for args, tail, diagnosis in rows:
        shutil.rmtree(r.path("out"), ignore_errors=True)
        res = r.run(*args)
        what = " ".join(args)
        check(res.code == 2 and (tail is None or res.out.endswith(tail)), what, res)
        lines = res.err.splitlines()
        check(len(lines) == 1 and (lines[0].startswith(diagnosis) if wine or diagnosis.endswith(": ")
                                   else lines[0] == diagnosis), what, res)
    # The first segment file missing: the probe cannot open it (an exception, exit 1), and the
    # diagnosis names it.
    os.rename(r.path("s.z01"), r.path("gone.z01"))
    res = r.run("s.zip", PASSWORD, "out", "-y")
    lines = res.err.splitlines()
    check(res.code == 1 and len(lines) == 2 and
          lines[1].startswith('kavrek: segment file "s.z01" is missing or unreadable'), "first segment missing", res)
    # What a refused destination gets: the system's own words, the file named.
    os.mkdir(r.path("out"))
    write(r.path("out", "a"), b"")
    os.mkdir(r.path("out", "b"))  # a folder where the member's file goes
    res = run_y(r, "x.zip", "out")
    check(res.code == 2 and res.err.startswith('kavrek: cannot write "out' + os.sep + 'b": ' if not wine
                                               else 'kavrek: cannot write "out'), "folder in the member's place", res)


def read_only_destination_is_named(r):
    # A destination that cannot be written is named with the system's reason, not blamed on the
    # archive.
    if r.mode == "wine":
        raise Skip("Wine maps permissions its own way")
    mkzip(r, "x.zip", "--text", "a=alpha")
    dest = r.path("ro")
    os.mkdir(dest)
    if os.geteuid() == 0:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", dest],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            raise Skip("cannot mount a read-only file system here")
        reason = "Read-only file system"
    else:
        os.chmod(dest, 0o555)
        reason = "Permission denied"
    try:
        res = run_y(r, "x.zip", "ro")
        check(res.code == 2 and res.err == f'kavrek: cannot write "ro/a": {reason}\n', "read-only destination", res)
    finally:
        if os.path.ismount(dest):
            subprocess.run(["umount", dest])


def scan_count_without_a_terminal(r):
    # Output to a pipe gets the last count once, not one per entry; the error line after a scan
    # that failed starts on a line of its own.
    mkzip(r, "many.zip", *sum((["--text", f"d/m{i:03}=x"] for i in range(120)), []))
    res = run_y(r, "many.zip", "out")
    check(res.code == 0 and res.out.startswith(piped_dialogue("many.zip", "out", 120, "Y")) and
          res.out.count("Scanning archive") == 1, "120 members", res)
    res = r.run("many.zip", "wrong", "out2", "-y")
    check(res.code == 2 and res.out == BANNER + scanned_once(120) + '\nError reading from "many.zip" ()\n',
          "failed scan", res)


@interactive
def scan_count_on_a_terminal(r):
    # On a terminal every count is shown; a failed scan's error line starts on a line of its own.
    mkzip(r, "t.zip", "--text", "a=1", "--text", "b=2", "--text", "c=3")
    code, out, err = pty_run(r, ["t.zip", "wrong", "out", "-y"])
    check(code == 2 and out == BANNER + scanned(3) + '\nError reading from "t.zip" ()\n' and err == WRONG_PASSWORD,
          f"wrong password: {code} {out!r} {err!r}")


def folders_of_a_run_that_released_nothing_are_removed(r):
    # Declined, refused or failed before its first member: the folders the run made go again,
    # deepest first, and only those; a folder that holds anything stays.
    mkzip(r, "n.zip", "--text", "deep/er/a=1", "--text", "b=2")
    mkzip(r, "bad.zip", "--text", "deep/er/a=1", "--text", "b=2", "--damage", "flip-data:0")
    os.mkdir(r.path("there"))
    rows = [
        (["n.zip", PASSWORD, "new/dest"], 3, "new"),  # declined: no terminal
        (["n.zip", "wrong", "new/dest", "-y"], 2, "new"),  # the names do not decrypt
        (["bad.zip", PASSWORD, "new/dest", "-y"], 2, "new"),  # member folders made, member refused
        (["bad.zip", PASSWORD, "there/dest", "-y"], 2, "there/dest"),  # "there" was there
    ]
    for args, code, gone in rows:
        what = " ".join(args)
        res = r.run(*args)
        check(res.code == code and not os.path.exists(r.path(gone)), what, res)
        check(os.path.isdir(r.path("there")), what + ": a folder the run did not make")
    # a folder that holds something stays, with its parents
    os.makedirs(r.path("keep/dest/deep/er"))
    write(r.path("keep/dest/deep/note"), b"mine")
    res = r.run("bad.zip", PASSWORD, "keep/dest", "-y")
    check(res.code == 2 and tree(r.path("keep")) == {"dest": None, "dest/deep": None, "dest/deep/er": None,
                                                       "dest/deep/note": b"mine"}, "existing folders stay", res)
    # one member released: every folder stays
    mkzip(r, "c.zip", "--text", "ok/a=1", "--text", "x/b=2", "--damage", "flip-data:1")
    res = r.run("c.zip", PASSWORD, "made/dest", "-y")
    check(res.code == 2 and tree(r.path("made")) == {"dest": None, "dest/ok": None, "dest/ok/a": b"1",
                                                       "dest/x": None}, "after a released member", res)


@interactive
def long_member_shows_progress_on_a_terminal(r):
    # Percent and rate on standard error while a long member is written, erased when it ends;
    # nothing when standard error is not a terminal. The member is large enough to outlast the
    # half second before progress shows, even at the speed of a fast processor.
    write(r.path("data"), gen_bytes(r, "1200M:random:4"))
    mkzip(r, "l.zip", "--store", "--text", "first=1", "--add", "big=data", "--text", "last=3")
    os.remove(r.path("data"))
    code, out, err = pty_run(r, ["l.zip", PASSWORD, "out", "-y"], stderr_to_pty=True, timeout=120)
    check(code == 0, f"exit {code}: {out[-300:]!r}")
    check("%" in out and "iB/s" in out, f"no progress shown: {out[-300:]!r}")
    # what stays once the progress line is erased: the defined lines
    visible = out.split("Extracting: big\n", 1)[1]
    check(visible.rstrip(" \r").endswith("Extracting: last") or "Extracting: last\n" in visible, f"{visible[-200:]!r}")
    shown = visible.split("Extracting: last")[0]
    check(shown.startswith("\r") and shown.endswith("\r") and shown.strip(" \r").count("%") >= 1,
          f"progress not erased: {shown[-200:]!r}")
    shutil.rmtree(r.path("out"))
    code, out, err = pty_run(r, ["l.zip", PASSWORD, "out", "-y"], timeout=120)
    check(code == 0 and err == "" and "%" not in out, f"progress without a terminal: {err!r}")


ALL = [
    an_answer_typed_the_moment_the_question_appears_is_taken,
    diagnosis_of_every_reported_failure,
    read_only_destination_is_named,
    scan_count_without_a_terminal,
    scan_count_on_a_terminal,
    folders_of_a_run_that_released_nothing_are_removed,
    long_member_shows_progress_on_a_terminal,
]
