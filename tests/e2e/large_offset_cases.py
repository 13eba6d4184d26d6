"""End-to-end cases of archives whose records sit past 4 GiB: offsets that only ZIP64 can hold.

An archive from kavrek-pack is split behind its first member (which stays at the start, where the
program looks for the encrypted-name mark) by a hole of more than 4 GiB in a sparse file; ZIP64
records give the offsets, so a 32-bit build must carry 64-bit offsets from the end records through
the directory to each later member's data. The hole reads as zeros: an offset cut to 32 bits lands
in it and finds no record.
"""
import os
import struct

import pack_cases
import zippatch
from harness import Skip, check

# past 4 GiB, and not a multiple of 2^32: an offset cut to 32 bits points into the hole
HOLE = (1 << 32) + 0x10_0003
ZIP64_EXTRA = 0x0001
END64_SIG = 0x06064B50
LOCATOR_SIG = 0x07064B50


def _zip64_offsets(data, moved, shift):
    """The archive's directory and end records for its bytes from moved on placed shift further.

    Each entry's local header offset moves into a ZIP64 extra field; a ZIP64 end record and its
    locator give the directory's offset, and the classic end record keeps 0xFFFFFFFF there.
    """
    end_pos, n, cd_size, cd_offset = zippatch.end_record(data)
    directory = b""
    for e in zippatch.entries(data):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, e.pos + 28)
        head = bytearray(data[e.pos:e.pos + 46 + name_len])
        extra_at = e.pos + 46 + name_len
        extra = data[extra_at:extra_at + extra_len]
        check(ZIP64_EXTRA not in [tag for tag, _ in zippatch.fields(extra)], "the packed archive has no ZIP64 field")
        extra += struct.pack("<HHQ", ZIP64_EXTRA, 8, e.offset + (shift if e.offset >= moved else 0))
        struct.pack_into("<I", head, 42, 0xFFFFFFFF)
        struct.pack_into("<H", head, 30, len(extra))
        comment_at = extra_at + extra_len
        directory += bytes(head) + extra + data[comment_at:comment_at + comment_len]
    cd_at = shift + cd_offset
    end64_at = cd_at + len(directory)
    end64 = struct.pack("<IQHHIIQQQQ", END64_SIG, 44, 45, 45, 0, 0, n, n, len(directory), cd_at)
    locator = struct.pack("<IIQI", LOCATOR_SIG, 0, end64_at, 1)
    end = bytearray(data[end_pos:])
    struct.pack_into("<II", end, 12, len(directory), 0xFFFFFFFF)
    return directory + end64 + locator + bytes(end)


def write_sparse(path, head, shift, body):
    """head at the start of a new file and body shift bytes behind the end of head, the hole between
    left unwritten."""
    with open(path, "wb") as f:
        f.write(head)
        f.seek(len(head) + shift)
        f.write(body)
    if os.stat(path).st_blocks * 512 > 64 << 20:
        os.remove(path)
        raise Skip("this file system does not keep a hole unwritten")


def members_past_4_gib_unpack_byte_exactly(r):
    pack_cases.make(r, "far/first.txt", b"before the hole\n")
    pack_cases.make(r, "far/big.bin", os.urandom(300_000))
    pack_cases.make(r, "far/small.txt", b"past four gibibytes\n" * 50)
    pack_cases.make(r, "far/empty", b"")
    res = pack_cases.pack(r, "near.zip", pack_cases.PASSWORD, "far/first.txt", "far")
    check(res.code == 0 and res.err == "", "kavrek-pack", res)
    with open(r.path("near.zip"), "rb") as f:
        near = f.read()
    _, _, _, cd_offset = zippatch.end_record(near)
    moved = sorted(e.offset for e in zippatch.entries(near))[1]
    write_sparse(r.path("far.zip"), near[:moved], HOLE, near[moved:cd_offset] + _zip64_offsets(near, moved, HOLE))
    pack_cases.unpack(r, "far.zip", "dest")
    original = pack_cases.files_below(r.path("far"))
    restored = pack_cases.files_below(r.path("dest"))
    want = {"first.txt": original["first.txt"]} | {"far" + os.sep + k: v for k, v in original.items()}
    check(sorted(restored) == sorted(want), f"names: {sorted(restored)}")
    for name, (data, _, _) in want.items():
        check(restored[name][0] == data, f"{name}: content differs")


ALL = [members_past_4_gib_unpack_byte_exactly]
