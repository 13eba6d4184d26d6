#!/usr/bin/env python3
"""Extraction benchmark: kavrek next to 7zz and bsdtar on the same AES-256 archives.

usage: extract_bench.py BUILD_DIR [--scratch DIR] [--runs N] [--only w1|w2] [--maker mkzip|7zz|both]

The archives are generated into a scratch folder (deleted afterwards) and are the same on every
run, by two makers: mkzip, and 7zz (`7zz a -tzip -mem=AES256 -mx=5` of the same files, then given
encrypted names by encrypt_names, since 7zz writes none). Every program runs under answer_y (the
native form of bench/answer_y.py, built with the benchmarks), which answers kavrek's question on a
pseudo-terminal and costs the others the same; an interpreter would add its start-up (about 0.4 s
here) to every timed run. The runs alternate between the programs
(hyperfine, one command line per program). The extracted output of each program is checked
once per workload, outside the timed runs.
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "bench-password"
W1_SIZE = 256 << 20
W2_COUNT = 5000


def w2_members():
    """(name, size, seed) of the 5,000 small members: 1-8 KiB, spread over 50 folders."""
    out = []
    for i in range(W2_COUNT):
        size = 1024 + (i * 7919) % (7 * 1024 + 1)
        out.append((f"d{i % 50:02d}/m{i:05d}.txt", size, i + 1))
    return out


def mkzip_gen_args(members):
    args = []
    for name, size, seed in members:
        args += ["--gen", f"{name}:{size}:text:{seed}"]
    return args


def generated(mkzip, size, seed):
    return subprocess.run([mkzip, "--print-gen", f"{size}:text:{seed}"], check=True,
                          stdout=subprocess.PIPE).stdout


def sha256_of_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                return h.hexdigest()
            h.update(b)


def sha256_of_gen(mkzip, size, seed):
    h = hashlib.sha256()
    with subprocess.Popen([mkzip, "--print-gen", f"{size}:text:{seed}"], stdout=subprocess.PIPE) as p:
        while True:
            b = p.stdout.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def answer_wrapper(kavrek):
    """The pseudo-terminal wrapper built beside kavrek."""
    return os.path.join(os.path.dirname(os.path.dirname(kavrek)), "bench", "answer_y")


def commands(kavrek, archive, out):
    """Each program's command line, extracting archive into out (made empty before each run)."""
    wrap = f"{answer_wrapper(kavrek)} --quiet"
    return {
        "kavrek": f"{wrap} {kavrek} {archive} {PASSWORD} {out}/kavrek",
        "7zz": f"{wrap} 7zz x -p{PASSWORD} -y -bd -o{out}/7zz {archive}",
        "bsdtar": f"{wrap} bsdtar -x --passphrase {PASSWORD} -f {archive} -C {out}/bsdtar",
    }


def prepare(out):
    return f"rm -rf {out} && mkdir -p {out}/kavrek {out}/7zz {out}/bsdtar && sync"


def peak_rss_kib(cmd, out, scratch, runs=3):
    """Largest peak resident set of the program over a few runs, from /usr/bin/time standing
    between the wrapper and the program (the wrapper's own fork would count otherwise)."""
    rss_file = os.path.join(scratch, "rss.txt")
    if os.path.exists(rss_file):
        os.remove(rss_file)
    timed = cmd.replace("--quiet ", f"--quiet /usr/bin/time -a -o {rss_file} -f %M ", 1)
    for _ in range(runs):
        subprocess.run(prepare(out), shell=True, check=True)
        subprocess.run(timed, shell=True, check=True, stdout=subprocess.DEVNULL)
    with open(rss_file) as f:
        return max(int(x) for x in f.read().split())


def files_under(root):
    found = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            found[os.path.relpath(p, root)] = p
    return found


def check_w1(mkzip, out):
    want = sha256_of_gen(mkzip, W1_SIZE, 1)
    for prog in ("kavrek", "7zz", "bsdtar"):
        files = files_under(os.path.join(out, prog))
        if len(files) != 1:
            raise SystemExit(f"W1: {prog} extracted {len(files)} files")
        got = sha256_of_file(next(iter(files.values())))
        if got != want:
            raise SystemExit(f"W1: {prog} output differs from the generated data")
    print("W1 output checked: all three programs wrote the generated 256 MiB byte for byte")


def check_w2(mkzip, out, order=None):
    """order: the member names in archive order, where it is not w2_members' order."""
    members = w2_members()
    if order is not None:
        by_name = {m[0]: m for m in members}
        members = [by_name[n] for n in order]
    kav = files_under(os.path.join(out, "kavrek"))
    if set(kav) != {m[0] for m in members}:
        raise SystemExit(f"W2: kavrek extracted {len(kav)} files, not the {len(members)} names")
    # The other programs do not read the encrypted names: they store under the visible ones,
    # in archive order, so their files are compared by order of the visible names.
    peers = {p: sorted(files_under(os.path.join(out, p)).items()) for p in ("7zz", "bsdtar")}
    for i, (name, size, seed) in enumerate(members):
        want = generated(mkzip, size, seed)
        with open(kav[name], "rb") as f:
            if f.read() != want:
                raise SystemExit(f"W2: kavrek's {name} differs from the generated data")
        for prog, files in peers.items():
            if len(files) != len(members):
                raise SystemExit(f"W2: {prog} extracted {len(files)} files")
            with open(files[i][1], "rb") as f:
                if f.read() != want:
                    raise SystemExit(f"W2: {prog}'s member {i} differs from the generated data")
    print(f"W2 output checked: {len(members)} members of each program byte for byte")


def bench(label, kavrek, archive, scratch, runs, warmup):
    out = os.path.join(scratch, "out")
    cmds = commands(kavrek, archive, out)
    names = list(cmds)
    result_json = os.path.join(scratch, f"{label}.json")
    # hyperfine times its commands one after the other; several short rounds in changing order
    # keep a drift of the machine (page cache, other load) from landing on one program only.
    times = {n: [] for n in names}
    cpu = {n: [] for n in names}
    rounds = max(1, runs // 2)
    for r in range(rounds):
        order = names if r % 2 == 0 else list(reversed(names))
        args = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup if r == 0 else 0),
                "--runs", str(runs // rounds), "--prepare", f"sh -c '{prepare(out)}'", "--export-json", result_json]
        for n in order:
            args += ["-n", n, cmds[n]]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        with open(result_json) as f:
            for res in json.load(f)["results"]:
                times[res["command"]] += res["times"]
                cpu[res["command"]].append(res["user"] + res["system"])
    med = {n: statistics.median(times[n]) for n in names}
    # mean processor time (user + system) per run, the rounds' means averaged: steadier than
    # the wall time on a loaded machine
    cpu_mean = {n: statistics.mean(cpu[n]) for n in names}
    return cmds, out, med, cpu_mean


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--scratch")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--only", choices=["w1", "w2"])
    ap.add_argument("--maker", choices=["mkzip", "7zz", "both"], default="both")
    a = ap.parse_args()
    encrypt_names = os.path.join(a.build, "bench", "encrypt_names")

    kavrek = os.path.join(a.build, "cli", "kavrek")
    mkzip = os.path.join(a.build, "tools", "mkzip", "mkzip")
    for tool in ("7zz", "bsdtar", "hyperfine"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing")
    scratch = tempfile.mkdtemp(prefix="kavrek-extract-bench-", dir=a.scratch)
    try:
        common = ["--password", PASSWORD, "--key-mode", "3", "--deflate", "--encrypt-names"]
        summary = []

        def measure(label, archive, check, count, target, rss_target):
            """Timed runs, then one run of each program whose output is checked, then peak RSS."""
            cmds, out, med, cpu = bench(label.lower(), kavrek, archive, scratch, a.runs, 1)
            subprocess.run(prepare(out), shell=True, check=True)
            for n in cmds:
                subprocess.run(cmds[n], shell=True, check=True, stdout=subprocess.DEVNULL)
            check(mkzip, out)
            rss = {n: peak_rss_kib(cmds[n], out, scratch) for n in cmds}
            return (label, med, cpu, rss, count, target, rss_target)

        makers = ["mkzip", "7zz"] if a.maker == "both" else [a.maker]

        def by_7zz(name, files_dir):
            """7zz's archive of the files below files_dir, then given encrypted names; the names in
            archive order (files only)."""
            plain = os.path.join(scratch, name + "-7zz-plain.zip")
            archive = os.path.join(scratch, name + "-7zz.zip")
            subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", "-mx=5", f"-p{PASSWORD}", plain, "."],
                           cwd=files_dir, check=True, stdout=subprocess.DEVNULL)
            names = subprocess.run([encrypt_names, plain, archive, PASSWORD], check=True,
                                   stdout=subprocess.PIPE).stdout.decode().split("\n")
            os.remove(plain)
            shutil.rmtree(files_dir)
            return archive, [n for n in names if n and not n.endswith("/")]

        if a.only in (None, "w1"):
            for maker in makers:
                if maker == "mkzip":
                    w1 = os.path.join(scratch, "w1.zip")
                    subprocess.run([mkzip, w1] + common + ["--gen", f"big.txt:{W1_SIZE}:text:1"], check=True)
                else:
                    files = os.path.join(scratch, "w1-files")
                    os.mkdir(files)
                    with open(os.path.join(files, "big.txt"), "wb") as f:
                        subprocess.run([mkzip, "--print-gen", f"{W1_SIZE}:text:1"], stdout=f, check=True)
                    w1, _ = by_7zz("w1", files)
                ratio = W1_SIZE / os.path.getsize(w1)
                print(f"W1 ({maker}): one {W1_SIZE >> 20} MiB member, AES-256, deflate, text data "
                      f"compressing {ratio:.2f}:1 ({os.path.getsize(w1)} bytes)")
                summary.append(measure(f"W1 {maker}", w1, check_w1, 1, 0.4, 64 * 1024))
                os.remove(w1)
        if a.only in (None, "w2"):
            for maker in makers:
                if maker == "mkzip":
                    w2 = os.path.join(scratch, "w2.zip")
                    subprocess.run([mkzip, w2] + common + mkzip_gen_args(w2_members()), check=True)
                    check = check_w2
                else:
                    files = os.path.join(scratch, "w2-files")
                    for name, size, seed in w2_members():
                        path = os.path.join(files, name)
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        with open(path, "wb") as f:
                            f.write(generated(mkzip, size, seed))
                    w2, order = by_7zz("w2", files)

                    def check(mk, out, order=order):
                        return check_w2(mk, out, order)
                print(f"W2 ({maker}): {W2_COUNT} members of 1-8 KiB, AES-256, deflate, encrypted names "
                      f"({os.path.getsize(w2)} bytes)")
                summary.append(measure(f"W2 {maker}", w2, check, W2_COUNT, 0.5, None))
                os.remove(w2)

        print()
        print(f"load average at the end: {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
        print(f"{'workload':10} {'program':8} {'median s':>9} {'vs 7zz':>7} {'cpu s':>7} {'vs 7zz':>7} "
              f"{'peak RSS MiB':>13} {'per member':>11}")
        ok = True
        for label, med, cpu, rss, count, target, rss_target in summary:
            for n in med:
                per = f"{med[n] / count * 1e6:.0f} us" if count > 1 else ""
                print(f"{label:10} {n:8} {med[n]:9.3f} {med[n] / med['7zz']:7.2f} {cpu[n]:7.3f} "
                      f"{cpu[n] / cpu['7zz']:7.2f} {rss[n] / 1024:13.1f} {per:>11}")
            r = med["kavrek"] / med["7zz"]
            verdict = "met" if r <= target else "MISSED"
            ok &= r <= target
            line = f"{label} target kavrek <= {target}x 7zz: {r:.2f}x, {verdict}"
            if rss_target:
                rv = "met" if rss["kavrek"] <= rss_target else "MISSED"
                ok &= rss["kavrek"] <= rss_target
                line += f"; peak RSS <= {rss_target >> 10} MiB: {rss['kavrek'] / 1024:.1f} MiB, {rv}"
            print(line)
        return 0 if ok else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
