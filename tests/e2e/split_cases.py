"""End-to-end cases of split sets: members next to the places where two files meet, sets split by
another tool (Info-ZIP's zip -s), and sets with a segment file missing. The expectations are read
from the set's own directory, as the format says a reader finds things: a local header in the file
and at the offset its entry names, read in that file alone; directory headers one after another,
the next file's start when a file ends; stored bytes running on through the files."""
import os
import shutil
import struct
import subprocess

from harness import Skip, check
from cases import PASSWORD, gen_bytes, mkzip, read, tree
import pack_cases

SEGMENT = 65536


def set_files(main):
    """The files of the set whose main file is main, in order (segment files first)."""
    data = read(main)
    disk = struct.unpack_from("<H", data, len(data) - 22 + 4)[0]
    base = os.path.splitext(main)[0]
    return [f"{base}.z{n + 1:02d}" for n in range(disk)] + [main]


class Member:
    def __init__(self, disk, offset, csize):
        self.disk, self.offset, self.csize = disk, offset, csize
        self.header = None  # the local header's length with name and extra field; None: not in its file
        self.pieces = []    # (file, start, end) of everything it takes, local header included


def layout(main, sizes=None):
    """The members of a set in directory order, from its directory. sizes: the files' sizes
    (for files that were removed since)."""
    files = set_files(main)
    sizes = sizes or [os.path.getsize(f) for f in files]
    end = read(main)[-22:]
    _sig, _disk, dir_disk, _here, count, _size, dir_offset, _comment = struct.unpack("<IHHHHIIH", end)
    members, disk, at = [], dir_disk, dir_offset
    data = read(files[disk])
    for _ in range(count):
        if at >= len(data):
            disk, at = disk + 1, 0
            data = read(files[disk])
        (_s, _made, _need, _flag, _method, _t, _d, _crc, csize, _usize, n, m, k, local_disk, _ia, _ea,
         offset) = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, at)
        members.append(Member(local_disk, offset, csize))
        at += 46 + n + m + k
    for e in members:
        local = read(files[e.disk]) if os.path.exists(files[e.disk]) else b""
        if e.offset + 30 > sizes[e.disk]:
            continue
        if local:
            n, m = struct.unpack_from("<HH", local, e.offset + 26)
            e.header = 30 + n + m
        else:
            e.header = 30  # the file is gone: the fixed part is all that is known to lie in it
        f, start, left = e.disk, e.offset, e.header + e.csize
        while left > 0 and f < len(files):
            stop = sizes[f] if f + 1 < len(files) else start + left
            e.pieces.append((f, start, min(stop, start + left)))
            left -= min(stop, start + left) - start
            f, start = f + 1, 0
    return files, members


def touches(member, file_index):
    return member.header is None and member.disk == file_index or any(
        f == file_index for f, _s, _e in member.pieces)


def keep_going(r, archive, dest, password=PASSWORD):
    shutil.rmtree(r.path(dest), ignore_errors=True)
    return r.run(archive, password, dest, "-y", "--keep-going")


def filled(r, name, size, seed):
    data = gen_bytes(r, f"{size}:random:{seed}")
    with open(r.path(name), "wb") as f:
        f.write(data)
    return data


def member_opening_a_segment_file(r):
    """The member before ends exactly at the end of a file; the next one's local header opens the
    next file (a segment file, or the main file)."""
    for filled_files, tail in ((3, 50000), (4, 0)):
        what = f"the fourth member at the start of file {filled_files + 1}"
        for f in os.listdir(r.tmp):
            shutil.rmtree(r.path(f)) if os.path.isdir(r.path(f)) else os.remove(r.path(f))
        # three members that fill the first files exactly: split marker, then header and stored
        # bytes per member (the last one's size found from a first try)
        sizes = [40000, 70000, 0]
        data = {}
        for attempt in range(2):
            args = []
            for i, size in enumerate(sizes):
                data[f"m{i}"] = filled(r, f"m{i}", max(size, 1), i + 1)
                args += ["--add", f"m{i}=m{i}"]
            data["span/to-main.bin"] = filled(r, "to-main", 30000, 7)
            args += ["--add", "span/to-main.bin=to-main"]
            if tail:
                data["tail"] = filled(r, "tail", tail, 8)
                args += ["--add", "tail=tail"]
            mkzip(r, "set.zip", "--store", "--ae", "1", "--split", "64K", *args)
            files, members = layout(r.path("set.zip"))
            fourth = members[3]
            start = sum(os.path.getsize(f) for f in files[:fourth.disk]) + fourth.offset
            sizes[2] = max(sizes[2], 1) + filled_files * SEGMENT - start
        check(fourth.disk == filled_files and fourth.offset == 0, what + ": the set as wanted")
        res = r.run("-t", "set.zip", PASSWORD)
        check(res.code == 0 and res.err == "" and res.out.count("  OK\n") == len(data), what + ": -t", res)
        res = keep_going(r, "set.zip", "out")
        check(res.code == 0 and res.err == "", what + ": unpacked", res)
        got = {k.replace(os.sep, "/"): v for k, v in tree(r.path("out")).items() if v is not None}
        check(got == data, what + ": byte for byte")
        peer = subprocess.run(["7zz", "t", "set.zip", "-p" + PASSWORD], cwd=r.tmp, capture_output=True, text=True)
        check("Everything is Ok" in peer.stdout, what + ": 7zz agrees\n" + peer.stdout)


def info_zip_split_sets(r):
    """An archive of the project's writer (kavrek-pack's, made natively by mkzip: under Wine only the
    run that reads it is the Windows program's) split by Info-ZIP's zip -s 64k at places swept
    through the members: a local header that zip moved to the next file it records at the end of
    the file before, where no header is (that member is unreadable); every other member comes out
    byte for byte."""
    if shutil.which("zip") is None:
        raise Skip("no zip")
    b = filled(r, "b", 30000, 2)
    c = filled(r, "c", 500, 3)
    # the size of the first member: the place where the files meet then falls (in the set) in the
    # directory, in c's data, exactly after b (c's header moved), in c's header, in b's data, salt
    # and verifier, in b's header, exactly after a (b's header moved), in a's authentication code
    moved_seen = whole_seen = 0
    for first in (34750, 35300, 35377, 35378, 35379, 35390, 50000, 65388, 65404, 65408, 65455, 65456):
        what = f"first member of {first} bytes"
        for f in os.listdir(r.tmp):
            if f.startswith("set.") or f == "in.zip":
                os.remove(r.path(f))
        a = filled(r, "a", first, 1)
        mkzip(r, "in.zip", "--store", "--add", "a=a", "--add", "b=b", "--add", "c=c")
        subprocess.run(["zip", "-q", "-s", "64k", "in.zip", "--out", "set.zip"], cwd=r.tmp, check=True)
        files, members = layout(r.path("set.zip"))
        moved = [m.header is None for m in members]
        res = r.run("set.zip", PASSWORD, "out", "-y", "--keep-going")
        got = tree(r.path("out"))
        shutil.rmtree(r.path("out"), ignore_errors=True)
        for name, content, gone in zip("abc", (a, b, c), moved):
            if gone:
                check(name not in got and f'kavrek: member "{name}" cannot be unpacked' in res.err,
                      f"{what}: {name} unreadable", res)
            else:
                check(got.get(name) == content, f"{what}: {name} byte for byte", res)
        check(res.code == (2 if any(moved) else 0), what + ": exit", res)
        moved_seen += any(moved)
        whole_seen += not any(moved)
    check(moved_seen >= 3 and whole_seen >= 5, "the sweep met both kinds of set")


def missing_segment_costs_only_its_members(r):
    """A kavrek-pack set of 14 files with one segment file missing: the members that touch it fail
    and name it; every other member is extracted and tested as if the set were whole; -l lists
    the members and names the missing file."""
    data = {}
    for i in range(14):
        # the fourth runs from the first file through the whole second into the third
        data[f"f{i:02d}"] = filled(r, f"f{i:02d}", 420000 if i == 3 else 20000 + (i * 37717) % 150000, i + 1)
    res = pack_cases.pack(r, "-s", "256K", "--store", "set.zip", pack_cases.PASSWORD, *sorted(data))
    check(res.code == 0, "packed", res)
    files = set_files(r.path("set.zip"))
    sizes = [os.path.getsize(f) for f in files]
    _, members = layout(r.path("set.zip"))
    names = sorted(data)
    check(len(files) >= 4, f"a set of {len(files)} files")
    listed = r.run("-l", "set.zip", pack_cases.PASSWORD)
    check(listed.code == 0 and listed.err == "", "-l of the whole set", listed)
    for gone in (1, len(files) - 2):  # a middle segment file, the last one before the main file
        missing = os.path.basename(files[gone])
        what = missing + " missing"
        os.rename(files[gone], r.path("gone"))
        try:
            cost = [touches(m, gone) for m in members]
            check(0 < sum(cost) < len(members), what + ": some members touch it, not all")
            line = f'kavrek: segment file "{missing}" is missing or unreadable'
            res = keep_going(r, "set.zip", "out", pack_cases.PASSWORD)
            got = tree(r.path("out"))
            for name, lost in zip(names, cost):
                check((name not in got) if lost else got.get(name) == data[name],
                      f"{what}: {name} {'fails' if lost else 'byte for byte'}", res)
            check(res.code == 2 and res.err.splitlines() == [line] * sum(cost) +
                  [f"kavrek: {sum(cost)} member{'s' if sum(cost) > 1 else ''} failed"], what + ": unpacking", res)
            res = r.run("-t", "set.zip", pack_cases.PASSWORD)
            results = [row.split("  ", 1)[1] for row in res.out.splitlines() if row.startswith("Testing: ")]
            check(results == ["FAILED: a segment file is missing" if lost else "OK" for lost in cost],
                  what + ": -t", res)
            check(res.code == 2, what + ": -t exit", res)
            res = r.run("-l", "set.zip", pack_cases.PASSWORD)
            check(res.code == 2 and res.out == listed.out and res.err == line + "\n", what + ": -l", res)
        finally:
            os.rename(r.path("gone"), files[gone])
    # two missing: each named, in order
    os.remove(files[1])
    os.remove(files[2])
    res = r.run("-l", "set.zip", pack_cases.PASSWORD)
    check(res.code == 2 and res.out == listed.out and res.err.splitlines() ==
          [f'kavrek: segment file "{os.path.basename(f)}" is missing or unreadable' for f in files[1:3]],
          "two missing: -l", res)
    check(sizes[0] == 256 * 1024, "the first file full")


def missing_start_of_the_directory(r):
    """The directory starts in a segment file that is missing: its read fails (0x124) and names
    the file, with -l as when unpacking."""
    # a first member sized so that the directory starts near the end of the second file, its
    # first header there and the rest in the main file
    size = 2 * SEGMENT - 640
    for attempt in range(6):
        filled(r, "a", size, 1)
        filled(r, "b", 300, 2)
        mkzip(r, "set.zip", "--store", "--split", "64K", "--add", "a=a", "--add", "b=b")
        files = set_files(r.path("set.zip"))
        end = read(r.path("set.zip"))[-22:]
        dir_disk, dir_offset = struct.unpack_from("<H", end, 6)[0], struct.unpack_from("<I", end, 16)[0]
        if dir_disk < len(files) - 1 and dir_offset < os.path.getsize(files[dir_disk]):
            break
        size -= 60
    check(dir_disk == len(files) - 2 and dir_disk > 0, f"the directory starts in {files[dir_disk]}")
    os.remove(files[dir_disk])
    missing = os.path.basename(files[dir_disk])
    for args in (["-l", "set.zip", PASSWORD], ["set.zip", PASSWORD, "out", "-y"]):
        res = r.run(*args)
        check(res.code == 2 and res.out.endswith('Error reading from "set.zip" ()\n') and
              res.err == f'kavrek: segment file "{missing}" is missing or unreadable\n', " ".join(args), res)
    check(not os.path.exists(r.path("out")), "nothing extracted")


ALL = [
    member_opening_a_segment_file,
    info_zip_split_sets,
    missing_segment_costs_only_its_members,
    missing_start_of_the_directory,
]
