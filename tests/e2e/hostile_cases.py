"""End-to-end cases of archives made to deceive: changed from outside, or made by someone who
knows the password. Each is refused (or, where the archive is sound after all, read as defined)."""
import os
import random
import struct
import time
import zlib

from harness import check
from cases import BANNER, PASSWORD, extracting, gen_bytes, mkzip, read, run_y, scanned, scanned_once, tree, unattended, write
import zippatch

REFUSED = 'Error reading from "x.zip" ()\n'


def refused_at(r, archive, member, n, what):
    """x.zip made of archive, run over out/ where member holds b"precious": the run stops at member
    with an empty reason and leaves the file as it was."""
    write(r.path("x.zip"), archive)
    if not os.path.isdir(r.path("out")):
        os.mkdir(r.path("out"))
    write(r.path("out", member), b"precious")
    res = run_y(r, "x.zip", "out")
    check(res.code == 2 and res.out == unattended(r, "x.zip", "out", n) + extracting(member) + REFUSED, what, res)
    check(read(r.path("out", member)) == b"precious", what + ": the file of that name changed")


def sizes_are_held_to_the_directory(r):
    # The directory's sizes are the ones a user is shown: a local header that gives others fails
    # the member. An entry with sizes 0 and 0 (it looks like a folder) but bit 0 set is read from
    # its local header, which still bounds it.
    text = gen_bytes(r, "30000:text:4")
    write(r.path("text"), text)
    mkzip(r, "m.zip", "--deflate", "--add", "a=text", "--text", "b=more")
    data = read(r.path("m.zip"))
    e = zippatch.entries(data)[0]
    rows = [
        ("directory uncompressed size smaller", zippatch.set_central(data, 0, usize=1000)),
        ("directory uncompressed size larger", zippatch.set_central(data, 0, usize=e.usize + 1)),
        ("local uncompressed size larger", zippatch.set_local(data, 0, usize=e.usize * 100)),
        ("directory sizes 0 and 0, local uncompressed size too small",
         zippatch.set_local(zippatch.set_central(data, 0, csize=0, usize=0), 0, usize=1000)),
    ]
    for what, archive in rows:
        refused_at(r, archive, "a", 2, what)
    # the test run gives the same reason as the extraction
    write(r.path("x.zip"), rows[0][1])
    res = r.run("-t", "x.zip", PASSWORD)
    check(res.code == 2 and "Testing: a  FAILED: damaged or altered: its local header disagrees" in res.out
          and "Testing: b  OK" in res.out, "-t names the disagreeing header", res)
    write(r.path("x.zip"), zippatch.set_central(data, 0, csize=0, usize=0))
    res = run_y(r, "x.zip", "fresh")
    check(res.code == 0 and res.err == "" and res.out == unattended(r, "x.zip", "fresh", 2) + extracting("a", "b"),
          "directory sizes 0 and 0 with bit 0", res)
    check(tree(r.path("fresh")) == {"a": text, "b": b"more"}, "read from the local header")


def a_failed_name_is_not_forgotten(r):
    # The first entry's name fails its authentication; good names after it do not clear that.
    mkzip(r, "x.zip", "--text", "PLAIN-evil.sh=echo owned", "--text", "b=2", "--text", "c=3",
          "--damage", "flip-name:0")
    res = run_y(r, "x.zip", "out")
    # the count is written once without a terminal; the error line starts on a line of its own
    check(res.code == 2 and res.out == BANNER + scanned_once(3) + "\n" + REFUSED, "run", res)
    check(not os.path.exists(r.path("out")), "nothing extracted (the folder this run made is taken away)")


def members_without_an_encrypted_name_are_named(r):
    # An encrypted member without an encrypted name (no 0x9909 field, or no bit 8 in its entry) in
    # an archive marked as one with encrypted names keeps its plain name, and the run says so.
    def note(name):
        return f'kavrek: member "{name}" has no encrypted name: its name is not authenticated\n'

    mkzip(r, "f.zip", "--text", "a=1", "--text", "b=2", "--damage", "no-name-field:1")
    res = run_y(r, "f.zip", "out")
    check(res.code == 0 and res.err == note("00000002") and
          res.out == unattended(r, "f.zip", "out", 2) + extracting("a", "00000002"), "no 0x9909 field", res)
    check(tree(r.path("out")) == {"a": b"1", "00000002": b"2"}, "on disk")
    mkzip(r, "g.zip", "--text", "a=1", "--text", "b=2")
    data = read(r.path("g.zip"))
    write(r.path("g.zip"), zippatch.set_central(data, 0, flag=zippatch.entries(data)[0].flag & ~0x100))
    res = run_y(r, "g.zip", "out2")
    check(res.code == 0 and res.err == note("00000001") and
          res.out == unattended(r, "g.zip", "out2", 2) + extracting("00000001", "b"), "no bit 8", res)


def stacked_name_fields_cost_one_key_each(r):
    # Only an entry's last 0x9909 field is its name: 1,900 fields with salts of their own before it
    # are neither decrypted nor counted, and cost no key work (one key per field took seconds).
    members = []
    for i in range(8):
        members += ["--text", f"n{i}=x"]
    mkzip(r, "s.zip", *members)
    rng = random.Random(7)

    def stacked(_i, extra):
        junk = b"".join(struct.pack("<HH", 0x9909, 30) + bytes(rng.getrandbits(8) for _ in range(30))
                        for _ in range(1900))
        return junk + extra

    write(r.path("x.zip"), zippatch.with_central_extras(read(r.path("s.zip")), stacked))
    started = time.time()
    res = run_y(r, "s.zip", "plain")
    plain = time.time() - started
    started = time.time()
    res = run_y(r, "x.zip", "out")
    seconds = time.time() - started
    print(f"     8 entries of 1,901 name fields: {seconds:.2f} s (of one name field: {plain:.2f} s)")
    check(res.code == 0 and res.out == unattended(r, "x.zip", "out", 8) +
          extracting(*[f"n{i}" for i in range(8)]), "run", res)
    check(seconds < plain + 2.5, f"{seconds:.2f} s against {plain:.2f} s")


def nested_local_headers_extract_once(r):
    # Forty local headers, each in an extra field of the one before, all reach one stored body of
    # about 300 bytes (less than a header's name) that inflates to 256 KiB. Each claim covers its
    # header's name and extra field: the body is extracted once.
    mkzip(r, "z.zip", "--deflate", "--gen", "z:256K:zeros")
    data = read(r.path("z.zip"))
    fixed, _name, extra, body = zippatch.local_parts(data, 0)
    name = b"n" * 1000
    nested = b""
    for _ in range(40):
        inner = extra + (struct.pack("<HH", 0xCAFE, len(nested)) + nested if nested else b"")
        nested = fixed[:26] + struct.pack("<HH", len(name), len(inner)) + name + inner
    step = 30 + len(name) + len(extra) + 4
    e = zippatch.entries(data)[0]
    entry = bytearray(data[e.pos:e.pos + e.length])
    directory = b""
    for k in range(40):
        struct.pack_into("<I", entry, 42, k * step)
        directory += bytes(entry)
    head = nested + body
    archive = head + directory + struct.pack("<IHHHHIIH", zippatch.END_SIG, 0, 0, 40, 40, len(directory), len(head), 0)
    write(r.path("x.zip"), archive)
    res = run_y(r, "x.zip", "out")
    check(res.code == 2 and res.out == unattended(r, "x.zip", "out", 40) + extracting("z", "z") + REFUSED, "run", res)
    check(len(body) < len(name), "a body shorter than a name")
    check(tree(r.path("out")) == {"z": bytes(256 << 10)}, "extracted once")


def authentic_members_must_be_whole(r):
    # Made with the password: a deflate stream cut off half-way (no final block), and an AE-1
    # member whose CRC does not fit. Both authenticate, neither is whole. An AE-2 member's CRC
    # field means nothing, so one that is not 0 is accepted, as other readers do.
    text = gen_bytes(r, "20020:text:5")
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = packer.compress(text) + packer.flush()
    write(r.path("cut"), packed[:len(packed) // 2])
    write(r.path("text"), text)
    mkzip(r, "c.zip", "--store", "--add", "a=cut", "--text", "b=more")
    cut = zippatch.set_aes_method(read(r.path("c.zip")), 0, 8)
    cut = zippatch.set_local(zippatch.set_central(cut, 0, usize=len(text)), 0, usize=len(text))
    refused_at(r, cut, "a", 2, "deflate stream cut short")
    mkzip(r, "w.zip", "--ae", "1", "--deflate", "--add", "a=text", "--text", "b=more")
    data = read(r.path("w.zip"))
    crc = zippatch.entries(data)[0].crc ^ 1
    refused_at(r, zippatch.set_local(zippatch.set_central(data, 0, crc=crc), 0, crc=crc), "a", 2, "AE-1 CRC wrong")
    mkzip(r, "k.zip", "--ae", "2", "--deflate", "--add", "a=text", "--text", "b=more")
    data = read(r.path("k.zip"))
    write(r.path("x.zip"), zippatch.set_local(zippatch.set_central(data, 0, crc=0x12345678), 0, crc=0x12345678))
    res = run_y(r, "x.zip", "ae2")
    check(res.code == 0 and tree(r.path("ae2")) == {"a": text, "b": b"more"}, "AE-2 CRC not looked at", res)


def failures_sharing_a_code_keep_their_reason(r):
    # Several failures of a member give the code 0x10B; each is named for what it is, by the
    # extraction's diagnosis and by -t alike: stored data too short for the AES header (the
    # directory and the local header agree on 5 bytes) are no surplus of data, and a member whose
    # data give more than both records declare is not one that failed its authentication.
    text = gen_bytes(r, "30000:text:4")
    write(r.path("text"), text)
    mkzip(r, "m.zip", "--deflate", "--add", "a=text", "--text", "b=more")
    data = read(r.path("m.zip"))
    short = "its stored data are too short to hold its encryption header"
    more = "it gives more data than it declares"
    rows = [
        ("stored data of 5 bytes", zippatch.set_local(zippatch.set_central(data, 0, csize=5), 0, csize=5),
         "is damaged or cut short: " + short, "damaged or cut short: " + short),
        ("both records declare less than the data give",
         zippatch.set_local(zippatch.set_central(data, 0, usize=1000), 0, usize=1000),
         "is damaged or altered: " + more, "damaged or altered: " + more),
    ]
    for what, archive, diagnosis, tested in rows:
        refused_at(r, archive, "a", 2, what)
        res = run_y(r, "x.zip", "again")
        check(res.err == f'kavrek: member "a" {diagnosis}\n', what + ": diagnosis", res)
        res = r.run("-t", "x.zip", PASSWORD)
        check(res.code == 2 and f"Testing: a  FAILED: {tested}\n" in res.out and "Testing: b  OK" in res.out,
              what + ": -t", res)


ALL = [
    sizes_are_held_to_the_directory,
    failures_sharing_a_code_keep_their_reason,
    a_failed_name_is_not_forgotten,
    members_without_an_encrypted_name_are_named,
    stacked_name_fields_cost_one_key_each,
    nested_local_headers_extract_once,
    authentic_members_must_be_whole,
]
