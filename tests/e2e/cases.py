"""The end-to-end cases. Each takes a Runner and raises on a failed check."""
import os
import shutil
import signal
import subprocess

from harness import Skip, check
import zipbytes
import zippatch

BANNER = "Unpack zip archive with encrypted filenames\n"
USAGE = (BANNER + "Calling: Kavrek <ziparchive> <password> <destdir>\n"
         "  <ziparchive> - zip archive with full path\n"
         "  <password>   - encryption password\n"
         "  <destdir>    - destination directory (should be empty)\n")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def usage_without_arguments(r):
    for args in ([], ["only-one"], ["a.zip", "pw"]):
        res = r.run(*args)
        check(res.code == 0 and res.out == USAGE and res.err == "", f"usage for {args}", res)


def missing_archive_is_named_as_typed(r):
    res = r.run("no such.zip", "pw", "out", "ignored-fourth")
    check(res.code == 2 and res.out == BANNER + "no such.zip not found!\n", "missing archive", res)
    check(not os.path.exists(r.path("out")), "no destination created")


def directory_is_not_an_archive(r):
    os.mkdir(r.path("dir.zip"))
    res = r.run("dir.zip", "pw", "out")
    check(res.code == 2 and res.out == BANNER + "dir.zip not found!\n", "directory as archive", res)


def archive_without_mark(r):
    write(r.path("plain.zip"), zipbytes.archive(flag=0x0001))
    write(r.path("random.zip"), os.urandom(17))
    for name in ("plain.zip", "random.zip"):
        res = r.run(name, "pw", "out")
        check(res.code == 2 and res.out == BANNER + f"{name} has no encrypted filenames!\n", name, res)


def destination_cannot_be_created(r):
    write(r.path("enc.zip"), zipbytes.archive(flag=0x0101))
    write(r.path("blocker"), b"x")
    dest = os.path.join("blocker", "sub")
    res = r.run("enc.zip", "pw", dest)
    check(res.code == 2 and res.out == BANNER + f"Could not create {dest}\n", "blocked destination", res)


def destination_without_parent_is_created_here(r):
    mkzip(r, "enc.zip", "--text", "a=1")
    res = run_y(r, "enc.zip", "out")
    check(res.code == 0 and res.err == "", "relative destination", res)
    check(read(r.path("out", "a")) == b"1", "out created in the current directory")


def empty_destination_is_an_exception(r):
    write(r.path("enc.zip"), zipbytes.archive(flag=0x0101))
    before = sorted(os.listdir(r.tmp))
    res = r.run("enc.zip", "pw", "")
    # the run-time's report, then what it means
    check(res.code == 1 and res.out == BANNER and res.err == "EInOutError: Unable to create directory\n"
          'kavrek: the destination folder argument is empty: give the folder to unpack into ("." for the current '
          "folder)\n", "empty destination", res)
    check(sorted(os.listdir(r.tmp)) == before, "nothing created", res)


def unreadable_archive_is_an_exception(r):
    if r.mode == "wine" or os.geteuid() == 0:
        raise Skip("root reads every file, and Wine maps permissions its own way")
    path = r.path("locked.zip")
    write(path, zipbytes.archive(flag=0x0101))
    os.chmod(path, 0)
    res = r.run("locked.zip", "pw", "out")
    check(res.code == 1 and "EFOpenError" in res.err, "unreadable archive", res)
    check('kavrek: cannot open "locked.zip": ' in res.err and "pipe" not in res.err, "a file without rights", res)


def split_archive_with_missing_first_segment(r):
    write(r.path("set.zip"), zipbytes.end_record(disk=2))
    res = r.run("set.zip", "pw", "out")
    check(res.code == 1 and "EFOpenError" in res.err and "set.z01" in res.err, "missing first segment", res)


# ---- the unpacking road: archives written by tools/mkzip -------------------------------------

PASSWORD = "pw"
F10 = b"\x1b[21~"
WRONG_PASSWORD = "kavrek: the password is wrong: the member names do not decrypt with it\n"
SEP = os.sep  # member names are shown with the system's delimiter; native runs only show them


def interactive(case):
    """A case that answers the prompt through a pseudo-terminal (not under Wine)."""
    case.interactive = True
    return case


def mkzip_binary(r):
    """tools/mkzip of the build that made kavrek, or, under Wine or an emulator, of a native build beside it."""
    env = os.environ.get("KAVREK_MKZIP")
    if env:
        return env
    build = os.path.dirname(os.path.dirname(r.binary))
    candidates = []
    if r.mode == "native" and not r.emulator:
        candidates.append(os.path.join(build, "tools", "mkzip", "mkzip"))
    else:
        parent, name = os.path.split(build)
        candidates.append(os.path.join(parent, "native", "tools", "mkzip", "mkzip"))
        for wide in ("win64", "w64"):
            if wide in name:
                candidates.append(os.path.join(parent, name.replace(wide, "native"), "tools", "mkzip", "mkzip"))
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    raise Skip("no native mkzip found (set KAVREK_MKZIP)")


def mkzip(r, out, *args, password=PASSWORD, names=True):
    cmd = [mkzip_binary(r), out]
    if password:
        cmd += ["--password", password]
    if names:
        cmd.append("--encrypt-names")
    p = subprocess.run(cmd + list(args), cwd=r.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(p.returncode == 0, f"mkzip {args}: {p.stderr.decode()}")
    return p.stdout.decode()


def gen_bytes(r, spec):
    p = subprocess.run([mkzip_binary(r), "--print-gen", spec], stdout=subprocess.PIPE, check=True)
    return p.stdout


def scanned(n):
    return "".join(f"\rScanning archive: {i} files found" for i in range(1, n + 1))


def dialogue(archive, dest, n, echo):
    """What a run on a terminal shows up to and including the answered prompt."""
    return BANNER + scanned(n) + "\n" + f"Unpack {archive} to {dest} (Y)? {echo}\n"


def scanned_once(n):
    """The scan count when standard output is not a terminal: the last count, once."""
    return f"\rScanning archive: {n} files found" if n else ""


def piped_dialogue(archive, dest, n, echo):
    """What a run whose standard output is not a terminal shows up to the answered prompt."""
    return BANNER + scanned_once(n) + "\n" + f"Unpack {archive} to {dest} (Y)? {echo}\n"


NO_TERMINAL = "kavrek: no terminal to answer the question (standard input is not one); -y answers yes\n"


def extracting(*names, sep=SEP):
    return "".join(f"Extracting: {n.replace('/', sep)}\n" for n in names)


def shown_by(r, *names):
    """The "Extracting:" lines of a run in r's mode (the Windows build shows "\\")."""
    return extracting(*names, sep="\\" if r.mode == "wine" else SEP)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root, skip=()):
    """Every file and folder below root with its content (files) or None (folders)."""
    found = {}
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        if rel in skip:
            dirs[:] = []
            continue
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel, d)) not in skip]
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            path = os.path.join(base, f)
            key = os.path.normpath(os.path.join(rel, f))
            if key not in skip:
                found[key] = os.readlink(path) if os.path.islink(path) else read(path)
    return found


def prompt_without_a_terminal(r):
    # Standard input is no terminal: no key (nothing echoed), a hint on standard error, nothing
    # extracted, and the destination the run made is taken away again.
    mkzip(r, "three.zip", "--text", "a=1", "--text", "sub/b=2", "--text", "c=3")
    res = r.run("three.zip", PASSWORD, "out")
    check(res.code == 3 and res.err == NO_TERMINAL, "exit: not confirmed", res)
    check(res.out == piped_dialogue("three.zip", "out", 3, ""), "dialogue", res)
    check(not os.path.exists(r.path("out")), "nothing extracted, the destination removed", res)


def wrong_password_at_the_directory_read(r):
    # The error ends the scan line as it stands; no question is asked.
    mkzip(r, "x.zip", "--text", "a=1", "--text", "b=2")
    res = r.run("x.zip", "not the password", "out")
    check(res.code == 2 and res.err == WRONG_PASSWORD, "exit", res)
    check(res.out == BANNER + scanned_once(2) + '\nError reading from "x.zip" ()\n', "output", res)
    check(not os.path.exists(r.path("out")), "nothing extracted", res)


@interactive
def answers_through_the_terminal(r):
    mkzip(r, "a.zip", "--text", "a.txt=alpha", "--text", "b.txt=bravo")
    cases = [
        (b"Y", b"", "Y", True),
        (b"y", b"", "Y", True),  # the key's code: the letter upper-cased
        (F10, b"", "y", True),  # F10 has the code of 'y' (0x79), which is accepted
        (b"N", b"", "N", False),
        (b"N", b"y", "N", False),  # a key typed before the prompt is not the answer
        (b"y", b"n", "Y", True),
    ]
    for keys, early, echo, extracts in cases:
        shutil.rmtree(r.path("out"), ignore_errors=True)
        res = r.run_pty("a.zip", PASSWORD, "out", keys=keys, before_prompt=early)
        what = f"keys {keys!r} after {early!r}"
        check(res.code == (0 if extracts else 3) and res.err == "", what, res)
        # the terminal itself echoes what is typed before the program reads its key
        expected = early.decode() + dialogue("a.zip", "out", 2, echo) + (extracting("a.txt", "b.txt") if extracts else "")
        check(res.out == expected, what, res)
        on_disk = tree(r.path("out"))
        check(on_disk == ({"a.txt": b"alpha", "b.txt": b"bravo"} if extracts else {}), what + " on disk", res)


@interactive
def every_key_mode_version_and_method(r):
    data = gen_bytes(r, "70000:text:7")
    with open(r.path("data"), "wb") as f:
        f.write(data)
    for key_mode in ("1", "2", "3"):
        for ae in ("1", "2"):
            for method in ("--store", "--deflate"):
                what = f"key mode {key_mode} AE-{ae} {method}"
                shutil.rmtree(r.path("out"), ignore_errors=True)
                mkzip(r, "k.zip", "--key-mode", key_mode, "--ae", ae, method, "--add", "d/data.bin=data",
                      "--text", "t.txt=tango")
                res = r.run_pty("k.zip", PASSWORD, "out", keys=b"y")
                check(res.code == 0 and res.out == dialogue("k.zip", "out", 2, "Y") + extracting("d/data.bin", "t.txt"),
                      what, res)
                check(tree(r.path("out")) == {"d": None, "d/data.bin": data, "t.txt": b"tango"}, what + " on disk")


@interactive
def nested_folders_under_a_destination_with_a_trailing_delimiter(r):
    mkzip(r, "n.zip", "--deflate", "--text", "top.txt=0", "--text", "one/two/three/deep.txt=3",
          "--text", "one/mid.txt=1")
    res = r.run_pty("n.zip", PASSWORD, "out/", keys=b"y")
    check(res.code == 0, "exit", res)
    check(res.out == dialogue("n.zip", "out/", 3, "Y") + extracting("top.txt", "one/two/three/deep.txt", "one/mid.txt"),
          "output", res)
    check(tree(r.path("out")) == {"top.txt": b"0", "one": None, "one/two": None, "one/two/three": None,
                                  "one/two/three/deep.txt": b"3", "one/mid.txt": b"1"}, "on disk")


@interactive
def climbing_names_are_skipped_silently(r):
    os.mkdir(r.path("above"))
    mkzip(r, "c.zip", "--text", "../above/evil=x", "--text", "ok.txt=fine", "--text", "a/../../evil2=y")
    res = r.run_pty("c.zip", PASSWORD, "dest/out", keys=b"y")
    check(res.code == 0 and res.out == dialogue("c.zip", "dest/out", 3, "Y") + extracting("ok.txt"), "output", res)
    check(tree(r.path("dest")) == {"out": None, "out/ok.txt": b"fine"}, "on disk")
    check(os.listdir(r.path("above")) == [], "nothing above")


@interactive
def split_set(r):
    data = gen_bytes(r, "300000:random:3")
    with open(r.path("data"), "wb") as f:
        f.write(data)
    layout = mkzip(r, "s.zip", "--store", "--split", "64K", "--text", "first=1", "--add", "big=data",
                   "--text", "last=3", "--layout")
    check(layout.count("file ") >= 5, "a set of several files: " + layout)
    res = r.run_pty("s.zip", PASSWORD, "out", keys=b"y")
    check(res.code == 0 and res.out == dialogue("s.zip", "out", 3, "Y") + extracting("first", "big", "last"),
          "output", res)
    check(tree(r.path("out")) == {"first": b"1", "big": data, "last": b"3"}, "on disk")


@interactive
def damaged_member_stops_the_run(r):
    mkzip(r, "x.zip", "--text", "a=alpha", "--text", "b=bravo", "--text", "c=charlie", "--damage", "flip-data:1")
    res = r.run_pty("x.zip", PASSWORD, "out", keys=b"y")
    check(res.code == 2 and res.err == 'kavrek: member "b" failed its authentication: it is damaged or altered\n',
          "exit", res)
    # authentication fails: no system message, so the parentheses stay empty
    check(res.out == dialogue("x.zip", "out", 3, "Y") + extracting("a", "b") + 'Error reading from "x.zip" ()\n',
          "output", res)
    # the damaged member leaves nothing under its name
    check(tree(r.path("out")) == {"a": b"alpha"}, "earlier members stay, later ones are not extracted")


@interactive
def members_without_encrypted_data_are_skipped(r):
    # Without an AES field in the first local header the run takes the password's default key
    # mode (AES-128) for the names, so the names are written with it.
    mkzip(r, "p.zip", "--plain-data", "--key-mode", "1", "--text", "a=1", "--text", "d/b=2")
    res = r.run_pty("p.zip", PASSWORD, "out", keys=b"y")
    check(res.code == 0 and res.out == dialogue("p.zip", "out", 2, "Y"), "output", res)
    check(tree(r.path("out")) == {}, "nothing written")


@interactive
def ctrl_c_at_the_prompt_restores_the_terminal(r):
    mkzip(r, "a.zip", "--text", "a=1")
    script = ('stty -g > before; trap : INT; "$@"; echo $? > status; stty -g > after; '
              'stty -a > after-all')
    res = r.run_pty(keys=b"\x03", prompt=b"(Y)? ", cmd=["sh", "-c", script, "sh", *r.command(["a.zip", PASSWORD, "out"])])
    status = read(r.path("status")).strip()
    check(status == b"130", "ended by SIGINT", res)
    check(read(r.path("before")) == read(r.path("after")), "terminal settings restored", res)
    settings = read(r.path("after-all")).decode().split()
    check("icanon" in settings and "echo" in settings, "canonical mode with echo", res)
    check(os.listdir(r.path("out")) == [], "nothing extracted")


# Names that try to leave the destination or confuse the file system. Each row: the stored name,
# the name the run shows, and what must happen: "skip" (no output, nothing written), ("file", path
# below the destination) or ("error", end of the error line: the system message's code). After each
# hostile member comes a harmless one, which a skip or an extraction lets through and an error stops.
LONG = "L" * 300
DEEP = "/".join(["d"] * 100) + "/f"
DEEPER = "/".join(["D" * 50] * 100) + "/f"  # beyond the longest path the system takes
INVALID_NAME = "(0x0000007B))"
TOO_LONG = "(0x000000CE))"
HOSTILE = [
    ("..", None, "skip"),
    ("../x", None, "skip"),
    ("a/../../x", None, "skip"),
    ("a\\..\\..\\x", None, "skip"),
    ("a/..\\../x", None, "skip"),
    ("../out", None, "skip"),  # the destination itself
    ("a/..", None, "skip"),
    (".", None, "skip"),
    ("./", None, "skip"),
    ("", None, "skip"),
    ("/", None, "skip"),
    ("\\\\", None, "skip"),
    ("dir\0/../../z", None, "skip"),
    ("../out/back-in", "../out/back-in", ("file", "back-in")),  # leaves and comes back: inside
    ("/etc/kavrek-e2e", "/etc/kavrek-e2e", ("file", "etc/kavrek-e2e")),
    ("C:\\x", "x", ("file", "x")),
    ("C:/x", "x", ("file", "x")),
    ("C:x", "C:x", ("file", "C:x")),
    ("C:..\\z", "C:../z", ("file", "C:../z")),
    ("\\\\srv\\share\\x", "x", ("file", "x")),
    ("//srv/share/x", "x", ("file", "x")),
    ("\\\\?\\C:\\x", "x", ("file", "x")),
    ("//?/C:/x", "x", ("file", "x")),
    ("\\\\?\\UNC\\srv\\share\\x", "srv/share/x", ("file", "srv/share/x")),
    ("\\\\.\\C:\\x", "x", ("file", "x")),
    ("a\0b", "a?b", ("error", INVALID_NAME)),  # never cut at the NUL into "a"
    ("a\0", "a?", ("error", INVALID_NAME)),
    ("\0", "?", ("error", INVALID_NAME)),
    ("dir\0/x", "dir?/x", ("error", INVALID_NAME)),
    ("c\x01d\x1fe", "c?d?e", ("file", "c\x01d\x1fe")),  # controls are shown as "?"
    ("e\x1b[2K\x1b]0;t\x07f", "e?[2K?]0;t?f", ("file", "e\x1b[2K\x1b]0;t\x07f")),
    ("g\u202eh\u2066i", "g?h?i", ("file", "g\u202eh\u2066i")),
    (LONG, LONG, ("error", TOO_LONG)),
    (DEEP, DEEP, ("file", DEEP)),
    (DEEPER, DEEPER, ("error", TOO_LONG)),
]


def escaped_name(name):
    """A name as mkzip --escaped-names takes it: backslashes doubled, '=', NUL and controls as \\xHH."""
    return "".join("\\\\" if c == "\\" else f"\\x{ord(c):02x}" if c == "=" or ord(c) < 0x20 else c for c in name)


@interactive
def hostile_names_stay_inside_the_destination(r):
    # A sentinel tree around the destination: beside it, above it and at the names' targets.
    for d in ("box/out", "box/neighbour", "x-dir"):
        os.makedirs(r.path(d))
    for f in ("x", "y", "z", "box/x", "box/z", "box/neighbour/x", "x-dir/x"):
        write(r.path(f), b"sentinel " + f.encode())
    outside_skip = {"box/out", "h.zip", ".stderr"}
    outside = tree(r.tmp, skip=outside_skip)
    check(not os.path.exists("/etc/kavrek-e2e"), "clean start")
    for stored, shown, outcome in HOSTILE:
        what = f"stored name {stored[:60]!r}"
        shutil.rmtree(r.path("box/out"))
        os.mkdir(r.path("box/out"))
        mkzip(r, "h.zip", "--escaped-names", "--utf8", "--text", escaped_name(stored) + "=hostile", "--text",
              "after=1")
        res = r.run_pty("h.zip", PASSWORD, "box/out", keys=b"y")
        check(res.code == (2 if outcome[0] == "error" else 0) and
              (res.err.startswith("kavrek: cannot write ") if outcome[0] == "error" else res.err == ""), what, res)
        head = dialogue("h.zip", "box/out", 2, "Y")
        check(res.out.startswith(head), what, res)
        shown_lines = res.out[len(head):]
        inside = {k: v for k, v in tree(r.path("box/out")).items() if v is not None}
        if outcome == "skip":
            check(shown_lines == extracting("after"), what, res)
            check(inside == {"after": b"1"}, what + " on disk")
        elif outcome[0] == "file":
            check(shown_lines == extracting(shown, "after"), what, res)
            check(inside == {outcome[1]: b"hostile", "after": b"1"}, what + f" on disk: {list(inside)}")
        else:
            line = shown_lines.split("\n")[1] if shown_lines.count("\n") == 2 else ""
            check(shown_lines.startswith(extracting(shown)) and line.startswith('Error reading from "h.zip" (')
                  and line.endswith(outcome[1]), what, res)
            check(inside == {}, what + " on disk")
        check(tree(r.tmp, skip=outside_skip) == outside, what + ": something outside the destination changed")
        check(not os.path.exists("/etc/kavrek-e2e"), what + " reached /etc")


DISK_FULL = 'Error reading from "f.zip" (No space left on the device (0x00000070))\n'


def mount_small(path):
    """A 64 KiB memory file system at path; False where mounting is not allowed."""
    os.makedirs(path, exist_ok=True)
    if os.geteuid() != 0 or not shutil.which("mount"):
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def unmount(path):
    subprocess.run(["umount", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@interactive
def full_disk_during_extraction(r):
    # The destination's file system fills up (a small memory file system): the error line, exit
    # code 2, the earlier member on disk, the file the failed member would have replaced left as it
    # was, no later member, and no staging or temporary file left behind. A full temporary folder
    # does not matter: members are decrypted straight into their staging files.
    os.mkdir(r.path("tmpdir"))
    rows = [("small file system", "300000"), ("small file system", "2M"),
            ("temporary folder on a small file system", "2M")]
    old = b"the file a failed member must not destroy"
    for how, size in rows:
        what = f"{how}, member of {size}"
        mkzip(r, "f.zip", "--store", "--text", "a=alpha", "--gen", f"big:{size}:random", "--text", "c=3")
        for d in ("small", "out"):
            shutil.rmtree(r.path(d), ignore_errors=True)
        dest, small = "out", r.path("small")
        if not mount_small(small):
            raise Skip("cannot mount a small memory file system here")
        full_dest = how == "small file system"
        if full_dest:
            dest = "small/out"
        os.makedirs(r.path(dest))
        write(r.path(dest, "big"), old)
        os.chmod(r.path(dest, "big"), 0o444)
        try:
            res = r.run_pty("f.zip", PASSWORD, dest, keys=b"y",
                            env={"TMPDIR": small if not full_dest else r.path("tmpdir")})
            head = dialogue("f.zip", dest, 3, "Y")
            if full_dest:
                check(res.code == 2 and res.err == f'kavrek: cannot write "{dest}/big": No space left on device\n',
                      what, res)
                check(res.out == head + extracting("a", "big") + DISK_FULL, what, res)
                files = sorted(os.listdir(r.path(dest)))
                check(files == ["a", "big"] and read(r.path(dest, "a")) == b"alpha", what + f": {files}")
                check(read(r.path(dest, "big")) == old, what + ": old file lost")
                check(os.stat(r.path(dest, "big")).st_mode & 0o777 == 0o444, what + ": old file's mode changed")
            else:
                check(res.code == 0 and res.out == head + extracting("a", "big", "c"), what, res)
                check(len(read(r.path(dest, "big"))) == 2 << 20, what + ": member replaced the old file")
            in_small = os.listdir(small) if os.path.isdir(small) else []
            check(os.listdir(r.path("tmpdir")) == [] and in_small == (["out"] if full_dest else []),
                  what + f": temporary file left: {in_small}")
        finally:
            if os.path.ismount(small):
                unmount(small)


@interactive
def file_in_the_way_of_a_folder(r):
    mkzip(r, "y.zip", "--text", "first=1", "--text", "sub/a.txt=2", "--text", "z=3")
    os.mkdir(r.path("out"))
    write(r.path("out", "sub"), b"a file, not a folder")
    res = r.run_pty("y.zip", PASSWORD, "out", keys=b"y")
    check(res.code == 2 and res.err == 'kavrek: cannot write "out/sub/a.txt": Not a directory\n', "exit", res)
    check(res.out == dialogue("y.zip", "out", 3, "Y") + extracting("first", "sub/a.txt") +
          'Error reading from "y.zip" (The system cannot find the path specified (0x00000003))\n', "output", res)
    check(tree(r.path("out")) == {"first": b"1", "sub": b"a file, not a folder"}, "on disk")


# ---- trust: what a hostile archive or destination must not achieve ------------------------------

def unattended(r, archive, dest, n):
    """The dialogue of a run with -y and its output to a pipe: the question answered with Y."""
    return piped_dialogue(archive, dest, n, "Y")


def run_y(r, archive, dest, **kw):
    return r.run(archive, PASSWORD, dest, "-y", **kw)


def unattended_run_with_y(r):
    # "-y" answers the question without a console (standard input is /dev/null here, also under
    # Wine); another option does not answer it.
    mkzip(r, "u.zip", "--text", "a.txt=alpha", "--text", "d/b.txt=bravo")
    res = run_y(r, "u.zip", "out")
    check(res.code == 0 and res.err == "", "exit", res)
    check(res.out == unattended(r, "u.zip", "out", 2) + shown_by(r, "a.txt", "d/b.txt"), "output", res)
    check(tree(r.path("out")) == {"a.txt": b"alpha", "d": None, "d/b.txt": b"bravo"}, "on disk")
    shutil.rmtree(r.path("out"))
    res = r.run("u.zip", PASSWORD, "out", "-n")
    check(res.code == 3 and res.out == piped_dialogue("u.zip", "out", 2, ""), "another option does not answer", res)


def members_must_authenticate(r):
    # A directory entry that says "encrypted" is held to its local header: plain data behind it,
    # stored or deflated, are refused like data that fail their authentication, and so is a local
    # header whose compressed size differs from the entry's. Nothing is written, and a file of
    # that name stays as it was.
    rows = []
    for method in ("--store", "--deflate"):
        mkzip(r, "p.zip", "--plain-data", "--key-mode", "1", method, "--text", "a=EVIL", "--text", "b=more")
        data = read(r.path("p.zip"))
        rows.append((f"plain {method} data behind an encrypted entry", zippatch.set_central(data, 0, flag=zippatch.entries(data)[0].flag | 1)))
    mkzip(r, "e.zip", "--deflate", "--text", "a=genuine", "--text", "b=more")
    data = read(r.path("e.zip"))
    e = zippatch.entries(data)[0]
    rows.append(("local compressed size smaller", zippatch.set_local(data, 0, csize=e.csize - 1)))
    rows.append(("local compressed size larger", zippatch.set_local(data, 0, csize=e.csize + 16)))
    for what, archive in rows:
        write(r.path("x.zip"), archive)
        shutil.rmtree(r.path("out"), ignore_errors=True)
        os.mkdir(r.path("out"))
        write(r.path("out", "a"), b"precious")
        res = run_y(r, "x.zip", "out")
        check(res.code == 2 and res.out == unattended(r, "x.zip", "out", 2) + extracting("a") +
              'Error reading from "x.zip" ()\n', what, res)
        check(tree(r.path("out")) == {"a": b"precious"}, what + ": on disk")


def failed_members_destroy_nothing(r):
    # A member that fails its authentication leaves an existing file of its name exactly as it was,
    # its read-only state included; nothing of the failed member is left in the destination.
    mkzip(r, "x.zip", "--text", "a=alpha", "--text", "b=bravo", "--damage", "flip-data:1")
    os.mkdir(r.path("out"))
    write(r.path("out", "b"), b"precious")
    os.chmod(r.path("out", "b"), 0o444)
    before = os.stat(r.path("out", "b"))
    res = run_y(r, "x.zip", "out")
    check(res.code == 2 and res.out.endswith(extracting("a", "b") + 'Error reading from "x.zip" ()\n'), "run", res)
    check(sorted(os.listdir(r.path("out"))) == ["a", "b"], "no staging file left: " + str(os.listdir(r.path("out"))))
    after = os.stat(r.path("out", "b"))
    check(read(r.path("out", "b")) == b"precious" and after.st_mode == before.st_mode and
          after.st_mtime_ns == before.st_mtime_ns and after.st_ino == before.st_ino, "old file changed")
    # a member that does extract replaces a read-only file of its name
    mkzip(r, "y.zip", "--text", "b=new")
    res = run_y(r, "y.zip", "out")
    check(res.code == 0 and read(r.path("out", "b")) == b"new", "read-only file replaced", res)


def the_archive_is_never_a_destination(r):
    # Members named like the archive or one of its segment files, extracted beside them, are
    # refused with a sharing violation; the archive stays whole and the run reports it.
    mkzip(r, "h.zip", "--text", "first=1", "--text", "h.zip=overwrite the archive", "--text", "last=3")
    before = read(r.path("h.zip"))
    res = run_y(r, "h.zip", ".")
    # (the system's text for 32; Wine has its own)
    check(res.code == 2 and res.out.startswith(unattended(r, "h.zip", ".", 3) + extracting("first", "h.zip") +
          'Error reading from "h.zip" (') and res.out.endswith("(0x00000020))\n"), "main file", res)
    check(read(r.path("h.zip")) == before and read(r.path("first")) == b"1", "archive intact")
    data = gen_bytes(r, "200000:random:5")
    write(r.path("data"), data)
    mkzip(r, "s.zip", "--store", "--split", "64K", "--add", "big=data", "--text", "s.z01=overwrite a segment",
          "--text", "after=x")
    seg = read(r.path("s.z01"))
    res = run_y(r, "s.zip", ".")
    check(res.code == 2 and "(0x00000020))" in res.out and read(r.path("s.z01")) == seg, "segment file", res)
    check(read(r.path("big")) == data and not os.path.exists(r.path("after")), "stopped at the segment's name")


def links_in_the_destination_are_not_followed(r):
    # Under Wine a Unix symbolic link looks like the file or folder it points to: a link to a
    # folder is still refused (its final path is its target's), a link to a file is left to native.
    os.makedirs(r.path("elsewhere"))
    write(r.path("target.txt"), b"outside")
    rows = [
        # stored name, the links placed in out/ first, expected tail of the output, files in out/
        ("link/x", {"link": "../elsewhere"}, shown_by(r, "link/x") + 'Error reading from "l.zip" (' +
         ("The filename cannot be resolved" if r.mode == "wine" else
          "The name of the file cannot be resolved by the system") + " (0x00000781))\n", {"link"}),
        ("link/deeper/x", {"link": "../elsewhere"}, None, {"link"}),
        ("dir/x", {"dir": "../elsewhere"}, None, {"dir"}),
        ("link/../up", {"link": "../elsewhere"}, shown_by(r, "link/../up", "after"),
         {"link", "up", "after"}),
        ("lnk", {"lnk": "../target.txt"}, extracting("lnk", "after"), {"lnk", "after"}),
        ("dangling", {"dangling": "../nowhere"}, extracting("dangling", "after"), {"dangling", "after"}),
    ]
    if r.mode == "wine":
        rows = [row for row in rows if row[0] not in ("lnk", "dangling")]
    for stored, links, tail, names in rows:
        what = f"member {stored!r} with {links}"
        shutil.rmtree(r.path("out"), ignore_errors=True)
        os.mkdir(r.path("out"))
        for name, target in links.items():
            os.symlink(target, r.path("out", name))
        mkzip(r, "l.zip", "--text", f"{stored}=member data", "--text", "after=x")
        res = run_y(r, "l.zip", "out")
        if tail is None:
            check(res.code == 2 and "(0x00000781))" in res.out, what, res)
        else:
            check(res.out.endswith(tail) and res.code == (2 if "Error" in tail else 0), what, res)
        check(set(os.listdir(r.path("out"))) == names, what + f": {os.listdir(r.path('out'))}")
        check(os.listdir(r.path("elsewhere")) == [] and read(r.path("target.txt")) == b"outside", what + ": outside")
        check(not os.path.exists(r.path("nowhere")), what + ": created through a dangling link")
        if stored in ("lnk", "dangling"):
            check(not os.path.islink(r.path("out", stored)) and read(r.path("out", stored)) == b"member data",
                  what + ": the link is replaced by the member")


@interactive
def names_too_long_or_too_deep_cost_little(r):
    # A name of 65,000 bytes in 32,500 levels is refused before any folder is made, quickly and
    # in little memory; the time and peak memory are printed.
    deep = "a/" * 32499 + "f"
    mkzip(r, "d.zip", "--text", f"{deep}=x")
    res = r.run_pty("d.zip", PASSWORD, "out", "-y", prompt=b"\0never")
    print(f"     65,000-byte name: {res.seconds:.2f} s, peak {res.maxrss_kib / 1024:.1f} MiB")
    check(res.code == 2 and res.out.endswith(TOO_LONG + "\n"), "refused as too long", res)
    check(not os.path.exists(r.path("out")), "no folder left")
    check(res.maxrss_kib < 64 * 1024, f"peak memory {res.maxrss_kib} KiB")


@interactive
def lying_sizes_and_overlaps_do_not_multiply_work(r):
    # A declared size smaller than the data: refused once the output passes it.
    mkzip(r, "z.zip", "--deflate", "--gen", "zeros:4M:zeros", "--text", "after=x")
    data = read(r.path("z.zip"))
    data = zippatch.set_local(zippatch.set_central(data, 0, usize=1000), 0, usize=1000)
    write(r.path("bomb.zip"), data)
    res = r.run_pty("bomb.zip", PASSWORD, "out", "-y", prompt=b"\0never")
    check(res.code == 2 and res.out.endswith(extracting("zeros") + 'Error reading from "bomb.zip" ()\n'),
          "declared size", res)
    check(not os.path.exists(r.path("out")), "nothing written")
    # Many directory entries pointing at one member's data: the data are written once.
    mkzip(r, "o.zip", "--deflate", "--gen", "m:1M:zeros")
    write(r.path("overlap.zip"), zippatch.repeat_entry(read(r.path("o.zip")), 0, 99))
    res = r.run_pty("overlap.zip", PASSWORD, "out", "-y", prompt=b"\0never")
    check(res.code == 2 and res.out.endswith(extracting("m", "m") + 'Error reading from "overlap.zip" ()\n'),
          "overlapping entries", res)
    check(os.listdir(r.path("out")) == ["m"] and len(read(r.path("out", "m"))) == 1 << 20, "written once")
    # A member spanning segment files that claims a tiny size (directory and local header alike) is
    # gathered by what it really holds: through "zip.tmp", not in memory; then it is refused.
    # (the data are not held here: the peak memory measured includes this process's until exec)
    with open(r.path("data"), "wb") as f:
        subprocess.run([mkzip_binary(r), "--print-gen", "80M:random:9"], stdout=f, check=True)
    for split in ("30M", "31M", "33M"):
        mkzip(r, "g.zip", "--store", "--split", split, "--add", "big=data")
        data = read(r.path("g.zip"))
        try:
            data = zippatch.set_central(data, 0, usize=1000)
            break
        except AssertionError:
            continue  # the directory did not land whole in the main file
    else:
        raise AssertionError("no split size put the directory in the main file")
    write(r.path("g.zip"), data)
    # the local header is in the first segment file (changed in place: its bytes are not held here)
    e = zippatch.entries(data)[0]
    del data
    with open(r.path("g.z01"), "r+b") as f:
        f.seek(e.offset)
        check(e.disk == 0 and f.read(4) == b"PK\x03\x04", "local header in g.z01")
        f.seek(e.offset + 22)
        f.write((1000).to_bytes(4, "little"))
    os.mkdir(r.path("tmpdir"))
    shutil.rmtree(r.path("out"))
    res = r.run_pty("g.zip", PASSWORD, "out", "-y", prompt=b"\0never", env={"TMPDIR": r.path("tmpdir")})
    print(f"     80 MiB spanning member that claims 1000 bytes: peak {res.maxrss_kib / 1024:.1f} MiB")
    check(res.code == 2 and res.out.endswith(extracting("big") + 'Error reading from "g.zip" ()\n'), "refused", res)
    check(not os.path.exists(r.path("out")), "nothing written (the folder this run made is taken away)")
    check(res.maxrss_kib < 64 * 1024, f"peak memory {res.maxrss_kib} KiB")
    check(os.listdir(r.path("tmpdir")) == [], "temporary files left")


@interactive
def interrupted_during_a_long_member(r):
    # Ctrl-C (and a termination request) while a long member is written: exit 130 (143), the
    # terminal restored, the earlier member kept, nothing half-written in the destination and no
    # temporary file left.
    data = gen_bytes(r, "300M:random:4")
    write(r.path("data"), data)
    mkzip(r, "i.zip", "--store", "--text", "first=1", "--add", "big=data", "--text", "last=3")
    os.remove(r.path("data"))
    os.mkdir(r.path("tmpdir"))
    script = 'stty -g > before; trap : INT; "$@"; echo $? > status; stty -g > after'
    env = {"TMPDIR": r.path("tmpdir")}
    res = r.run_pty(keys=b"y", cmd=["sh", "-c", script, "sh", *r.command(["i.zip", PASSWORD, "out"])], env=env,
                    interrupt_after=b"Extracting: big")
    check(read(r.path("status")).strip() == b"130", "Ctrl-C: exit status", res)
    check(read(r.path("before")) == read(r.path("after")), "Ctrl-C: terminal restored", res)
    check(os.listdir(r.path("out")) == ["first"], f"Ctrl-C: in the destination: {os.listdir(r.path('out'))}", res)
    check(os.listdir(r.path("tmpdir")) == [], f"Ctrl-C: temporary files left: {os.listdir(r.path('tmpdir'))}")
    shutil.rmtree(r.path("out"))
    res = r.run_pty("i.zip", PASSWORD, "out", "-y", prompt=b"\0never", env=env, interrupt_after=b"Extracting: big",
                    interrupt=signal.SIGTERM)
    check(res.code == 143, "SIGTERM: exit status", res)
    check(os.listdir(r.path("out")) == ["first"], f"SIGTERM: in the destination: {os.listdir(r.path('out'))}", res)
    check(os.listdir(r.path("tmpdir")) == [], f"SIGTERM: temporary files left: {os.listdir(r.path('tmpdir'))}")


def output_closed_during_a_long_member(r):
    # The program reading the output ends (kavrek ... | head -1) while a long member is written: the
    # run stops at its next line, as for Ctrl-C, with nothing half-written left; exit 141.
    if r.mode == "wine":
        raise Skip("no SIGPIPE on Windows: a write to a closed pipe only fails")
    data = gen_bytes(r, "300M:random:5")
    write(r.path("data"), data)
    mkzip(r, "p.zip", "--store", "--text", "first=1", "--add", "big=data", "--text", "last=3")
    os.remove(r.path("data"))
    p = subprocess.Popen(r.command(["p.zip", PASSWORD, "out", "-y"]), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=r.tmp)
    seen = b""
    while b"Extracting: big" not in seen:
        line = p.stdout.readline()
        check(line != b"", f"output ended early: {seen!r}")
        seen += line
    p.stdout.close()
    err = p.stderr.read()
    code = p.wait(timeout=120)
    check(code == 141, f"exit status {code}, stderr {err!r}")
    check(sorted(os.listdir(r.path("out"))) == ["big", "first"], f"in the destination: {os.listdir(r.path('out'))}")


def paths_typed_with_slashes(r):
    # "/" separates typed paths on Windows too: a destination with several new levels is created,
    # and the segment files of an archive in a folder with a dot in its name are found beside it.
    mkzip(r, "a.zip", "--text", "a=1")
    res = run_y(r, "a.zip", "./deep/er/out")
    check(res.code == 0 and res.out.endswith(extracting("a")), "destination ./deep/er/out", res)
    check(read(r.path("deep", "er", "out", "a")) == b"1", "extracted below it")
    os.mkdir(r.path("v1.2"))
    data = gen_bytes(r, "150000:random:2")
    write(r.path("data"), data)
    mkzip(r, "v1.2/backup", "--store", "--split", "64K", "--add", "big=data", "--text", "small=2")
    check(os.path.exists(r.path("v1.2", "backup.z01")), "a split set")
    res = run_y(r, "v1.2/backup", "out")
    check(res.code == 0 and res.out.endswith(extracting("big", "small")), "archive v1.2/backup", res)
    check(read(r.path("out", "big")) == data, "big extracted")


def names_that_mean_something_else_to_windows(r):
    # On Windows a device name, a named stream or a name the system would rename is refused (123)
    # and nothing is opened; on POSIX these are ordinary names.
    rows = ["CON", "nul.txt", "Aux.tar.gz", "com1", "LPT9.log", "dir/PRN/x", "a:b", "C:x", "name.", "name "]
    for stored in rows:
        what = f"member {stored!r}"
        shutil.rmtree(r.path("out"), ignore_errors=True)
        mkzip(r, "w.zip", "--text", f"{stored}=data", "--text", "after=x")
        res = run_y(r, "w.zip", "out")
        if r.mode == "wine":
            lines = res.out.rstrip("\n").split("\n")
            check(res.code == 2 and lines[-2].startswith("Extracting: ") and
                  lines[-1].startswith('Error reading from "w.zip" (') and lines[-1].endswith("(0x0000007B))"), what, res)
            check(not os.path.exists(r.path("out")) or os.listdir(r.path("out")) == [], what + ": nothing created")
        else:
            check(res.code == 0 and res.out.endswith(extracting(stored, "after")), what, res)
            check(read(r.path("out", stored)) == b"data", what + ": an ordinary name here")


ALL = [
    usage_without_arguments,
    missing_archive_is_named_as_typed,
    directory_is_not_an_archive,
    archive_without_mark,
    destination_cannot_be_created,
    destination_without_parent_is_created_here,
    empty_destination_is_an_exception,
    unreadable_archive_is_an_exception,
    split_archive_with_missing_first_segment,
    prompt_without_a_terminal,
    wrong_password_at_the_directory_read,
    answers_through_the_terminal,
    every_key_mode_version_and_method,
    nested_folders_under_a_destination_with_a_trailing_delimiter,
    climbing_names_are_skipped_silently,
    split_set,
    damaged_member_stops_the_run,
    members_without_encrypted_data_are_skipped,
    ctrl_c_at_the_prompt_restores_the_terminal,
    hostile_names_stay_inside_the_destination,
    full_disk_during_extraction,
    file_in_the_way_of_a_folder,
    unattended_run_with_y,
    members_must_authenticate,
    failed_members_destroy_nothing,
    the_archive_is_never_a_destination,
    links_in_the_destination_are_not_followed,
    names_too_long_or_too_deep_cost_little,
    lying_sizes_and_overlaps_do_not_multiply_work,
    interrupted_during_a_long_member,
    output_closed_during_a_long_member,
    paths_typed_with_slashes,
    names_that_mean_something_else_to_windows,
]
