"""The end-to-end cases. Each takes a Runner and raises on a failed check."""
import os

from harness import Skip, check
import zipbytes

BANNER = "Unpack zip archive with encrypted filenames\n"
USAGE = (BANNER + "Calling: Kavrek <ziparchive> <password> <destdir>\n"
         "  <ziparchive> - zip archive with full path\n"
         "  <password>   - encryption password\n"
         "  <destdir>    - destination directory (should be empty)\n")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def usage_without_arguments(r):
    for args in ([], ["only-one"], ["a.zip", "pw"]):
        res = r.run(*args)
        check(res.code == 0 and res.out == USAGE and res.err == "", f"usage for {args}", res)


def missing_archive_is_named_as_typed(r):
    res = r.run("no such.zip", "pw", "out", "ignored-fourth")
    check(res.code == 0 and res.out == BANNER + "no such.zip not found!\n", "missing archive", res)
    check(not os.path.exists(r.path("out")), "no destination created")


def directory_is_not_an_archive(r):
    os.mkdir(r.path("dir.zip"))
    res = r.run("dir.zip", "pw", "out")
    check(res.code == 0 and res.out == BANNER + "dir.zip not found!\n", "directory as archive", res)


def archive_without_mark(r):
    write(r.path("plain.zip"), zipbytes.archive(flag=0x0001))
    write(r.path("random.zip"), os.urandom(17))
    for name in ("plain.zip", "random.zip"):
        res = r.run(name, "pw", "out")
        check(res.code == 0 and res.out == BANNER + f"{name} has no encrypted filenames!\n", name, res)


def destination_cannot_be_created(r):
    write(r.path("enc.zip"), zipbytes.archive(flag=0x0101))
    write(r.path("blocker"), b"x")
    dest = os.path.join("blocker", "sub")
    res = r.run("enc.zip", "pw", dest)
    check(res.code == 0 and res.out == BANNER + f"Could not create {dest}\n", "blocked destination", res)


def destination_without_parent_is_created_here(r):
    write(r.path("enc.zip"), zipbytes.archive(flag=0x0101))
    res = r.run("enc.zip", "pw", "out")
    check(res.code == 0 and res.err == "", "relative destination", res)
    check(os.path.isdir(r.path("out")), "out created in the current directory")


def empty_destination_is_an_exception(r):
    write(r.path("enc.zip"), zipbytes.archive(flag=0x0101))
    res = r.run("enc.zip", "pw", "")
    check(res.code == 1 and "EInOutError" in res.err and "Unable to create directory" in res.err,
          "empty destination", res)


def unreadable_archive_is_an_exception(r):
    if r.mode == "wine" or os.geteuid() == 0:
        raise Skip("root reads every file, and Wine maps permissions its own way")
    path = r.path("locked.zip")
    write(path, zipbytes.archive(flag=0x0101))
    os.chmod(path, 0)
    res = r.run("locked.zip", "pw", "out")
    check(res.code == 1 and "EFOpenError" in res.err, "unreadable archive", res)


def split_archive_with_missing_first_segment(r):
    write(r.path("set.zip"), zipbytes.end_record(disk=2))
    res = r.run("set.zip", "pw", "out")
    check(res.code == 1 and "EFOpenError" in res.err and "set.z01" in res.err, "missing first segment", res)


ALL = [
    usage_without_arguments,
    missing_archive_is_named_as_typed,
    directory_is_not_an_archive,
    archive_without_mark,
    destination_cannot_be_created,
    destination_without_parent_is_created_here,
    empty_destination_is_an_exception,
    unreadable_archive_is_an_exception,
    split_archive_with_missing_first_segment,
]
