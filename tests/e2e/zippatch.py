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


def set_central(data, index, flag=None, csize=None, usize=None, crc=None):
    data = bytearray(data)
    e = entries(data)[index]
    if flag is not None:
        struct.pack_into("<H", data, e.pos + 8, flag)
    if crc is not None:
        struct.pack_into("<I", data, e.pos + 16, crc)
    if csize is not None:
        struct.pack_into("<I", data, e.pos + 20, csize)
    if usize is not None:
        struct.pack_into("<I", data, e.pos + 24, usize)
    return bytes(data)


def set_local(data, index, flag=None, csize=None, usize=None, crc=None):
    data = bytearray(data)
    at = entries(data)[index].offset
    assert struct.unpack_from("<I", data, at)[0] == LOCAL_SIG
    if flag is not None:
        struct.pack_into("<H", data, at + 6, flag)
    if crc is not None:
        struct.pack_into("<I", data, at + 14, crc)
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


def fields(area):
    """(tag, data) of each field of an extra area."""
    found, pos = [], 0
    while pos + 4 <= len(area):
        tag, size = struct.unpack_from("<HH", area, pos)
        found.append((tag, area[pos + 4:pos + 4 + size]))
        pos += 4 + size
    return found


def pack_fields(found):
    return b"".join(struct.pack("<HH", tag, len(d)) + d for tag, d in found)


def local_parts(data, index):
    """Member index's local header (fixed part), name, extra area and stored data."""
    e = entries(data)[index]
    at = e.offset
    name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
    name_at = at + 30
    extra_at = name_at + name_len
    data_at = extra_at + extra_len
    return data[at:at + 30], data[name_at:extra_at], data[extra_at:data_at], data[data_at:data_at + e.csize]


def set_aes_method(data, index, method):
    """The method before encryption in member index's 0x9901 fields, local and central."""
    data = bytearray(data)
    e = entries(data)[index]
    for at, fixed in ((e.offset, 30), (e.pos, 46)):
        name_len, extra_len = struct.unpack_from("<HH", data, at + (26 if fixed == 30 else 28))
        pos = at + fixed + name_len
        end = pos + extra_len
        while pos + 4 <= end:
            tag, size = struct.unpack_from("<HH", data, pos)
            if tag == 0x9901:
                struct.pack_into("<H", data, pos + 4 + 5, method)
            pos += 4 + size
    return bytes(data)


def with_central_extras(data, change):
    """The directory rebuilt with each entry's extra area replaced by change(index, extra)."""
    end_pos, n, cd_size, cd_offset = end_record(data)
    directory = b""
    for i, e in enumerate(entries(data)):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, e.pos + 28)
        head = bytearray(data[e.pos:e.pos + 46 + name_len])
        extra = change(i, data[e.pos + 46 + name_len:e.pos + 46 + name_len + extra_len])
        struct.pack_into("<H", head, 30, len(extra))
        comment_at = e.pos + 46 + name_len + extra_len
        directory += bytes(head) + extra + data[comment_at:comment_at + comment_len]
    end = bytearray(data[end_pos:])
    struct.pack_into("<I", end, 12, len(directory))
    return data[:cd_offset] + directory + bytes(end)
