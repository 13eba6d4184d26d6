"""End-to-end cases of files that are not what they seem: archives and segments that are FIFOs,
files whose reported size is not their content, and the metadata of released members.
"""
import os
import shutil
import time

from harness import Skip, check
import cases
import pack_cases


def fifo_main_archive_is_unreadable_at_once(r):
    # A FIFO without a writer would hold an open for reading until one comes.
    if r.mode == "wine":
        raise Skip("a FIFO is a Linux-side object")
    os.mkfifo(r.path("pipe.zip"))
    started = time.time()
    res = r.run("pipe.zip", "pw", "out", timeout=20)
    check(res.code == 1 and "EFOpenError" in res.err and "pipe.zip" in res.err, "FIFO as the archive", res)
    check(time.time() - started < 10, "refused without waiting")


def fifo_segment_is_refused_without_waiting(r):
    if r.mode == "wine":
        raise Skip("a FIFO is a Linux-side object")
    data = cases.gen_bytes(r, "200000:random:7")
    cases.write(r.path("data"), data)
    cases.mkzip(r, "s.zip", "--store", "--split", "64K", "--text", "first=1", "--add", "big=data")
    segments = sorted(f for f in os.listdir(r.tmp) if f.startswith("s.z"))
    check(len(segments) >= 3, f"a set of several files: {segments}")
    # the first segment file is read before the question; a later one only when its member is
    for name, before_question in ((segments[1], False), (segments[0], True)):
        shutil.rmtree(r.path("out"), ignore_errors=True)
        kept = r.path(name + ".kept")
        os.rename(r.path(name), kept)
        os.mkfifo(r.path(name))
        started = time.time()
        res = r.run("s.zip", cases.PASSWORD, "out", "-y", timeout=30)
        os.remove(r.path(name))
        os.rename(kept, r.path(name))
        check(time.time() - started < 20, f"{name}: refused without waiting", res)
        if before_question:
            check(res.code == 1 and "EFOpenError" in res.err and name in res.err, f"{name}: unreadable", res)
        else:
            # as for a missing segment file: no system call failed
            check(res.code == 2 and res.out.endswith('Error reading from "s.zip" ()\n'),
                  f"{name}: the error of an unreadable segment", res)
        left = [f for dirpath, _, files in os.walk(r.path("out")) for f in files if f.startswith(".kvstage-")]
        check(left == [], f"{name}: staging files left: {left}")


def files_reporting_size_zero_are_packed_whole(r):
    # Files in /proc report 0 bytes and have content: the packer reads each file to its end.
    if r.mode == "wine":
        raise Skip("/proc is a Linux-side file system")
    source = "/proc/version"
    if not os.path.exists(source) or os.path.getsize(source) != 0:
        raise Skip("no /proc/version reporting 0 bytes here")
    with open(source, "rb") as f:
        content = f.read()
    check(content != b"", "/proc/version has content")
    res = pack_cases.pack(r, "p.zip", pack_cases.PASSWORD, source)
    check(res.code == 0, "kavrek-pack", res)
    pack_cases.unpack(r, "p.zip", "dest")
    found = [os.path.join(d, f) for d, _, files in os.walk(r.path("dest")) for f in files]
    check(len(found) == 1 and cases.read(found[0]) == content, f"unpacked {found}")


ALL = [
    fifo_main_archive_is_unreadable_at_once,
    fifo_segment_is_refused_without_waiting,
    files_reporting_size_zero_are_packed_whole,
]
