"""Raw ZIP records for the driver checks (no compression, no encryption)."""
import struct


def aes_extra(strength, version=2, method=8):
    return struct.pack("<HHH2sBH", 0x9901, 7, version, b"AE", strength, method)


def local_header(flag=0, method=0, name=b"a.txt", extra=b"", csize=0, usize=0):
    return struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flag, method, 0, 0, csize, usize, len(name), len(extra)) + name + extra


def end_record(disk=0, dir_disk=0, entries=0, dir_size=0, dir_offset=0):
    return struct.pack("<IHHHHIIH", 0x06054B50, disk, dir_disk, entries, entries, dir_size, dir_offset, 0)


def archive(flag, strength=3):
    body = local_header(flag=flag, method=99, name=b"0001", extra=aes_extra(strength), csize=3, usize=3) + b"abc"
    return body + end_record(dir_offset=len(body))
