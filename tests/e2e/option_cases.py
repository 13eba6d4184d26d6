"""End-to-end cases of kavrek's options: where options may stand, the password as typed or read,
the list and test modes, member selection, -n, --keep-going and --codepage (kavrek-pack too)."""
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import termios
import time

from harness import Skip, check
from cases import (BANNER, PASSWORD, USAGE, dialogue, interactive, piped_dialogue, mkzip, read, scanned,
                   scanned_once, shown_by, tree)
import pack_cases
import zippatch

ZIP64_EXTRA = 0x0001


def listing(r):
    """Every path below the case's folder (what a run must leave as it was)."""
    return sorted(os.path.relpath(os.path.join(b, n), r.tmp) for b, ds, fs in os.walk(r.tmp) for n in ds + fs)


def four_members(r, name="s.zip", *extra):
    mkzip(r, name, "--deflate", "--text", "a.txt=alpha", "--text", "sub/b.txt=bravo", "--text", "sub/c.jpg=charlie",
          "--text", "d.jpg=delta", *extra)


def options_anywhere_and_the_password_as_typed(r):
    # The argument after the archive is the password whatever it looks like; -y and --yes answer
    # wherever they stand, before the archive too; "--" ends the options.
    mkzip(r, "o.zip", "--text", "a.txt=alpha", password="-Xy7")
    for args in (["-y", "o.zip", "-Xy7", "out"], ["o.zip", "-Xy7", "--yes", "out"], ["o.zip", "-Xy7", "out", "-y"],
                 ["--yes", "--", "o.zip", "-Xy7", "out"]):
        shutil.rmtree(r.path("out"), ignore_errors=True)
        res = r.run(*args)
        check(res.code == 0 and res.err == "", f"{args}", res)
        check(res.out == piped_dialogue("o.zip", "out", 1, "Y") + shown_by(r, "a.txt"), f"{args} output", res)
        check(tree(r.path("out")) == {"a.txt": b"alpha"}, f"{args} on disk")


def unknown_options_are_refused(r):
    mkzip(r, "o.zip", "--text", "a.txt=alpha")
    for bad, named in (("--bogus", "--bogus"), ("-q", "-q"), ("--keep-going=yes", "--keep-going takes no value"),
                       ("-j0", "not a number of jobs"), ("--jobs=x", "not a number of jobs"), ("-j", "-j needs")):
        res = r.run("o.zip", PASSWORD, "out", "-y", bad)
        check(res.code == 2 and res.out == BANNER, f"{bad}: exit 2, nothing else on standard output", res)
        check(res.err.startswith("kavrek: ") and named in res.err.splitlines()[0], f"{bad} named", res)
        check("Usage: kavrek [options]" in res.err and "--keep-going" in res.err, f"{bad}: usage", res)
        check(not os.path.exists(r.path("out")), f"{bad}: nothing created", res)


def usage_help_and_version(r):
    # Too few positional arguments (options not counted) still give the usage and exit 0.
    for args in (["-y"], ["o.zip", "pw", "--yes"], ["-n", "--keep-going", "o.zip"]):
        res = r.run(*args)
        check(res.code == 0 and res.out == USAGE and res.err == "", f"usage for {args}", res)
    for flag in ("-h", "--help"):
        res = r.run(flag)
        check(res.code == 0 and res.out.startswith(USAGE) and res.err == "", flag, res)
        for option in ("--yes", "--list", "--test", "--no-overwrite", "--keep-going", "--codepage", "--jobs",
                       "--version"):
            check(option in res.out, f"{flag} shows {option}", res)
    res = r.run("--version")
    check(res.code == 0 and re.fullmatch(r"kavrek \d+\.\d+\.\d+\n", res.out) and res.err == "", "version", res)
    # -l and -t need the archive and the password
    res = r.run("-l", "o.zip")
    check(res.code == 2 and res.out == USAGE and "-l and -t need" in res.err, "-l with one argument", res)


def list_shows_the_real_names(r):
    mkzip(r, "l.zip", "--deflate", "--key-mode", "1", "--time", "2023-04-05 06:07:08", "--text", "docs/read me.txt=hello",
          "--text", "z.bin=" + "z" * 1000)
    before = listing(r)
    res = r.run("-l", "l.zip", PASSWORD)
    check(res.code == 0 and res.err == "", "exit", res)
    lines = res.out.splitlines()
    check(lines[0] == BANNER.strip() and "Name" in lines[1], "banner and heading", res)
    rows = [line for line in lines if "AE-2 128" in line]
    check(len(rows) == 2, "one row per member", res)
    name = "docs\\read me.txt" if r.mode == "wine" else os.path.join("docs", "read me.txt")
    check(re.match(r"\s+5\s+\d+\s+Deflate\s+AE-2 128\s+2023-04-05 06:07\s+" + re.escape(name) + "$", rows[0]),
          "size, stored size, method, strength, date and time, real name", res)
    check(re.match(r"\s+1000\s+\d+\s+Deflate", rows[1]), "second member", res)
    check(re.match(r"\s+1005\s+\d+\s+2 members$", lines[-1]), "total line", res)
    check(listing(r) == before, "nothing created", res)
    # a wrong password: the names do not decrypt
    res = r.run("--list", "l.zip", "wrong")
    check(res.code == 2 and "do not decrypt" in res.err and "AE-2" not in res.out, "wrong password", res)
    check(listing(r) == before, "nothing created", res)


def list_shows_sizes_past_2_63_and_their_exact_totals(r):
    # A ZIP64 directory may declare any size below 2^64. The directory of a small archive is
    # rewritten with such sizes in ZIP64 fields: each is shown as it stands, and the totals, which
    # no 64-bit integer holds, come out exact.
    top = (1 << 64) - 1
    sizes = [(top, 1 << 63), (top, 1 << 63), (1 << 63, 3), (top, 0), (top, top), (16989651668307017739, 5)]
    mkzip(r, "big.zip", *[a for i in range(len(sizes)) for a in ("--text", f"m{i}=member {i}")])
    with open(r.path("big.zip"), "rb") as f:
        data = f.read()
    for i in range(len(sizes)):
        data = zippatch.set_central(data, i, csize=0xFFFFFFFF, usize=0xFFFFFFFF)
    data = zippatch.with_central_extras(
        data, lambda i, extra: struct.pack("<HHQQ", ZIP64_EXTRA, 16, sizes[i][0], sizes[i][1]) + extra)
    with open(r.path("big.zip"), "wb") as f:
        f.write(data)
    res = r.run("-l", "big.zip", PASSWORD)
    check(res.code == 0 and res.err == "", "listed", res)
    rows = [line.split() for line in res.out.splitlines() if line.rstrip().startswith(tuple("0123456789"))]
    check([row[:2] for row in rows[:-1]] == [[str(u), str(c)] for u, c in sizes], "each size as declared", res)
    total_size, total_stored = sum(u for u, _ in sizes), sum(c for _, c in sizes)
    check(total_size == 10 ** 20 + 7 and total_stored == 2 ** 65 + 7, "the sizes of the case: zeros between digits")
    check(rows[-1] == [str(total_size), str(total_stored), "6", "members"], "exact totals", res)


def test_reads_every_member_and_writes_nothing(r):
    mkzip(r, "good.zip", "--deflate", "--text", "a=alpha", "--text", "b=bravo", "--gen", "big:3M:random:5")
    mkzip(r, "bad.zip", "--deflate", "--text", "a=alpha", "--text", "b=bravo", "--text", "c=charlie",
          "--damage", "flip-data:1")
    before = listing(r)
    res = r.run("-t", "good.zip", PASSWORD)
    check(res.code == 0 and res.err == "", "intact archive", res)
    check(res.out == BANNER + "Testing: a  OK\nTesting: b  OK\nTesting: big  OK\nNo errors: 3 members tested\n",
          "one line per member and a summary", res)
    res = r.run("bad.zip", PASSWORD, "--test")
    check(res.code == 2, "a damaged member fails the test", res)
    lines = res.out.splitlines()
    check(lines[1] == "Testing: a  OK" and lines[2].startswith("Testing: b  FAILED: authentication failed")
          and lines[3] == "Testing: c  OK" and lines[4] == "1 of 3 members failed", "goes on past the failure", res)
    check(listing(r) == before, "nothing written", res)


def names_select_members(r):
    four_members(r)
    cases = [
        (["*.jpg"], ["sub/c.jpg", "d.jpg"]),          # a wildcard reaches into folders
        (["sub"], ["sub/b.txt", "sub/c.jpg"]),       # a folder selects what is in it
        (["sub/?.txt", "a.txt"], ["a.txt", "sub/b.txt"]),
    ]
    for selectors, expected in cases:
        shutil.rmtree(r.path("out"), ignore_errors=True)
        res = r.run("s.zip", PASSWORD, "out", "-y", *selectors)
        check(res.code == 0 and res.err == "", f"{selectors}", res)
        check(res.out == piped_dialogue("s.zip", "out", 4, "Y") + shown_by(r, *[n for n in
              ["a.txt", "sub/b.txt", "sub/c.jpg", "d.jpg"] if n in expected]), f"{selectors} output", res)
        on_disk = {k.replace(os.sep, "/") for k, v in tree(r.path("out")).items() if v is not None}
        check(on_disk == set(expected), f"{selectors} on disk: {on_disk}", res)
    # a selector that matches nothing is named; the others are still extracted
    shutil.rmtree(r.path("out"))
    res = r.run("s.zip", PASSWORD, "out", "-y", "d.jpg", "nope*")
    check(res.code == 2 and res.err == 'kavrek: no member matches "nope*"\n', "unmatched selector", res)
    check(set(tree(r.path("out"))) == {"d.jpg"}, "the matched member extracted", res)
    # nothing matched at all: no question is asked
    shutil.rmtree(r.path("out"))
    res = r.run("s.zip", PASSWORD, "out", "nope")
    check(res.code == 2 and res.out == BANNER + scanned_once(4) + "\n", "no question", res)
    check(not os.path.exists(r.path("out")), "nothing extracted, the folder this run made taken away", res)
    # -l and -t take selectors after the password
    res = r.run("-t", "s.zip", PASSWORD, "*.txt")
    check(res.code == 0 and res.out.count("  OK\n") == 2 and "2 members tested" in res.out, "-t selection", res)


def selectors_cost_a_pass_over_each_long_name(r):
    # Names of 60,000 characters in 30,000 folders: a selector is held to the name and to every
    # folder in it, and that costs one pass over the name, not one per folder (which took seconds
    # natively and minutes under an emulator). Timed against the same listing without a selector,
    # with room to spare.
    members = 10
    mkzip(r, "long.zip", *[a for i in range(members) for a in ("--text", "d/" * 30000 + f"f{i}.txt={i}")])

    def timed(*selectors):
        started = time.monotonic()
        res = r.run("-l", "long.zip", PASSWORD, *selectors)
        rows = [line for line in res.out.splitlines() if line.endswith(".txt")]
        return res, rows, time.monotonic() - started

    res, rows, plain = timed()
    check(res.code == 0 and len(rows) == members, "listed without a selector", res)
    cases = [
        (["*.jpg"], 0),        # every folder of every name is tried, none matches
        (["*.txt"], members),  # the whole name
        (["d/d"], members),    # a folder
        (["?/*/f?.txt", "*/d/*1.txt"], members),
    ]
    for selectors, listed in cases:
        res, rows, took = timed(*selectors)
        check(len(rows) == listed and res.out.splitlines()[-1].endswith(f" {listed} members")
              and (res.code == 0) == (listed > 0), f"{selectors}: {listed} listed", res)
        check(took < 10 * plain + 2, f"{selectors}: {took:.2f} s against {plain:.2f} s without a selector")


def no_overwrite_keeps_existing_files(r):
    mkzip(r, "n.zip", "--text", "a.txt=alpha", "--text", "b.txt=bravo")
    os.mkdir(r.path("out"))
    with open(r.path("out", "a.txt"), "wb") as f:
        f.write(b"mine")
    res = r.run("n.zip", PASSWORD, "out", "-y", "-n")
    check(res.code == 0 and res.err == "", "exit", res)
    check(res.out == piped_dialogue("n.zip", "out", 2, "Y") + "Skipping: a.txt (exists, kept)\nExtracting: b.txt\n",
          "said on the console", res)
    check(tree(r.path("out")) == {"a.txt": b"mine", "b.txt": b"bravo"}, "the existing file kept", res)
    res = r.run("n.zip", PASSWORD, "out", "-y")
    check(res.code == 0 and read(r.path("out", "a.txt")) == b"alpha", "default: overwritten", res)


def no_overwrite_keeps_a_file_that_appears_meanwhile(r):
    # A file made at a member's name after the check, while the member is written, is kept as well
    # (the test build plants one just before the release); without -n it is replaced. Natively the
    # release also goes by a hard link where RENAME_NOREPLACE is missing, and says why it cannot
    # release at all where hard links are missing too.
    mkzip(r, "n.zip", "--text", "a.txt=alpha", "--text", "b.txt=bravo")
    head = piped_dialogue("n.zip", "out", 2, "Y")
    kept = head + "Extracting: a.txt\nSkipping: a.txt (exists, kept)\nExtracting: b.txt\n"
    plant = {"KAVREK_TEST_PLANT_BEFORE_RELEASE": "a.txt"}
    rows = [
        # what, options, the environment added, exit code, output, files in out/
        ("-n", ["-n"], plant, 0, kept, {"a.txt": b"planted", "b.txt": b"bravo"}),
        ("without -n", [], plant, 0, head + "Extracting: a.txt\nExtracting: b.txt\n",
         {"a.txt": b"alpha", "b.txt": b"bravo"}),
    ]
    if r.mode != "wine":
        rows += [
            ("-n by a hard link", ["-n"], dict(plant, KAVREK_TEST_NOREPLACE_MOVES="link"), 0, kept,
             {"a.txt": b"planted", "b.txt": b"bravo"}),
            ("-n with neither", ["-n"], {"KAVREK_TEST_NOREPLACE_MOVES": "none"}, 2,
             head + "Extracting: a.txt\n", None),
        ]
    for what, options, env, code, out, files in rows:
        shutil.rmtree(r.path("out"), ignore_errors=True)
        res = r.run("n.zip", PASSWORD, "out", "-y", *options, env=env)
        check(res.code == code and res.out.startswith(out), what, res)
        if files is None:
            check('"out/a.txt" was not written: its file system can only put a file in place by replacing' in res.err,
                  what + ": the reason", res)
            check(not os.path.exists(r.path("out")), what + ": nothing left", res)
        else:
            check(res.out == out and res.err == "", what + ": output", res)
            check(tree(r.path("out")) == files, what + ": on disk", res)


def keep_going_past_a_damaged_member(r):
    mkzip(r, "k.zip", "--text", "a=alpha", "--text", "b=bravo", "--text", "c=charlie", "--text", "d=delta",
          "--damage", "flip-data:1")
    res = r.run("k.zip", PASSWORD, "out", "-y", "--keep-going")
    check(res.code == 2 and res.err.endswith("kavrek: 1 member failed\n"), "exit 2 and the count", res)
    check(res.out == piped_dialogue("k.zip", "out", 4, "Y") + "Extracting: a\nExtracting: b\n"
          'Error reading from "k.zip" ()\nExtracting: c\nExtracting: d\n', "the error line, then on", res)
    check(tree(r.path("out")) == {"a": b"alpha", "c": b"charlie", "d": b"delta"}, "the others extracted", res)
    shutil.rmtree(r.path("out"))
    res = r.run("k.zip", PASSWORD, "out", "-y")
    check(res.code == 2 and res.out.endswith('Error reading from "k.zip" ()\n'), "without it the run stops", res)
    check(tree(r.path("out")) == {"a": b"alpha"}, "stopped at the failure", res)


def password_from_standard_input(r):
    mkzip(r, "p.zip", "--text", "a.txt=alpha", password="two words -pw")
    for line in (b"two words -pw\n", b"two words -pw\r\nrest\n", b"two words -pw"):
        shutil.rmtree(r.path("out"), ignore_errors=True)
        with open(r.path("pw.txt"), "wb") as f:
            f.write(line)
        with open(r.path("pw.txt"), "rb") as stdin:
            res = r.run("p.zip", "-", "out", "-y", stdin=stdin)
        check(res.code == 0 and res.err == "", f"password line {line!r}", res)
        check(tree(r.path("out")) == {"a.txt": b"alpha"}, "extracted")
    shutil.rmtree(r.path("out"))
    res = r.run("p.zip", "-", "out", "-y")  # standard input is empty
    check(res.code == 2 and "standard input holds no password" in res.err, "no password", res)
    check(not os.path.exists(r.path("out")), "nothing created", res)


def codepages_for_the_password(r):
    # kavrek-pack refuses a password its code page cannot hold; with the right page it packs, and
    # kavrek needs the same page (without it the replaced characters are counted, never shown:
    # neither they nor their replacements, a byte of the key, may reach a log).
    make = pack_cases.pack
    with open(r.path("f.txt"), "wb") as f:
        f.write(b"text")

    def shows_no_password(err, password):
        return not any(ch in err for ch in password) and '"?"' not in err and "became" not in err

    res = make(r, "cn.zip", "\u5bc6\u7801x", "f.txt")
    check(res.code == 2 and "--codepage" in res.err and "has 2 characters code page" in res.err
          and shows_no_password(res.err, "\u5bc6\u7801"), "refused, counted", res)
    check(not os.path.exists(r.path("cn.zip")), "no archive written", res)
    ru = "\u043f\u0430\u0440\u043e\u043b\u044c"
    res = make(r, "--codepage", "1251", "ru.zip", ru, "f.txt")
    check(res.code == 0, "packed in 1251", res)
    res = r.run("-t", "ru.zip", ru)
    check(res.code == 2 and "cannot hold 6 characters of the password" in res.err and "--codepage" in res.err
          and shows_no_password(res.err, ru), "the default page counts what it replaced", res)
    res = r.run("-t", "ru.zip", ru[:5] + "d")
    check("cannot hold 5 characters of the password" in res.err and shows_no_password(res.err, ru),
          "one count for the replaced characters only", res)
    res = r.run("-t", "--codepage", "1251", "ru.zip", "\u043f\u0430\u0440\u043e\u043b\u044c")
    check(res.code == 0 and res.err == "" and "Testing: f.txt  OK" in res.out, "the right page", res)
    res = r.run("-y", "--codepage=1251", "ru.zip", "\u043f\u0430\u0440\u043e\u043b\u044c", "out")
    check(res.code == 0 and tree(r.path("out")) == {"f.txt": b"text"}, "unpacked with the page", res)
    for prog in (r.run, lambda *a: make(r, *a)):
        res = prog("--codepage", "1234", "ru.zip", "x", "out")
        check(res.code == 2 and "code page 1234" in res.err, "a page the system cannot convert", res)


# ---- through a terminal (native) -------------------------------------------------------------

def jobs_change_nothing_but_the_threads(r):
    # The keys of names and members derived on one thread or on eight: the same standard output and
    # error, exit code, files and times, for unpacking, -l and -t, a damaged member and a wrong password.
    gen = []
    for i in range(150):
        gen += ["--gen", f"d{i % 7}/m{i:03d}.txt:{300 + i * 37}:text:{i + 1}"]
    mkzip(r, "many.zip", "--deflate", *gen)
    mkzip(r, "damaged.zip", "--deflate", *gen[:80], "--damage", "flip-data:23")

    def stamped(folder):
        out = {}
        for base, _, files in os.walk(folder):
            for n in files:
                p = os.path.join(base, n)
                out[os.path.relpath(p, folder)] = (read(p), os.stat(p).st_mtime_ns)
        return out

    runs = [(["-y", "many.zip", PASSWORD, "out"], True), (["-l", "many.zip", PASSWORD], False),
            (["-t", "many.zip", PASSWORD], False), (["-y", "--keep-going", "damaged.zip", PASSWORD, "out"], True),
            (["-t", "damaged.zip", PASSWORD], False), (["-y", "many.zip", "wrong", "out"], True)]
    for args, unpacks in runs:
        seen = []
        for jobs in ("1", "8"):
            shutil.rmtree(r.path("out"), ignore_errors=True)
            res = r.run("-j", jobs, *args)
            seen.append((res.code, res.out, res.err, stamped(r.path("out")) if unpacks else None))
        check(seen[0] == seen[1], f"{args}: -j 1 and -j 8 alike", res)
    check(seen[0][0] == 2 and "Error" in seen[0][1] + seen[0][2], "the wrong password fails", res)


def members_side_by_side_as_one_after_another(r):
    # Many small members in a few folders, two long ones among them, a damaged member, a pair of
    # entries over the same data, -n over files already there, --keep-going and a failure that ends
    # the run: eight workers leave the files, times, lines and exit code that one leaves.
    gen = []
    for i in range(400):
        gen += ["--gen", f"d{i % 5}/s{i % 3}/m{i:03d}.txt:{1024 + (i * 211) % 7168}:text:{i + 1}"]
    gen[200:200] = ["--gen", "long/a.bin:6M:random:7", "--gen", "long/b.txt:5M:text:8"]
    mkzip(r, "w2.zip", "--deflate", *gen)
    mkzip(r, "damaged.zip", "--deflate", *gen, "--damage", "flip-data:150")
    zippatch_data = zippatch.repeat_entry(read(r.path("w2.zip")), 37, 1)
    with open(r.path("overlap.zip"), "wb") as f:
        f.write(zippatch_data)

    def stamped(folder):
        out = {}
        for base, dirs, files in os.walk(folder):
            for n in dirs:
                out[os.path.relpath(os.path.join(base, n), folder) + "/"] = None
            for n in files:
                p = os.path.join(base, n)
                out[os.path.relpath(p, folder)] = (read(p), os.stat(p).st_mtime_ns)
        return out

    def existing():
        for name in ("d1/s1/m001.txt", "d3/s0/m003.txt", "d2/s2/m397.txt", "long/b.txt"):
            os.makedirs(os.path.dirname(r.path("out", name)), exist_ok=True)
            with open(r.path("out", name), "wb") as f:
                f.write(b"kept")
            os.utime(r.path("out", name), ns=(1_600_000_000 * 10**9, 1_600_000_000 * 10**9))

    runs = [("all", ["-y", "w2.zip", PASSWORD, "out"], None, 0),
            ("keep going past the damaged", ["-y", "--keep-going", "damaged.zip", PASSWORD, "out"], None, 2),
            ("stopped at the damaged", ["-y", "damaged.zip", PASSWORD, "out"], None, 2),
            ("overlap refused, the rest kept", ["-y", "--keep-going", "overlap.zip", PASSWORD, "out"], None, 2),
            ("overlap ends the run", ["-y", "overlap.zip", PASSWORD, "out"], None, 2),
            ("-n over files there", ["-y", "-n", "w2.zip", PASSWORD, "out"], existing, 0),
            ("-n with --keep-going", ["-y", "-n", "--keep-going", "damaged.zip", PASSWORD, "out"], existing, 2),
            ("wrong password", ["-y", "w2.zip", "wrong", "out"], None, 2)]
    for what, args, prepare, code in runs:
        seen = []
        for jobs in ("1", "8"):
            shutil.rmtree(r.path("out"), ignore_errors=True)
            if prepare:
                prepare()
            res = r.run("-j", jobs, *args)
            seen.append((res.code, res.out, res.err, stamped(r.path("out"))))
        check(seen[0][0] == code, f"{what}: exit code {code}", res)
        check(seen[0] == seen[1], f"{what}: -j 1 and -j 8 alike", res)
    check(seen[0][3] == {} or all(v is None for v in seen[0][3].values()), "a wrong password releases nothing", res)


def pty_session(r, args, steps, timeout=30):
    """Runs kavrek on a pseudo-terminal; steps: (text to wait for, action(pid, fd)). Returns
    (exit code, everything the terminal showed)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(r.tmp)
        cmd = r.program(r.binary) + list(args)
        os.execvp(cmd[0], cmd)
    out = b""
    deadline = time.time() + timeout
    steps = list(steps)
    while time.time() < deadline:
        if steps and steps[0][0] in out:
            steps.pop(0)[1](pid, fd)
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
    done, status = os.waitpid(pid, os.WNOHANG)
    if not done:
        os.kill(pid, 9)
        _, status = os.waitpid(pid, 0)
    os.close(fd)
    check(not steps, f"waited in vain for {steps[0][0] if steps else ''!r}: {out!r}")
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace").replace("\r\n", "\n")


@interactive
def password_from_the_terminal_without_echo(r):
    mkzip(r, "t.zip", "--text", "a.txt=alpha", password="s3cret-")
    seen = {}

    def type_password(pid, fd):
        for _ in range(100):  # until the program has turned the echo off
            if not termios.tcgetattr(fd)[3] & termios.ECHO:
                break
            time.sleep(0.02)
        seen["echo"] = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
        os.write(fd, b"s3cret-\n")

    code, shown = pty_session(r, ["-y", "t.zip", "-", "out"], [(b"Password: ", type_password)])
    check(code == 0 and not seen["echo"], f"echo off, exit {code}: {shown!r}")
    check("s3cret" not in shown and shown.startswith(BANNER + "Password: \n"), f"not echoed: {shown!r}")
    check(tree(r.path("out")) == {"a.txt": b"alpha"}, "extracted")


@interactive
def password_is_gone_from_the_process_list(r):
    if r.mode != "native" or not os.path.exists("/proc/self/cmdline"):
        raise Skip("needs /proc")
    if r.emulator:
        raise Skip("under the emulator the process list shows the emulator's own command line")
    mkzip(r, "h.zip", "--text", "a.txt=alpha", password="Very-Secret-42")
    seen = {}

    def look(pid, fd):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            seen["cmdline"] = f.read()
        seen["ps"] = subprocess.run(["ps", "-o", "args=", "-p", str(pid)], stdout=subprocess.PIPE).stdout
        os.write(fd, b"n")

    code, shown = pty_session(r, ["h.zip", "Very-Secret-42", "out"], [(b"(Y)? ", look)])
    check(code == 3, f"declined: {shown!r}")
    check(b"Secret" not in seen["cmdline"] and b"h.zip\0" in seen["cmdline"] and b"\0out\0" in seen["cmdline"],
          f"/proc/PID/cmdline: {seen['cmdline']!r}")
    check(b"Secret" not in seen["ps"] and b"h.zip" in seen["ps"], f"ps: {seen['ps']!r}")


ALL = [
    options_anywhere_and_the_password_as_typed,
    unknown_options_are_refused,
    usage_help_and_version,
    list_shows_the_real_names,
    list_shows_sizes_past_2_63_and_their_exact_totals,
    test_reads_every_member_and_writes_nothing,
    names_select_members,
    selectors_cost_a_pass_over_each_long_name,
    no_overwrite_keeps_existing_files,
    no_overwrite_keeps_a_file_that_appears_meanwhile,
    keep_going_past_a_damaged_member,
    password_from_standard_input,
    codepages_for_the_password,
    jobs_change_nothing_but_the_threads,
    members_side_by_side_as_one_after_another,
    password_from_the_terminal_without_echo,
    password_is_gone_from_the_process_list,
]
