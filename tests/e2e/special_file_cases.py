"""End-to-end cases of files that are not what they seem: archives and segments that are FIFOs,
files whose reported size is not their content, and the metadata of released members.
"""
import os
import shutil
import subprocess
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
    check(res.err.splitlines()[-1] == NOT_A_FILE.format('"pipe.zip"'), "named as a pipe", res)


# what the diagnosis says of an archive (or segment file) that is a pipe or a device
NOT_A_FILE = ("kavrek: {} is a pipe or a device, not a regular file: an archive is read from its end, not as a "
              "stream; save it to a file and give that")


def archive_through_a_pipe_or_from_a_device_is_named_so(r):
    # kavrek <(cat a.zip) ...: the shell gives /dev/fd/N, a pipe that holds the archive's bytes;
    # the defined report stays, and the diagnosis names the pipe instead of sending the user after
    # rights ("Permission denied"). On Windows the device NUL.
    cases.mkzip(r, "a.zip", "--text", "a=1")
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, cases.read(r.path("a.zip")))
        given = [("NUL", ())] if r.mode == "wine" else [(f"/dev/fd/{read_end}", (read_end,)), ("/dev/null", ())]
        for name, fds in given:
            p = subprocess.run(r.command([name, cases.PASSWORD, "out"]), cwd=r.tmp, pass_fds=fds, timeout=30,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            err = p.stderr.decode()
            check(p.returncode == 1 and err.startswith(f'EFOpenError: Cannot open file "{name}"')
                  and err.splitlines()[-1] == NOT_A_FILE.format(f'"{name}"'), f"{name}: {err}")
            check(not os.path.exists(r.path("out")), f"{name}: nothing created")
    finally:
        os.close(read_end)
        os.close(write_end)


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
            check(res.err.splitlines()[-1] == NOT_A_FILE.format(f'segment file "{name}"'), f"{name}: a pipe", res)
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
    archive_through_a_pipe_or_from_a_device_is_named_so,
    fifo_segment_is_refused_without_waiting,
    files_reporting_size_zero_are_packed_whole,
]
