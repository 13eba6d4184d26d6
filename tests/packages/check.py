#!/usr/bin/env python3
"""Checks the packages made from scripts/test's builds: check.py <build folder>.

Runs scripts/package --reuse on the folder's native, win64 and win32 builds (the packages go to a
scratch folder), then checks what
this machine can: the Debian package's files, its declared dependencies and its programs (run
from the unpacked package), and the Windows ZIP's programs (the 64-bit ones run under Wine).
The last line reads "N passed, M failed, K skipped".
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import traceback
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USAGE = ("Unpack zip archive with encrypted filenames\n"
         "Calling: Kavrek <ziparchive> <password> <destdir>\n"
         "  <ziparchive> - zip archive with full path\n"
         "  <password>   - encryption password\n"
         "  <destdir>    - destination directory (should be empty)\n")


class Skip(Exception):
    pass


def run(cmd, **kw):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), p.stderr.decode("utf-8", "replace")


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def pe_machine(data):
    """The machine field of a Windows executable: 0x14c for 32-bit x86, 0x8664 for x86-64."""
    check(data[:2] == b"MZ", "not an executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "no PE header")
    return struct.unpack_from("<H", data, pe + 4)[0]


class Packages:
    def __init__(self, build, scratch):
        self.build = build
        self.scratch = scratch
        # into the scratch folder: build/packages keeps what ./scripts/package made
        code, out, err = run([os.path.join(ROOT, "scripts", "package"), "--reuse", build],
                             env=dict(os.environ, KAVREK_PACKAGE_DIR=os.path.join(scratch, "out")))
        print(out + err, end="")
        check(code == 0, "scripts/package failed")
        self.debs = [l.split()[0] for l in out.splitlines() if l.endswith(".deb") or ".deb " in l]
        self.zips = [l.split()[0] for l in out.splitlines() if ".zip " in l]
        check(len(self.debs) == 1 and len(self.zips) == 1, f"one .deb and one .zip listed: {out}")
        self.deb, self.zip = self.debs[0], self.zips[0]
        self.version = self.deb.rsplit("/", 1)[-1].split("_")[1]


def deb_holds_programs_and_manual_pages(p):
    code, out, _ = run(["dpkg-deb", "-c", p.deb])
    check(code == 0, "dpkg-deb -c")
    files = {line.split()[-1] for line in out.splitlines()}
    for f in ("./usr/bin/kavrek", "./usr/bin/kavrek-pack", "./usr/share/man/man1/kavrek.1.gz",
              "./usr/share/man/man1/kavrek-pack.1.gz", "./usr/share/doc/kavrek/copyright"):
        check(f in files, f"{f} missing from the package: {sorted(files)}")


def deb_declares_what_the_programs_link(p):
    code, depends, _ = run(["dpkg-deb", "-f", p.deb, "Depends"])
    check(code == 0 and "zlib1g" in depends, f"zlib1g not declared: {depends}")
    code, linked, _ = run(["ldd", os.path.join(p.build, "native", "cli", "kavrek")])
    if "libisal" in linked:
        check("libisal" in depends, f"ISA-L linked but not declared: {depends}")


def programs_from_the_deb_run(p):
    root = os.path.join(p.scratch, "deb")
    code, _, err = run(["dpkg-deb", "-x", p.deb, root])
    check(code == 0, f"dpkg-deb -x: {err}")
    code, out, err = run([os.path.join(root, "usr", "bin", "kavrek")])
    check(code == 0 and out == USAGE and err == "", f"kavrek usage: exit {code}\n{out}{err}")
    code, out, err = run([os.path.join(root, "usr", "bin", "kavrek-pack"), "--version"])
    check(code == 0 and out == f"kavrek-pack {p.version}\n", f"kavrek-pack --version: {out}{err}")
    if shutil.which("man"):
        code, out, _ = run(["man", "-l", os.path.join(root, "usr", "share", "man", "man1", "kavrek-pack.1.gz")],
                           env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        check(code == 0 and re.search(r"kavrek-pack\s+-\s+pack\s+files", out), f"kavrek-pack.1 renders:\n{out[:300]}")


def zip_holds_both_windows_builds(p):
    with zipfile.ZipFile(p.zip) as z:
        names = z.namelist()
        top = os.path.commonprefix(names).split("/")[0] + "/"
        for bits, machine in (("win32", 0x14C), ("win64", 0x8664)):
            for program in ("kavrek.exe", "kavrek-pack.exe"):
                name = f"{top}{bits}/{program}"
                check(name in names, f"{name} missing: {names}")
                check(pe_machine(z.read(name)) == machine, f"{name} is not a {bits} program")
        for doc in ("README.txt", "LICENSE.txt"):
            check(top + doc in names, f"{doc} missing: {names}")
        # the README written for Windows users, in Windows line ends, not the sources' README.md
        check(top + "README.md" not in names, f"the Linux README is in the Windows ZIP: {names}")
        readme = z.read(top + "README.txt").decode("utf-8")
        check(readme.startswith(f"Kavrek {p.version} for Windows\r\n"), f"README.txt begins: {readme[:80]!r}")
        check("\n" not in readme.replace("\r\n", ""), "README.txt has a line end without CR")
        check("kavrek.exe -y " in readme and "--codepage" in readme, "README.txt lacks the cmd examples")


def windows_programs_run_under_wine(p):
    if not shutil.which("wine"):
        raise Skip("wine is not installed")
    out_dir = os.path.join(p.scratch, "zip")
    with zipfile.ZipFile(p.zip) as z:
        z.extractall(out_dir)
    win64 = glob.glob(os.path.join(out_dir, "*", "win64"))[0]
    code, out, err = run(["wine", os.path.join(win64, "kavrek.exe")])
    check(code == 0 and out == USAGE, f"kavrek.exe usage: exit {code}\n{out}{err}")
    code, out, err = run(["wine", os.path.join(win64, "kavrek-pack.exe"), "--version"])
    check(code == 0 and out == f"kavrek-pack {p.version}\n", f"kavrek-pack.exe --version: exit {code}\n{out}{err}")


CHECKS = [
    deb_holds_programs_and_manual_pages,
    deb_declares_what_the_programs_link,
    programs_from_the_deb_run,
    zip_holds_both_windows_builds,
    windows_programs_run_under_wine,
]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="kv-packages-") as scratch:
        try:
            packages = Packages(build, scratch)
        except Exception:
            traceback.print_exc(file=sys.stdout)
            print(f"FAIL making the packages\n0 passed, {len(CHECKS)} failed, 0 skipped")
            return 1
        for c in CHECKS:
            try:
                c(packages)
                passed += 1
                print(f"ok   {c.__name__}")
            except Skip as why:
                skipped += 1
                print(f"skip {c.__name__}: {why}")
            except Exception:
                failed += 1
                print(f"FAIL {c.__name__}")
                traceback.print_exc(file=sys.stdout)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
