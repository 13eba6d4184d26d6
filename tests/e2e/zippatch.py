"""Rewrites fields of an archive that tools/mkzip made, to build hostile variants of it.

Only archives without ZIP64 records and without an archive comment (what mkzip writes by default).
"""
import struct

CENTRAL_SIG = 0x02014B50
LOCAL_SIG = 0x04034B50
END_SIG = 0x06054B50


class Entry:
    """One central directory entry: where it is and where its local header is."""

    def __init__(self, data, pos):
        (sig, _made, _need, self.flag, self.method, _time, _date, self.crc, self.csize, self.usize,
         name_len, extra_len, comment_len, self.disk, _iattr, _eattr, self.offset) = struct.unpack_from(
            "<IHHHHHHIIIHHHHHII", data, pos)
        assert sig == CENTRAL_SIG
        self.pos = pos
        self.length = 46 + name_len + extra_len + comment_len


def end_record(data):
    pos = len(data) - 22
    sig, disk, cd_disk, n_disk, n_total, cd_size, cd_offset, _comment = struct.unpack_from("<IHHHHIIH", data, pos)
    assert sig == END_SIG, "an end record without a comment"
    return pos, n_total, cd_size, cd_offset


def entries(data):
    pos, n, _size, offset = end_record(data)
    found = []
    for _ in range(n):
        e = Entry(data, offset)
        found.append(e)
        offset += e.length
    return found


def set_central(data, index, flag=None, csize=None, usize=None):
    data = bytearray(data)
    e = entries(data)[index]
    if flag is not None:
        struct.pack_into("<H", data, e.pos + 8, flag)
    if csize is not None:
        struct.pack_into("<I", data, e.pos + 20, csize)
    if usize is not None:
        struct.pack_into("<I", data, e.pos + 24, usize)
    return bytes(data)


def set_local(data, index, flag=None, csize=None, usize=None):
    data = bytearray(data)
    at = entries(data)[index].offset
    assert struct.unpack_from("<I", data, at)[0] == LOCAL_SIG
    if flag is not None:
        struct.pack_into("<H", data, at + 6, flag)
    if csize is not None:
        struct.pack_into("<I", data, at + 18, csize)
    if usize is not None:
        struct.pack_into("<I", data, at + 22, usize)
    return bytes(data)


def repeat_entry(data, index, times):
    """The directory with entry index written times more times, all pointing at the same data."""
    end_pos, n, cd_size, cd_offset = end_record(data)
    e = entries(data)[index]
    extra = data[e.pos:e.pos + e.length] * times
    directory = data[cd_offset:cd_offset + cd_size] + extra
    end = bytearray(data[end_pos:])
    struct.pack_into("<HHI", end, 8, n + times, n + times, len(directory))
    return data[:cd_offset] + directory + bytes(end)
