"""End-to-end cases of kavrek-pack: archives it makes, unpacked by kavrek (with -y) and read by 7zz.

The kavrek-pack beside the kavrek under test packs: natively, or under Wine the Windows programs.
"""
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import time

from harness import Result, Skip, check
import cases

PASSWORD = "Gr\u00fc\u00dfe pw"  # Windows-1252 bytes on both systems
SEP = os.sep


def pack_binary(r):
    env = os.environ.get("KAVREK_PACK")
    if env:
        return env
    build = os.path.dirname(os.path.dirname(r.binary))
    name = "kavrek-pack.exe" if r.mode == "wine" else "kavrek-pack"
    path = os.path.join(build, "pack", name)
    if not os.path.exists(path):
        raise Skip(f"no {name} beside kavrek")
    return path


def pack(r, *args, env=None, timeout=300):
    cmd = r.program(pack_binary(r)) + list(args)
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, cwd=r.tmp, env=dict(os.environ, **(env or {})))
    return Result(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def unpack(r, archive, dest, env=None):
    """kavrek with the question answered by -y; checks the run went through."""
    res = r.run(archive, PASSWORD, dest, "-y", env=env)
    check(res.code == 0 and res.err == "", f"kavrek {archive}", res)
    return res


def added(res):
    """The stored names in the order kavrek-pack packed them."""
    return [line[len("Adding: "):] for line in res.out.splitlines() if line.startswith("Adding: ")]


def files_below(root):
    """Every file below root: relative name -> (bytes, mtime_ns, read-only)."""
    found = {}
    for base, _, files in os.walk(root):
        for f in files:
            path = os.path.join(base, f)
            st = os.stat(path)
            with open(path, "rb") as fh:
                found[os.path.relpath(path, root)] = (fh.read(), st.st_mtime_ns, not st.st_mode & 0o222)
    return found


def make(r, name, data, mtime=None, read_only=False):
    path = r.path(name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, ns=(mtime, mtime))
    if read_only:
        os.chmod(path, 0o444)


SECOND = 10**9


def check_round_trip(original, restored, prefix=""):
    check(sorted(restored) == sorted(prefix + k for k in original),
          f"names: {sorted(restored)} against {sorted(original)}")
    for name, (data, mtime, read_only) in original.items():
        got_data, got_mtime, got_ro = restored[prefix + name]
        check(got_data == data, f"{name}: content differs")
        # MS-DOS time: whole seconds, rounded down to an even number
        want = (mtime // SECOND) // 2 * 2 * SECOND
        check(got_mtime == want, f"{name}: time {got_mtime} instead of {want} (from {mtime})")
        check(got_ro == read_only, f"{name}: read-only {got_ro} instead of {read_only}")


def tree_fixture(r):
    """A tree with nested folders, empty files, non-ASCII names, a read-only file and odd times."""
    rand = os.urandom
    base = 1623752431 * SECOND + 700_000_000  # 2021-06-15 10:20:31.7 UTC (odd second, fraction)
    make(r, "tree/top.txt", b"top level\n" * 100, base)
    make(r, "tree/empty.txt", b"", base + 86400 * SECOND)
    make(r, "tree/a/b/c/deep.bin", rand(200_000), 946_684_799 * SECOND)  # 1999-12-31 23:59:59 UTC
    make(r, "tree/a/b/empty-too", b"", base)
    make(r, "tree/Gr\u00fc\u00dfe/na\u00efve caf\u00e9.txt", "\u00fcber".encode() * 1000, base + 7 * SECOND)
    make(r, "tree/\u65e5\u672c\u8a9e.txt", b"nihongo", base - 1)
    make(r, "tree/ro.txt", b"read only", base, read_only=True)
    os.makedirs(r.path("tree/a/empty-folder"))
    make(r, "single.txt", b"a file on its own", base + 2 * SECOND)
    return files_below(r.path("tree")), files_below(r.tmp)["single.txt"]


def packed_tree_unpacks_as_it_was(r):
    # The same local-time rule on both sides: with a zone that has summer time, files from summer
    # and winter keep their times.
    env = {"TZ": "Europe/Berlin"} if r.mode == "native" else None
    tree, single = tree_fixture(r)
    res = pack(r, "out.zip", PASSWORD, "tree", "single.txt", env=env)
    check(res.code == 0 and res.err == "", "kavrek-pack", res)
    names = added(res)
    check(len(names) == 8 and names[-1] == "single.txt" and all(n.startswith("tree/") for n in names[:-1]),
          f"packed names {names}", res)
    check(res.out.splitlines()[-1] == "Packed 8 files into out.zip", "summary line", res)
    check(os.listdir(r.tmp).count("out.zip") == 1 and not [f for f in os.listdir(r.tmp) if f.endswith(".tmp")],
          "no staging file left")
    out = unpack(r, "out.zip", "dest", env=env)
    check(out.out == cases.piped_dialogue("out.zip", "dest", 8, "Y") + cases.shown_by(r, *names), "dialogue", out)
    restored = files_below(r.path("dest"))
    check_round_trip(tree, {k: v for k, v in restored.items() if k.startswith("tree" + SEP)}, "tree" + SEP)
    check_round_trip({"single.txt": single}, {"single.txt": restored["single.txt"]})
    check(not os.path.exists(r.path("dest", "tree", "a", "empty-folder")), "empty folders are not stored")


def split_set_unpacks_as_it_was(r):
    for i in range(4):
        make(r, f"data/part{i}.bin", os.urandom(150_000 + i), 1700000000 * SECOND)
    make(r, "data/empty", b"", 1700000000 * SECOND)
    original = files_below(r.path("data"))
    res = pack(r, "-s", "64K", "--store", "-k", "2", "set.zip", PASSWORD, "data")
    check(res.code == 0 and res.err == "", "kavrek-pack", res)
    segments = sorted(f for f in os.listdir(r.tmp) if f.startswith("set."))
    check(len(segments) >= 10 and segments[-1] == "set.zip" and segments[0] == "set.z01", f"segments {segments}")
    check(all(os.path.getsize(r.path(f)) <= 65536 for f in segments), "segment sizes")
    check(res.out.splitlines()[-1] == f"Packed 5 files into set.zip ({len(segments)} segment files)", "summary", res)
    unpack(r, "set.zip", "dest")
    check_round_trip(original, files_below(r.path("dest")), "data" + SEP)


def other_readers_get_the_data_under_dummy_names(r):
    if not shutil.which("7zz"):
        raise Skip("7zz is not installed")
    make(r, "in/b.txt", b"bravo" * 3000)
    make(r, "in/a/x.bin", os.urandom(100_000))
    make(r, "in/empty", b"")
    for what, extra in (("one file", []), ("split set", ["-s", "64K"])):
        for f in os.listdir(r.tmp):
            if f.startswith("p.z"):
                os.remove(r.path(f))
        shutil.rmtree(r.path("7z"), ignore_errors=True)
        # 7zz takes a password's UTF-8 bytes, kavrek its Windows-1252 ones: the same only for ASCII
        res = pack(r, *extra, "p.zip", "ascii pw", "in")
        check(res.code == 0, what, res)
        names = added(res)
        pw = "-pascii pw"
        t = subprocess.run(["7zz", "t", pw, "p.zip"], cwd=r.tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(t.returncode == 0 and b"Everything is Ok" in t.stdout, f"{what}: 7zz t\n{t.stdout.decode()}")
        x = subprocess.run(["7zz", "x", pw, "-o7z", "p.zip"], cwd=r.tmp, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        check(x.returncode == 0, f"{what}: 7zz x\n{x.stdout.decode()}")
        got = sorted(os.listdir(r.path("7z")))
        check(got == [f"{i:08d}" for i in range(1, len(names) + 1)], f"{what}: dummy names {got}")
        for i, name in enumerate(names, 1):
            with open(r.path("7z", f"{i:08d}"), "rb") as a, open(r.path("in", name[len("in/"):]), "rb") as b:
                check(a.read() == b.read(), f"{what}: {name} as {i:08d}")
        listing = subprocess.run(["7zz", "l", "-slt", pw, "p.zip"], cwd=r.tmp, stdout=subprocess.PIPE).stdout
        check(b"x.bin" not in listing and b"b.txt" not in listing, f"{what}: a readable name in the plain fields")


def threads_pack_what_one_packs(r):
    """-j 8 against -j 1: the same lines, the same members (names, sizes, methods, in order), the same
    bytes restored by kavrek and by 7zz; also for a split set."""
    rng = random.Random(8)
    words = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"foxtrot"]
    for i in range(240):
        folder = "/".join(f"d{(i * k) % 5}" for k in range(1, 1 + i % 4))
        size = rng.randint(0, 40_000)
        data = os.urandom(size) if i % 2 else b" ".join(rng.choice(words) for _ in range(size // 6))
        make(r, f"in/{folder}/f{i}.dat", data)
    for i in range(3):
        make(r, f"in/big{i}.bin", os.urandom(2_500_000) if i != 1 else b"compressible line\n" * 150_000)
    original = files_below(r.path("in"))
    have7zz = shutil.which("7zz") is not None
    pw = "ascii pw"  # 7zz takes a password's UTF-8 bytes, kavrek its Windows-1252 ones
    for what, extra in (("one file", []), ("split set", ["-s", "1M"])):
        seen = {}
        for jobs in ("1", "8"):
            for f in os.listdir(r.tmp):
                if f.startswith("p.z"):
                    os.remove(r.path(f))
            res = pack(r, "-j", jobs, *extra, "p.zip", pw, "in")
            check(res.code == 0 and res.err == "", f"{what}, -j {jobs}", res)
            listing = r.run("-l", "p.zip", pw)
            check(listing.code == 0, f"{what}, -j {jobs}: -l", listing)
            segments = sorted(f for f in os.listdir(r.tmp) if f.startswith("p.z"))
            seen[jobs] = (res.out, listing.out, [os.path.getsize(r.path(f)) for f in segments])
            dest = f"k{what[0]}{jobs}"
            out = r.run("p.zip", pw, dest, "-y")
            check(out.code == 0 and out.err == "", f"{what}, -j {jobs}: kavrek", out)
            check_round_trip(original, files_below(r.path(dest)), "in" + SEP)
            if have7zz:
                x = subprocess.run(["7zz", "x", "-p" + pw, f"-o7z{what[0]}{jobs}", "p.zip"], cwd=r.tmp,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                check(x.returncode == 0, f"{what}, -j {jobs}: 7zz x\n{x.stdout.decode()}")
                for i, name in enumerate(added(res), 1):
                    with open(r.path(f"7z{what[0]}{jobs}", f"{i:08d}"), "rb") as a:
                        check(a.read() == original[name[len("in/"):].replace("/", SEP)][0],
                              f"{what}, -j {jobs}: 7zz's {i:08d} is not {name}")
        check(seen["1"][0] == seen["8"][0], f"{what}: the lines differ")
        check(seen["1"][1] == seen["8"][1], f"{what}: the listings differ\n{seen['1'][1]}\n{seen['8'][1]}")
        check(seen["1"][2] == seen["8"][2], f"{what}: file sizes {seen['1'][2]} against {seen['8'][2]}")
    if not have7zz:
        raise Skip("7zz is not installed (kavrek's part passed)")


def members_deflate_does_not_shrink_are_stored(r):
    """Random data are stored, text deflated, with one thread and with eight; kavrek, 7zz and bsdtar
    restore both; --store stores everything."""
    data = {
        "random.bin": os.urandom(3_000_000),  # larger than the part the method is chosen from
        "small random.bin": os.urandom(5_000),
        "text.txt": b"a line of text that repeats\n" * 20_000,
        "empty": b"",
    }
    for name, content in data.items():
        make(r, f"in/{name}", content)
    stored = {"random.bin", "small random.bin", "empty"}
    pw = "ascii pw"  # 7zz and bsdtar take a password's UTF-8 bytes, kavrek its Windows-1252 ones
    for jobs, extra in (("1", []), ("8", []), ("8", ["--store"])):
        what = f"-j {jobs} {' '.join(extra)}".strip()
        res = pack(r, "-f", "-j", jobs, *extra, "p.zip", pw, "in")
        check(res.code == 0 and res.err == "", what, res)
        names = [n[len("in/"):] for n in added(res)]
        want_store = set(names) if extra else stored
        # the archive holds the random data with the AES overhead only
        limit = sum(len(data[n]) for n in want_store) + 28 * len(names) + 4096
        if not extra:
            check(os.path.getsize(r.path("p.zip")) < limit, f"{what}: archive of {os.path.getsize(r.path('p.zip'))} bytes")
        dest = "k" + what.replace(" ", "")
        out = r.run("p.zip", pw, dest, "-y")
        check(out.code == 0 and out.err == "", f"{what}: kavrek", out)
        restored = files_below(r.path(dest, "in"))
        check(sorted(restored) == sorted(data) and all(restored[n][0] == data[n] for n in data),
              f"{what}: kavrek restored other bytes")
        if shutil.which("7zz"):
            listing = subprocess.run(["7zz", "l", "-slt", "-p" + pw, "p.zip"], cwd=r.tmp, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT).stdout.decode()
            methods = re.findall(r"^Method = (.*)$", listing, re.M)
            want = ["AES-256 Store" if n in want_store else "AES-256 Deflate" for n in names]
            check(methods == want, f"{what}: 7zz's methods {methods}, not {want}\n{listing}")
            x = subprocess.run(["7zz", "x", "-p" + pw, f"-o7z{dest}", "p.zip"], cwd=r.tmp,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            check(x.returncode == 0, f"{what}: 7zz x\n{x.stdout.decode()}")
            for i, n in enumerate(names, 1):
                with open(r.path(f"7z{dest}", f"{i:08d}"), "rb") as fh:
                    check(fh.read() == data[n], f"{what}: 7zz's {i:08d} is not {n}")
        if shutil.which("bsdtar"):
            os.makedirs(r.path(f"bsd{dest}"))
            x = subprocess.run(["bsdtar", "-xf", r.path("p.zip"), "--passphrase", pw], cwd=r.path(f"bsd{dest}"),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            check(x.returncode == 0, f"{what}: bsdtar -x\n{x.stdout.decode()}")
            for i, n in enumerate(names, 1):
                with open(r.path(f"bsd{dest}", f"{i:08d}"), "rb") as fh:
                    check(fh.read() == data[n], f"{what}: bsdtar's {i:08d} is not {n}")
    if not shutil.which("7zz") or not shutil.which("bsdtar"):
        raise Skip("7zz or bsdtar is not installed (kavrek's part passed)")


def existing_archives_are_kept_unless_forced(r):
    make(r, "in/a.txt", b"new content")
    make(r, "out.zip", b"an older archive")
    res = pack(r, "out.zip", PASSWORD, "in")
    check(res.code == 1 and "out.zip exists already (-f replaces it)" in res.err and res.out == "", "refused", res)
    check(open(r.path("out.zip"), "rb").read() == b"an older archive", "kept as it was")
    make(r, "set.z01", b"an older segment")
    res = pack(r, "-s", "64K", "set.zip", PASSWORD, "in")
    check(res.code == 1 and "set.z01 exists already" in res.err, "segment name taken", res)
    for args in (["-f", "out.zip"], ["--force", "-s", "64K", "set.zip"]):
        res = pack(r, *args[:-1], args[-1], PASSWORD, "in")
        check(res.code == 0, f"{args}: replaced", res)
    check(open(r.path("out.zip"), "rb").read() != b"an older archive", "replaced")
    # the set of one file left no segment behind, not even the old one
    check(sorted(f for f in os.listdir(r.tmp) if not os.path.isdir(r.path(f))) == ["out.zip", "set.zip"],
          f"files: {os.listdir(r.tmp)}")
    unpack(r, "set.zip", "dest")
    check(open(r.path("dest", "in", "a.txt"), "rb").read() == b"new content", "the new archive")


def a_failed_write_leaves_nothing(r):
    # The archive's file system fills up: the old archive stays, no staging file is left.
    small = r.path("small")
    if not cases.mount_small(small):
        raise Skip("cannot mount a small memory file system here")
    try:
        make(r, "in/big.bin", os.urandom(300_000))
        make(r, "small/old.zip", b"old")
        for name, force in (("new.zip", []), ("old.zip", ["-f"])):
            res = pack(r, *force, os.path.join("small", name), PASSWORD, "in")
            check(res.code == 1 and res.out.startswith("Adding: in/big.bin") and "(0x00000070)" in res.err,
                  f"{name}: disk full", res)
            check(sorted(os.listdir(small)) == ["old.zip"], f"{name}: left behind: {os.listdir(small)}")
            check(open(os.path.join(small, "old.zip"), "rb").read() == b"old", f"{name}: old archive kept")
    finally:
        cases.unmount(small)


def an_interrupted_write_leaves_nothing(r):
    if r.mode == "wine":
        raise Skip("signals reach a program under Wine differently")
    make(r, "in/big.bin", os.urandom(64 << 20))
    for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        p = subprocess.Popen(r.program(pack_binary(r)) + ["--store", "out.zip", PASSWORD, "in"], cwd=r.tmp,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 60
        while time.time() < deadline and not [f for f in os.listdir(r.tmp) if f.endswith(".tmp")]:
            time.sleep(0.01)
        p.send_signal(sig)
        err = p.communicate(timeout=60)[1].decode()
        if p.returncode == 0:
            raise Skip("the archive was written before the signal came")
        check(p.returncode == code and "interrupted" in err, f"signal {sig}: exit {p.returncode}\n{err}")
        check(sorted(os.listdir(r.tmp)) == ["in"], f"signal {sig}: left behind: {os.listdir(r.tmp)}")


def a_closed_output_leaves_nothing(r):
    # kavrek-pack ... | head -1: the reader of the output ends early; the write stops as for Ctrl-C.
    if r.mode == "wine":
        raise Skip("no SIGPIPE on Windows: a write to a closed pipe only fails")
    make(r, "in/a.txt", b"first")
    make(r, "in/big.bin", os.urandom(64 << 20))
    make(r, "in/c.txt", b"last")
    # Under qemu-i386 a run with workers that meets SIGPIPE may abort in a thread join (EDEADLK
    # from pthread_join, which the emulated thread took for a join of itself); the same 32-bit
    # program run by a kernel that runs 32-bit programs passed 30 of 30 runs with 4 and with 15
    # workers. The emulated run packs on the writer's thread alone.
    jobs = ["-j", "1"] if r.emulator else []
    p = subprocess.Popen(r.program(pack_binary(r)) + jobs + ["--store", "out.zip", PASSWORD, "in"], cwd=r.tmp,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = p.stdout.readline()
    p.stdout.close()
    err = p.communicate(timeout=60)[1].decode()
    if p.returncode == 0:
        raise Skip("the archive was written before the output closed")
    check(p.returncode == 141 and "interrupted" in err, f"exit {p.returncode} after {first!r}\n{err}")
    check(sorted(os.listdir(r.tmp)) == ["in"], f"left behind: {os.listdir(r.tmp)}")


def usage_and_argument_faults(r):
    res = pack(r)
    check(res.code == 2 and res.out == "" and res.err.startswith("kavrek-pack: no archive given\nUsage: kavrek-pack"),
          "no arguments", res)
    res = pack(r, "-k", "7", "a.zip", "pw", "x")
    check(res.code == 2 and res.err.startswith("kavrek-pack: the key mode must be 1, 2 or 3, not 7\n"), "key mode", res)
    res = pack(r, "--help")
    check(res.code == 0 and res.err == "" and res.out.startswith("Usage: kavrek-pack"), "help", res)
    res = pack(r, "--version")
    check(res.code == 0 and re.fullmatch(r"kavrek-pack \d+\.\d+\.\d+\n", res.out), "version", res)
    res = pack(r, "a.zip", "pw", "missing")
    check(res.code == 1 and res.err == "kavrek-pack: missing not found\n" and not os.path.exists(r.path("a.zip")),
          "missing input", res)


ALL = [
    usage_and_argument_faults,
    packed_tree_unpacks_as_it_was,
    split_set_unpacks_as_it_was,
    other_readers_get_the_data_under_dummy_names,
    threads_pack_what_one_packs,
    members_deflate_does_not_shrink_are_stored,
    existing_archives_are_kept_unless_forced,
    a_failed_write_leaves_nothing,
    an_interrupted_write_leaves_nothing,
    a_closed_output_leaves_nothing,
]
