#!/usr/bin/env python3
"""Extraction and packing benchmark: kavrek next to 7zz (and bsdtar) on the same AES-256 archives,
on the same processors.

usage: extract_bench.py BUILD_DIR [--scratch DIR] [--runs N] [--many-runs N] [--only LIST]
                        [--maker mkzip|7zz|both] [--procs LIST] [--pack-args ARGS] [--no-bsdtar]
                        [--smoke]

Workloads (--only takes a comma-separated list of them; default all):
  w1    one 256 MiB member (text data, deflate)
  w2    5,000 members of 1-8 KiB in 50 folders
  list  `kavrek -l` of the W2 archive (mkzip's) next to `7zz l`
  w4    a backup-like tree restored: about 10,000 files of 1-64 KiB in 500 nested folders plus 40
        files of 2-4 MiB, text and random data, packed by kavrek-pack and by 7zz
  pack  packing the W4 tree: kavrek-pack next to `7zz a -tzip -mem=AES256 -mmt=N`
  many  100,000 members of a few bytes (kavrek next to 7zz, --many-runs runs each)

--pack-args: options given to kavrek-pack in every run (split as a shell would; may be repeated,
e.g. --pack-args=--store through KAVREK_BENCH_ARGS, which is split at spaces); `--jobs N` is added
on N processors when `kavrek-pack --help` names it.

--procs: the processor counts to measure on (default 2,4,8); each program runs under
`taskset -c` of the first N processors this process may use, both programs on the same ones;
"all" runs without taskset. Counts above what the machine offers are skipped (and said so).

The archives are generated into a scratch folder (deleted afterwards) and are the same on every
run, by two makers: mkzip (kavrek-pack for W4), and 7zz (`7zz a -tzip -mem=AES256 -mx=5` of the
same files, then given encrypted names by encrypt_names, since 7zz writes none). Every extracting
program runs under answer_y (the native form of bench/answer_y.py, built with the benchmarks),
which answers kavrek's question on a pseudo-terminal and costs the others the same; an
interpreter would add its start-up (about 0.4 s here) to every timed run. The runs alternate
between the programs (hyperfine, one command line per program, rounds in changing order); the
figure is the median. After the timed runs each program runs once more under /usr/bin/time (its
peak resident set) and its output is checked byte for byte.

--smoke: tiny sizes and two runs, to see that the script and the programs still fit together
(its figures mean nothing).
"""
import argparse
import collections
import functools
import hashlib
import json
import os
import random
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "bench-password"
WORKLOADS = ("w1", "w2", "list", "w4", "pack", "many")


class Sizes:
    """The workloads' sizes; --smoke shrinks them."""

    def __init__(self, smoke):
        self.w1 = (4 if smoke else 256) << 20
        self.w2 = 200 if smoke else 5000
        self.w4_files = 300 if smoke else 10000
        self.w4_folders = 20 if smoke else 500
        self.w4_large = 2 if smoke else 40
        self.many = 2000 if smoke else 100000


# Targets, as ratios of kavrek's wall time to 7zz's on the same processors ("x"), or in seconds
# ("s"), by processor count. The peak resident set targets are in KiB.
TARGETS = {
    "W1": {8: ("x", 0.30), 2: ("x", 0.33)},
    "W2": {8: ("x", 0.12), 2: ("x", 0.27)},
    "W4 restore": {8: ("x", 0.12)},
    "W4 pack": {8: ("x", 0.5)},
    "W2 -l": {8: ("s", 0.05)},
    "many": {8: ("s", 4.0)},
}
RSS_TARGETS = {"W1": {None: 64 * 1024}, "W4 restore": {8: 96 * 1024}, "W4 pack": {8: 96 * 1024}}


def target_for(table, label, procs):
    """The target of the longest key that begins the label ("W2 -l" before "W2")."""
    keys = [k for k in table if label == k or label.startswith(k + " ")]
    if not keys:
        return None
    per = table[max(keys, key=len)]
    return per.get(procs, per.get(None))


def w2_members(count):
    """(name, size, seed) of the small members: 1-8 KiB, spread over 50 folders."""
    out = []
    for i in range(count):
        size = 1024 + (i * 7919) % (7 * 1024 + 1)
        out.append((f"d{i % 50:02d}/m{i:05d}.txt", size, i + 1))
    return out


def mkzip_gen_args(members):
    args = []
    for name, size, seed in members:
        args += ["--gen", f"{name}:{size}:text:{seed}"]
    return args


@functools.lru_cache(maxsize=None)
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


@functools.lru_cache(maxsize=None)
def sha256_of_gen(mkzip, size, seed):
    h = hashlib.sha256()
    with subprocess.Popen([mkzip, "--print-gen", f"{size}:text:{seed}"], stdout=subprocess.PIPE) as p:
        while True:
            b = p.stdout.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def make_w4_tree(mkzip, root, sizes, seed=4):
    """The backup-like tree: folders nested up to six deep, files of 1-64 KiB (sizes spread evenly
    on a log scale, so most are small), a few large ones of 2-4 MiB; seven in ten small files and
    half the large ones text (slices of mkzip's generated text), the rest random bytes. The same
    seed gives the same tree."""
    rng = random.Random(seed)
    text = generated(mkzip, 8 << 20, seed)
    folders = []
    while len(folders) < sizes.w4_folders:
        parent = rng.choice(folders) if folders and rng.random() < 0.85 else ""
        if parent.count("/") >= 6:
            continue
        folders.append(f"{parent}dir{len(folders):03d}/")
    for f in folders:
        os.makedirs(os.path.join(root, f), exist_ok=True)
    total = 0
    specs = [(int(1024 * 64 ** rng.random()), rng.random() < 0.7) for _ in range(sizes.w4_files)]
    specs += [(rng.randint(2 << 20, 4 << 20), i % 2 == 0) for i in range(sizes.w4_large)]
    for i, (size, is_text) in enumerate(specs):
        name = f"{rng.choice(folders)}file{i:05d}.{'txt' if is_text else 'bin'}"
        if is_text:
            at = rng.randrange(len(text) - size)
            data = text[at:at + size]
        else:
            data = rng.randbytes(size)
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
        total += size
    return len(specs), total


def answer_wrapper(build):
    """The pseudo-terminal wrapper built beside kavrek."""
    return os.path.join(build, "bench", "answer_y")


def prepare(out, names):
    dirs = " ".join(f"{out}/{n}" for n in names)
    return f"rm -rf {out} && mkdir -p {dirs} && sync"


def files_under(root):
    found = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            found[os.path.relpath(p, root)] = p
    return found


class Job:
    """One program's timed command: argv parts around which taskset and /usr/bin/time go."""

    def __init__(self, wrap, prog):
        self.wrap = wrap  # e.g. the answer_y wrapper (may be empty)
        self.prog = prog  # the program and its arguments

    def line(self, cpus, rss_file=None):
        pre = ["taskset", "-c", cpus] if cpus else []
        timer = ["/usr/bin/time", "-a", "-o", rss_file, "-f", "%M"] if rss_file else []
        return " ".join(shlex.quote(x) for x in pre + self.wrap + timer + self.prog)


def timed_rounds(scratch, jobs, prep, cpus, runs, warmup, cwd=None):
    """hyperfine times its commands one after the other; several short rounds in changing order
    keep a drift of the machine (page cache, other load) from landing on one program only.
    Returns the median wall time and the mean processor time (user + system) per program."""
    names = list(jobs)
    result_json = os.path.join(scratch, "hyperfine.json")
    times = {n: [] for n in names}
    cpu = {n: [] for n in names}
    rounds = max(1, runs // 2)
    for r in range(rounds):
        order = names if r % 2 == 0 else list(reversed(names))
        args = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup if r == 0 else 0),
                "--runs", str(max(1, runs // rounds)), "--prepare", f"sh -c '{prep}'",
                "--export-json", result_json]
        for n in order:
            args += ["-n", n, jobs[n].line(cpus)]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, cwd=cwd)
        with open(result_json) as f:
            for res in json.load(f)["results"]:
                times[res["command"]] += res["times"]
                cpu[res["command"]].append(res["user"] + res["system"])
    return ({n: statistics.median(times[n]) for n in names},
            {n: statistics.mean(cpu[n]) for n in names})


def checked_run(scratch, jobs, prep, cpus, cwd=None):
    """Each program once more, outside the timed runs, under /usr/bin/time: its peak resident set
    in KiB (the output it leaves is checked afterwards)."""
    rss = {}
    subprocess.run(prep, shell=True, check=True, cwd=cwd)
    for n, job in jobs.items():
        rss_file = os.path.join(scratch, "rss.txt")
        if os.path.exists(rss_file):
            os.remove(rss_file)
        subprocess.run(job.line(cpus, rss_file), shell=True, check=True, stdout=subprocess.DEVNULL, cwd=cwd)
        with open(rss_file) as f:
            rss[n] = int(f.read().split()[-1])
    return rss


def processor_sets(wanted):
    """[(count or None, taskset list)] of the counts asked for that this process may use, and the
    counts skipped."""
    allowed = sorted(os.sched_getaffinity(0))
    if wanted == "all":
        return [(None, None)], []
    sets, skipped = [], []
    for n in (int(x) for x in wanted.split(",")):
        if n < 1 or n > len(allowed):
            skipped.append(n)
        else:
            sets.append((n, ",".join(str(c) for c in allowed[:n])))
    return sets, skipped


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--scratch")
    ap.add_argument("--runs", type=int, default=6)
    ap.add_argument("--many-runs", type=int, default=1)
    ap.add_argument("--only", default=",".join(WORKLOADS))
    ap.add_argument("--maker", choices=["mkzip", "7zz", "both"], default="both")
    ap.add_argument("--procs", default="2,4,8")
    ap.add_argument("--pack-args", action="append", default=[],
                    help="extra kavrek-pack options (split as a shell would; may be repeated)")
    ap.add_argument("--no-bsdtar", action="store_true", help="leave bsdtar out of W1 and W2")
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    only = set(a.only.split(","))
    if not only <= set(WORKLOADS):
        raise SystemExit(f"--only: workloads are {','.join(WORKLOADS)}")
    sizes = Sizes(a.smoke)
    runs = 2 if a.smoke else a.runs
    proc_sets, skipped = processor_sets(a.procs)

    build = os.path.abspath(a.build)
    encrypt_names = os.path.join(build, "bench", "encrypt_names")
    kavrek = os.path.join(build, "cli", "kavrek")
    pack = os.path.join(build, "pack", "kavrek-pack")
    mkzip = os.path.join(build, "tools", "mkzip", "mkzip")
    wrap = [answer_wrapper(build), "--quiet"]
    for tool in ("7zz", "bsdtar", "hyperfine", "taskset"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing")
    pack_help = subprocess.run([pack, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
    pack_jobs = "--jobs" in pack_help
    scratch = tempfile.mkdtemp(prefix="kavrek-extract-bench-", dir=a.scratch)
    out = os.path.join(scratch, "out")
    summary = []  # (label, procs, {program: median}, {program: cpu}, {program: rss}, count)
    print(f"processors: {os.cpu_count()} on the machine, {len(os.sched_getaffinity(0))} allowed; "
          f"measured on {', '.join(str(n) if n else 'all' for n, _ in proc_sets)}"
          + (f"; skipped (more than allowed): {', '.join(map(str, skipped))}" if skipped else ""))
    print(f"load average at the start: {os.getloadavg()[0]:.2f}")
    if "pack" in only:
        print(f"kavrek-pack {'takes' if pack_jobs else 'has no'} --jobs"
              + (f"; extra options: {' '.join(a.pack_args)}" if a.pack_args else ""))

    def extract_jobs(archive, peers=("7zz", "bsdtar")):
        jobs = {"kavrek": Job(wrap, [kavrek, archive, PASSWORD, f"{out}/kavrek"])}
        if "7zz" in peers:
            jobs["7zz"] = Job(wrap, ["7zz", "x", f"-p{PASSWORD}", "-y", "-bd", f"-o{out}/7zz", archive])
        if "bsdtar" in peers and not a.no_bsdtar:
            jobs["bsdtar"] = Job(wrap, ["bsdtar", "-x", "--passphrase", PASSWORD, "-f", archive,
                                        "-C", f"{out}/bsdtar"])
        return jobs

    def measure(label, jobs, check, count=1, prep=None, cwd=None, n_runs=None):
        """Timed runs on every processor set, then one checked run of each program. jobs: the
        programs' commands, or a function of the processor count giving them."""
        jobs_on = jobs if callable(jobs) else (lambda procs: jobs)
        for procs, cpus in proc_sets:
            jobs = jobs_on(procs)
            prep = prep or prepare(out, jobs)
            med, cpu = timed_rounds(scratch, jobs, prep, cpus, n_runs or runs, 0 if n_runs == 1 else 1, cwd)
            rss = checked_run(scratch, jobs, prep, cpus, cwd)
            check(jobs)
            summary.append((label, procs, med, cpu, rss, count))
            print(f"  {label} on {procs or 'all'} processors: "
                  + ", ".join(f"{n} {med[n]:.3f} s" for n in med))

    def by_7zz(name, files_dir, keep=False):
        """7zz's archive of the files below files_dir, then given encrypted names; the names in
        archive order (files only)."""
        plain = os.path.join(scratch, name + "-7zz-plain.zip")
        archive = os.path.join(scratch, name + "-7zz.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", "-mx=5", f"-p{PASSWORD}", plain, "."],
                       cwd=files_dir, check=True, stdout=subprocess.DEVNULL)
        names = subprocess.run([encrypt_names, plain, archive, PASSWORD], check=True,
                               stdout=subprocess.PIPE).stdout.decode().split("\n")
        os.remove(plain)
        if not keep:
            shutil.rmtree(files_dir)
        return archive, [n for n in names if n and not n.endswith("/")]

    makers = ["mkzip", "7zz"] if a.maker == "both" else [a.maker]
    common = ["--password", PASSWORD, "--key-mode", "3", "--deflate", "--encrypt-names"]
    try:
        if "w1" in only:
            def check_w1(jobs):
                want = sha256_of_gen(mkzip, sizes.w1, 1)
                for prog in jobs:
                    files = files_under(os.path.join(out, prog))
                    if len(files) != 1:
                        raise SystemExit(f"W1: {prog} extracted {len(files)} files")
                    if sha256_of_file(next(iter(files.values()))) != want:
                        raise SystemExit(f"W1: {prog} output differs from the generated data")

            for maker in makers:
                if maker == "mkzip":
                    w1 = os.path.join(scratch, "w1.zip")
                    subprocess.run([mkzip, w1] + common + ["--gen", f"big.txt:{sizes.w1}:text:1"], check=True)
                else:
                    files = os.path.join(scratch, "w1-files")
                    os.mkdir(files)
                    with open(os.path.join(files, "big.txt"), "wb") as f:
                        subprocess.run([mkzip, "--print-gen", f"{sizes.w1}:text:1"], stdout=f, check=True)
                    w1, _ = by_7zz("w1", files)
                ratio = sizes.w1 / os.path.getsize(w1)
                print(f"W1 ({maker}): one {sizes.w1 >> 20} MiB member, AES-256, deflate, text data "
                      f"compressing {ratio:.2f}:1 ({os.path.getsize(w1)} bytes)")
                measure(f"W1 {maker}", extract_jobs(w1), check_w1)
                os.remove(w1)

        if only & {"w2", "list"}:
            def check_w2(jobs, order=None):
                """order: the member names in archive order, where it is not w2_members' order."""
                members = w2_members(sizes.w2)
                if order is not None:
                    by_name = {m[0]: m for m in members}
                    members = [by_name[n] for n in order]
                kav = files_under(os.path.join(out, "kavrek"))
                if set(kav) != {m[0] for m in members}:
                    raise SystemExit(f"W2: kavrek extracted {len(kav)} files, not the {len(members)} names")
                # The other programs do not read the encrypted names: they store under the visible
                # ones, in archive order, so their files are compared by order of the visible names.
                peers = {p: sorted(files_under(os.path.join(out, p)).items()) for p in jobs if p != "kavrek"}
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

            for maker in (makers if "w2" in only else ["mkzip"]):
                if maker == "mkzip":
                    w2 = os.path.join(scratch, "w2.zip")
                    subprocess.run([mkzip, w2] + common + mkzip_gen_args(w2_members(sizes.w2)), check=True)
                    check = check_w2
                else:
                    files = os.path.join(scratch, "w2-files")
                    for name, size, seed in w2_members(sizes.w2):
                        path = os.path.join(files, name)
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        with open(path, "wb") as f:
                            f.write(generated(mkzip, size, seed))
                    w2, order = by_7zz("w2", files)

                    def check(jobs, order=order):
                        return check_w2(jobs, order)
                print(f"W2 ({maker}): {sizes.w2} members of 1-8 KiB, AES-256, deflate, encrypted names "
                      f"({os.path.getsize(w2)} bytes)")
                if "w2" in only:
                    measure(f"W2 {maker}", extract_jobs(w2), check, sizes.w2)
                if "list" in only and maker == "mkzip":
                    listing = os.path.join(scratch, "list.txt")

                    def check_list(jobs):
                        got = subprocess.run([kavrek, "-l", w2, PASSWORD], check=True,
                                             stdout=subprocess.PIPE).stdout.decode()
                        missing = [m[0] for m in w2_members(sizes.w2) if m[0] not in got]
                        if missing:
                            raise SystemExit(f"W2 -l: {len(missing)} names not listed, e.g. {missing[0]}")
                    jobs = {"kavrek": Job(wrap, [kavrek, "-l", w2, PASSWORD]),
                            "7zz": Job(wrap, ["7zz", "l", f"-p{PASSWORD}", w2])}
                    measure("W2 -l", jobs, check_list, sizes.w2, prep=f"rm -f {listing}")
                os.remove(w2)

        if only & {"w4", "pack"}:
            tree_parent = os.path.join(scratch, "w4-src")
            tree = os.path.join(tree_parent, "w4")
            os.makedirs(tree)
            count, total = make_w4_tree(mkzip, tree, sizes)
            want = collections.Counter(sha256_of_file(p) for p in files_under(tree).values())
            print(f"W4: {count} files, {total / 2**20:.1f} MiB, in {sizes.w4_folders} nested folders "
                  f"({sizes.w4_large} of 2-4 MiB), text and random data")

            def check_tree(jobs, named=("kavrek",)):
                """kavrek's tree file by file against the source; the peers, which store under the
                visible names, by the contents of their files (each content as often as in the source)."""
                src = files_under(tree_parent)
                for prog in jobs:
                    got = files_under(os.path.join(out, prog))
                    if prog in named:
                        if set(got) != set(src):
                            raise SystemExit(f"W4: {prog} left {len(got)} files, not the {len(src)} of the tree")
                        for rel, p in src.items():
                            with open(p, "rb") as f1, open(got[rel], "rb") as f2:
                                if f1.read() != f2.read():
                                    raise SystemExit(f"W4: {prog}'s {rel} differs from the source")
                    elif collections.Counter(sha256_of_file(p) for p in got.values()) != want:
                        raise SystemExit(f"W4: {prog}'s {len(got)} files differ from the tree's contents")

            pack_opts = [w for x in a.pack_args for w in shlex.split(x)]
            if "pack" in only:
                made = os.path.join(scratch, "w4-made")

                def check_pack(jobs):
                    for n in jobs:
                        subprocess.run(["7zz", "t", f"-p{PASSWORD}", f"{made}/{n}.zip"], check=True,
                                       stdout=subprocess.DEVNULL)
                def pack_jobs_on(procs):
                    jobs_opt = ["--jobs", str(procs)] if pack_jobs and procs else []
                    mmt = [f"-mmt={procs}"] if procs else []
                    return {"kavrek-pack": Job([], [pack] + jobs_opt + pack_opts +
                                               [f"{made}/kavrek-pack.zip", PASSWORD, "w4"]),
                            "7zz": Job([], ["7zz", "a", "-tzip", "-mem=AES256", "-mx=5"] + mmt +
                                       [f"-p{PASSWORD}", "-bd", f"{made}/7zz.zip", "w4"])}
                measure("W4 pack", pack_jobs_on, check_pack, count,
                        prep=f"rm -rf {made} && mkdir -p {made} && sync", cwd=tree_parent)
                shutil.rmtree(made)

            if "w4" in only:
                for maker in makers:
                    if maker == "mkzip":
                        w4 = os.path.join(scratch, "w4-pack.zip")
                        subprocess.run([pack] + pack_opts + [w4, PASSWORD, "w4"], cwd=tree_parent, check=True,
                                       stdout=subprocess.DEVNULL)
                        label = "W4 restore kavrek-pack"
                    else:
                        w4, _ = by_7zz("w4", tree_parent, keep=True)
                        label = "W4 restore 7zz"
                    print(f"{label}: archive of {os.path.getsize(w4)} bytes")
                    measure(label, extract_jobs(w4, peers=("7zz",)), check_tree, count)
                    os.remove(w4)
            shutil.rmtree(tree_parent)

        if "many" in only:
            many = os.path.join(scratch, "many.zip")
            args = [mkzip, many] + common + ["--zip64"]
            for i in range(sizes.many):
                args += ["--text", f"d{i // 1000:03d}/m{i:06d}=member {i}"]
            # the member list goes on the command line, whose room grows with the stack limit

            def more_stack():
                resource.setrlimit(resource.RLIMIT_STACK, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            subprocess.run(args, check=True, preexec_fn=more_stack)
            print(f"many: {sizes.many} members of a few bytes, AES-256, encrypted names "
                  f"({os.path.getsize(many)} bytes)")

            def check_many(jobs):
                for prog in jobs:
                    got = files_under(os.path.join(out, prog))
                    if len(got) != sizes.many:
                        raise SystemExit(f"many: {prog} extracted {len(got)} files, not {sizes.many}")
                for i in range(0, sizes.many, 997):
                    with open(os.path.join(out, "kavrek", f"d{i // 1000:03d}", f"m{i:06d}"), "rb") as f:
                        if f.read() != f"member {i}".encode():
                            raise SystemExit(f"many: kavrek's member {i} differs")
            measure("many", extract_jobs(many, peers=("7zz",)), check_many, sizes.many, n_runs=a.many_runs)
            os.remove(many)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print()
    print(f"load average at the end: {os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
    print(f"{'workload':24} {'procs':>5} {'program':11} {'median s':>9} {'vs 7zz':>7} {'cpu s':>8} "
          f"{'vs 7zz':>7} {'peak RSS MiB':>13} {'per member':>11}")
    ok = True
    verdicts = []
    for label, procs, med, cpu, rss, count in summary:
        for n in med:
            per = f"{med[n] / count * 1e6:.0f} us" if count > 1 else ""
            print(f"{label:24} {procs or 'all':>5} {n:11} {med[n]:9.3f} {med[n] / med['7zz']:7.2f} "
                  f"{cpu[n]:8.3f} {cpu[n] / cpu['7zz']:7.2f} {rss[n] / 1024:13.1f} {per:>11}")
        ours = next(n for n in med if n.startswith("kavrek"))
        t = target_for(TARGETS, label, procs)
        if t:
            kind, limit = t
            value = med[ours] / med["7zz"] if kind == "x" else med[ours]
            good = value <= limit
            ok &= good
            unit = "x 7zz" if kind == "x" else " s"
            verdicts.append(f"{label} on {procs or 'all'} processors: {ours} <= {limit}{unit}: "
                            f"{value:.3f}{unit}, {'met' if good else 'MISSED'}")
        rt = target_for(RSS_TARGETS, label, procs)
        if rt:
            good = rss[ours] <= rt
            ok &= good
            verdicts.append(f"{label} on {procs or 'all'} processors: {ours} peak RSS <= {rt >> 10} MiB: "
                            f"{rss[ours] / 1024:.1f} MiB, {'met' if good else 'MISSED'}")
    print("\n".join(verdicts))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
