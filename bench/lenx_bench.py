#!/usr/bin/env python3
"""Times a Release lenx against the tools people would otherwise chain.

Builds lenx in build-bench/ and runs its parts (all, or those --only names):
large files on tmpfs (and --disk), a cut on XFS with reflink with the space
it takes, many runs on small files, an unaligned cut on loop-mounted XFS,
ext4 and btrfs, cuts of a sparse file, a pad with zeros, cuts and pads on
disk beside commands that sync what they write, and a long fill of 0xFF on
the file systems that share blocks, with the space it takes. Every case
holds lenx against the limit: bench/lenx_limit.c, built beside lenx, does
the switch's work by the shortest sequence of system calls with lenx's
durability, by each route of the bytes. Every command of a part runs round
by round (one warm-up round first, which checks the results byte for
byte), with its files restored before each run outside the timed part.
Then counts what times cannot show on a noisy machine: the system calls of
each switch by either route of the bytes (strace -c), and peak memory.

    python3 bench/lenx_bench.py [--only PARTS] [--size 256M] [--rounds 7]

Only the standard library is used; missing tools are installed from Debian
when running as root, and the loop-mounted file systems need root.
"""

import argparse
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30
LONGEST_LENGTH = (1 << 63) - 1  # lenx reads lengths as signed 64-bit numbers

# Command on PATH -> the Debian package that has it.
NEEDED_TOOLS = {
    "cmake": "cmake", "c++": "g++", "strace": "strace", "bash": "bash",
    "objcopy": "binutils", "head": "coreutils", "tail": "coreutils",
    "dd": "coreutils", "cp": "coreutils", "truncate": "coreutils",
    "cat": "coreutils", "tr": "coreutils", "sh": "dash", "git": "git",
    "/usr/bin/time": "time",
}

# The goals, as the largest allowed ratio of lenx's time to the peer's, for
# each place that has goals: (task, peer label) -> ratio.
GOALS = {
    "tmpfs": {
        ("-cb", "tail -c"): 0.8,
        ("-cb", "dd bs=1M skip"): 1.0,
        ("-ce", "head -c"): 0.9,
        ("-ce", "dd bs=1M"): 1.1,
        ("-fe", "objcopy --pad-to"): 0.7,
        ("-fe", "cat + head | tr"): 0.7,
        ("-fb", "objcopy --pad-to"): 0.7,
        ("-fb", "head | tr + cat"): 0.7,
    },
    "xfs": {
        ("-ce", "head -c"): 0.05,
    },
    "small": {
        ("-ce", "truncate -s"): 0.85,
        ("-ce", "head -c + mv"): 0.5,
        ("-fe", "objcopy --pad-to + mv"): 0.4,
    },
    # Against dd with the same durability as lenx: conv=fsync once lenx
    # syncs its new file, plain dd until then.
    "unaligned": 1.1,
    "sparse": {
        ("-ce", "dd conv=sparse"): 1.0,
        ("-cb", "dd conv=sparse"): 1.0,
    },
    "zero fill": {
        ("-fe", "cat + head /dev/zero"): 0.05,
    },
    "durability": {
        ("-ce", "dd bs=1M conv=fsync"): 1.2,
    },
}
# Against the limit program, the fastest of its routes, in every case: the
# largest allowed ratio of lenx's time to the limit's.
LIMIT_GOAL = 1.15
# A long fill of 0xFF where blocks are shared, against the limit that clones
# it; and the space the whole run may add there.
FILL_LIMIT_GOAL = 1.5
FILL_SPACE_GOAL = 3 * MIB
FILL_FROM = MIB
FILL_TO = GIB
# On the XFS, the backup and the new file together may take at most this
# much more space than the old file alone did.
XFS_SPACE_GOAL = 0.10
XFS_FILE_SIZE = GIB
# Every loop-mounted file system lives in a sparse image of this size; the
# largest use is the XFS part's 1 GiB file, its copy and two halves, and
# the sparse file's part on ext4 (4 GiB long, of which a lenx that wrote
# its holes out would write 2 GiB).
LOOP_IMAGE_SIZE = 8 * GIB
LOOP_SPACE_NEEDED = 4 * GIB  # of real space under the image, at most
PEAK_MEMORY_GOAL_MIB = 2
# The most system calls (strace -c, start-up included) a run may make that
# cuts a 1 KiB file on tmpfs to its last 512 bytes, every check kept.
SMALL_CUT_CALLS_GOAL = 55

# The small files' part: files of this size, as many as --small-files says.
SMALL_SIZE = KIB
SMALL_FILES = 1000
# The unaligned cut takes this many bytes off the start, so that the copy
# starts off every block boundary.
UNALIGNED_LEAD = 12345
# The sparse file: 4 GiB, all holes but SPARSE_CHUNK bytes at each offset,
# two in each half, off block boundaries. Both cuts keep a byte less than
# half of it, two of the chunks each, so that the -cb starts off every block
# boundary; the new file may take at most SPARSE_SPACE_GOAL times the data
# it keeps.
SPARSE_SIZE = 4 * GIB
SPARSE_CHUNK = MIB
SPARSE_DATA = (0, GIB + 12345, 3 * GIB - 12345, 4 * GIB - MIB)
SPARSE_KEEP = SPARSE_SIZE // 2 - 1
SPARSE_SPACE_GOAL = 2
# The zero fill: -fe with fill 0 from this length to that one; the new file
# may take at most ZERO_FILL_SPACE_GOAL bytes.
ZERO_FILL_FROM = MIB
ZERO_FILL_TO = GIB + MIB
ZERO_FILL_SPACE_GOAL = 2 * MIB

PARTS = ("large", "xfs", "small", "unaligned", "sparse", "zero",
         "durability", "fill", "counts")

# The strace file has this many bytes in front of the part a -cb keeps, so
# the copy starts off any block boundary, as it would in real use.
STRACE_LEAD = 12345


def parse_size(text):
    match = re.fullmatch(r"(\d+)([KMG]?)(i?B)?", text.strip(), re.IGNORECASE)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text!r}")
    scale = {"": 1, "K": KIB, "M": MIB, "G": GIB}[match.group(2).upper()]
    return int(match.group(1)) * scale


def say(text=""):
    print(text, flush=True)


def install(packages):
    say("installing " + " ".join(packages))
    subprocess.run(["apt-get", "update", "-q"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends"]
                   + packages, check=True, stdout=subprocess.DEVNULL)


def can_install():
    return os.geteuid() == 0 and shutil.which("apt-get") is not None


def ensure_tools():
    missing = sorted({pkg for cmd, pkg in NEEDED_TOOLS.items()
                      if shutil.which(cmd) is None})
    if not missing:
        return
    if not can_install():
        sys.exit("missing tools; install the Debian packages: " +
                 " ".join(missing))
    install(missing)


def build_release():
    build = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build,
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "lenx"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "lenx")


def file_system_type(path):
    # findmnt names ext4 as such; stat -f only knows "ext2/ext3".
    for argv in (["findmnt", "-n", "-o", "FSTYPE", "--target", path],
                 ["stat", "-f", "-c", "%T", path]):
        try:
            result = subprocess.run(argv, capture_output=True, text=True)
        except FileNotFoundError:
            continue
        if result.returncode == 0 and result.stdout.strip():
            # Mounts stacked on one point are listed once each; the last one
            # is on top.
            return result.stdout.split()[-1]
    return "?"


def write_random_file(path, size):
    with open(path, "wb") as out:
        left = size
        while left:
            chunk = min(left, 16 * MIB)
            out.write(os.urandom(chunk))
            left -= chunk


def copy_prefix(source, destination, size):
    """Copies through this process's memory, so that the copy never shares
    blocks with its source, whatever the file system."""
    with open(source, "rb") as src, open(destination, "wb") as dst:
        left = size
        while left:
            chunk = src.read(min(left, 16 * MIB))
            if not chunk:
                raise RuntimeError(f"{source} is shorter than {size} bytes")
            dst.write(chunk)
            left -= len(chunk)


def remove(*paths):
    for path in paths:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def spawn_and_wait(argv, stdout_path=None):
    """Runs argv with stdout going to a new stdout_path (as a shell's > does)
    or to /dev/null. Returns (wall seconds, exit status). The clock covers
    the start of the process to its reaping, nothing else."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, stdout_path or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    started = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, wait_status, _ = os.wait4(pid, 0)
    elapsed = time.perf_counter() - started
    return elapsed, os.waitstatus_to_exitcode(wait_status)


def peak_memory_kib(argv, stdout_path, work):
    """Runs argv under GNU time and returns its peak RSS in KiB, or exits.

    Not getrusage() of a child of this script: a child's ru_maxrss starts
    from the RSS of the process it was forked from, which for Python is
    several times lenx's whole footprint. GNU time is small enough to stay
    below what it measures."""
    report = os.path.join(work, "time.txt")
    status = spawn_and_wait(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                            stdout_path)[1]
    if status != 0:
        sys.exit(f"exited with {status}: {argv}")
    with open(report) as text:
        peak = int(text.read().split()[-1])
    remove(report)
    return peak


def used_bytes(path):
    """Space in use on path's file system, once everything is on disk and
    the space of removed files is free again: XFS frees it in the
    background, so the figure is read until it stays the same."""
    last = None
    for _ in range(50):
        os.sync()
        fs = os.statvfs(path)
        used = (fs.f_blocks - fs.f_bfree) * fs.f_frsize
        if used == last:
            break
        last = used
        time.sleep(0.02)
    return used


class Job:
    """One command of the table, with the bytes it must leave behind."""

    def __init__(self, task, label, argv, result, expected, stdout=None,
                 mine=None, output_bytes=None, peak=True, like=True,
                 limit=False):
        self.task = task
        self.label = label
        self.argv = argv
        self.result = result      # the file that holds the new contents
        self.expected = expected  # [("orig", offset, length) | ("fill", byte, length)]
        self.stdout = stdout
        # The lenx run that the other commands of its task are compared with.
        self.mine = label.startswith("lenx ") if mine is None else mine
        # A run of the limit program, one of the routes lenx could take.
        self.limit = limit
        # Whether a peer does what lenx does as durably (on disk, it syncs
        # what it wrote, and the old contents stay); only those count for
        # the best peer. The others show what the durability costs.
        self.like = like
        self.output_bytes = output_bytes  # bytes made, where not the result's
        # Whether the warm-up takes its peak memory and the table shows the
        # rate; not for a loop of many runs, whose peak and rate are bash's.
        self.peak = peak
        self.times = []
        self.peak_kib = 0
        self.added_bytes = []     # space taken by the run, where measured
        self.allocated = []       # the result's allocated bytes, where measured

    def output_length(self):
        return sum(piece[2] for piece in self.expected)

    def made_bytes(self):
        if self.output_bytes is not None:
            return self.output_bytes
        return self.output_length()


def verify(job, original):
    """Compares the job's result with what it should hold, byte for byte."""
    with open(job.result, "rb") as got, open(original, "rb") as orig:
        for kind, where, length in job.expected:
            if kind == "orig":
                orig.seek(where)
            left = length
            while left:
                step = min(left, 8 * MIB)
                want = orig.read(step) if kind == "orig" else bytes([where]) * step
                if got.read(step) != want:
                    return False
                left -= step
        return got.read(1) == b""


def objcopy_pad(source, out, size, pad_to, at_start):
    """objcopy pads a raw binary at its end with --pad-to and --gap-fill; at
    the start it needs a byte of fill at address 0 and the data moved up,
    and fills the gap between them."""
    argv = ["objcopy", "-I", "binary", "-O", "binary", "--gap-fill", "255",
            "--pad-to", str(pad_to)]
    if at_start:
        lead = os.path.join(os.path.dirname(out), "lead.bin")
        with open(lead, "wb") as byte:
            byte.write(b"\xff")
        argv += ["--add-section", f".lead={lead}",
                 "--set-section-flags", ".lead=alloc,load,contents",
                 "--change-section-address", ".lead=0",
                 "--change-section-address", f".data={pad_to - size}"]
    return argv + [source, out]


def limit_jobs(task, argv_tail, result, expected, shares_blocks=False):
    """The limit program's runs of one switch, one per route of the bytes:
    the kernel's copy and 1 MiB blocks, and where the file system shares
    blocks, each with the fill cloned too."""
    limit = build_tool("lenx_limit.c")
    routes = [("limit", []), ("limit, blocks", ["--blocks"])]
    if shares_blocks and task.startswith("-f"):
        routes += [("limit, fill cloned", ["--clone"]),
                   ("limit, blocks, fill cloned", ["--blocks", "--clone"])]
    return [Job(task, label, [limit] + options + argv_tail, result, expected,
                mine=False, limit=True)
            for label, options in routes]


def with_limits(jobs, shares_blocks=False):
    """jobs with the limit's runs of each lenx switch among them, just after
    that lenx."""
    out = []
    for job in jobs:
        out.append(job)
        if job.mine:
            out += limit_jobs(job.task, job.argv[1:], job.result,
                              job.expected, shares_blocks)
    return out


def make_jobs(lenx, work, size, keep, pad_to, on_disk=False,
              shares_blocks=False):
    """The large part's commands; on disk the peers that do not sync are
    shown beside ones that do, as lenx does."""
    f = os.path.join(work, "f.bin")
    out = os.path.join(work, "out.bin")
    skip = size - keep
    fill = pad_to - size
    dd = ["dd", f"if={f}", f"of={out}", "bs=1M", "iflag=skip_bytes,count_bytes",
          f"count={keep}", "status=none"]
    tail_kept = [("orig", skip, keep)]
    head_kept = [("orig", 0, keep)]
    padded_end = [("orig", 0, size), ("fill", 255, fill)]
    padded_start = [("fill", 255, fill), ("orig", 0, size)]
    fill_pipe = 'head -c "$2" /dev/zero | LC_ALL=C tr \'\\0\' \'\\377\''
    jobs = [
        Job("-cb", "lenx -cb", [lenx, "-cb", f, str(keep)], f, tail_kept),
        Job("-cb", "tail -c", ["tail", "-c", str(keep), f], out, tail_kept, out),
        Job("-cb", "dd bs=1M skip", dd + [f"skip={skip}"], out, tail_kept),
        Job("-ce", "lenx -ce", [lenx, "-ce", f, str(keep)], f, head_kept),
        Job("-ce", "head -c", ["head", "-c", str(keep), f], out, head_kept, out),
        Job("-ce", "dd bs=1M", dd, out, head_kept),
        Job("-ce", "cp + truncate",
            ["sh", "-c", 'cp "$1" "$2" && truncate -s "$3" "$1"', "sh", f,
             os.path.join(work, "f.BAK"), str(keep)], f, head_kept),
        Job("-fe", "lenx -fe", [lenx, "-fe", f, str(pad_to), "255"], f,
            padded_end),
        Job("-fe", "objcopy --pad-to", objcopy_pad(f, out, size, pad_to, False),
            out, padded_end),
        Job("-fe", "cat + head | tr",
            ["sh", "-c", '{ cat "$1"; ' + fill_pipe + '; } > "$3"', "sh", f,
             str(fill), out], out, padded_end),
        Job("-fb", "lenx -fb", [lenx, "-fb", f, str(pad_to), "255"], f,
            padded_start),
        Job("-fb", "objcopy --pad-to", objcopy_pad(f, out, size, pad_to, True),
            out, padded_start),
        Job("-fb", "head | tr + cat",
            ["sh", "-c", '{ ' + fill_pipe + '; cat "$1"; } > "$3"', "sh", f,
             str(fill), out], out, padded_start),
    ]
    if on_disk:
        for job in jobs:
            job.like = job.mine
        into_dd = ' | dd of="$3" bs=1M iflag=fullblock conv=fsync status=none'
        jobs += [
            Job("-cb", "dd bs=1M skip conv=fsync",
                dd + [f"skip={skip}", "conv=fsync"], out, tail_kept),
            Job("-ce", "dd bs=1M conv=fsync", dd + ["conv=fsync"], out,
                head_kept),
            Job("-fe", "cat + head | tr | dd conv=fsync",
                ["sh", "-c", '{ cat "$1"; ' + fill_pipe + '; }' + into_dd,
                 "sh", f, str(fill), out], out, padded_end),
            Job("-fb", "head | tr + cat | dd conv=fsync",
                ["sh", "-c", '{ ' + fill_pipe + '; cat "$1"; }' + into_dd,
                 "sh", f, str(fill), out], out, padded_start),
        ]
        # Each task's commands together, as the table shows them.
        order = ["-cb", "-ce", "-fe", "-fb"]
        jobs.sort(key=lambda job: order.index(job.task))
    return with_limits(jobs, shares_blocks)


def make_xfs_jobs(lenx, work, size, keep):
    f = os.path.join(work, "f.bin")
    out = os.path.join(work, "out.bin")
    head_kept = [("orig", 0, keep)]
    dd = ["dd", f"if={f}", f"of={out}", "bs=1M", "iflag=count_bytes",
          f"count={keep}", "status=none"]
    return with_limits([
        Job("-ce", "lenx -ce", [lenx, "-ce", f, str(keep)], f, head_kept),
        Job("-ce", "head -c", ["head", "-c", str(keep), f], out, head_kept, out,
            like=False),
        Job("-ce", "dd bs=1M", dd, out, head_kept, like=False),
        Job("-ce", "dd bs=1M conv=fsync", dd + ["conv=fsync"], out, head_kept),
    ], shares_blocks=True)


def restore(work, original, on_disk):
    """Puts the benchmark file back and clears every output; untimed."""
    f = os.path.join(work, "f.bin")
    remove(f, os.path.join(work, "f.BAK"), os.path.join(work, "out.bin"))
    copy_prefix(original, f, os.path.getsize(original))
    if on_disk:
        # Leaves no dirty pages behind whose write-back would land in the
        # next command's time (and, with shared extents, the copy in the
        # kernel would have to write them first).
        os.sync()


def run_rounds(jobs, work, rounds, warmups, prepare, check,
               measure_space=False):
    """Runs every job once per round, a different one first each round, so
    that none always runs right after the same preparation. prepare(job) is
    called, untimed, before each run; check(job, warming) after it, which
    returns what is wrong or None. The warm-up rounds are untimed and run
    under GNU time for the peak memory."""
    for round_number in range(warmups + rounds):
        warming = round_number < warmups
        shift = round_number % len(jobs)
        for job in jobs[shift:] + jobs[:shift]:
            prepare(job)
            before = used_bytes(work) if measure_space else 0
            if warming and job.peak:
                job.peak_kib = max(job.peak_kib,
                                   peak_memory_kib(job.argv, job.stdout, work))
            else:
                elapsed, status = spawn_and_wait(job.argv, job.stdout)
                if status != 0:
                    sys.exit(f"{job.label} exited with {status}: {job.argv}")
                if not warming:
                    job.times.append(elapsed)
            if measure_space:
                job.added_bytes.append(used_bytes(work) - before)
            wrong = check(job, warming)
            if wrong:
                sys.exit(f"{job.label}: {wrong}")
        say(f"  round {round_number + 1 - warmups if not warming else 'warm-up'}"
            f" done")
    return jobs


def allocated_bytes(path):
    return os.stat(path).st_blocks * 512


def check_result(job, warming, original, measure_allocated=False):
    """The result's length, its allocated space where asked, and in the
    warm-up its bytes."""
    if os.path.getsize(job.result) != job.output_length():
        return f"left {os.path.getsize(job.result)} bytes"
    if measure_allocated:
        os.sync()
        job.allocated.append(allocated_bytes(job.result))
    if warming and not verify(job, original):
        return "wrote the wrong bytes"
    return None


def time_place(jobs, work, rounds, warmups, on_disk, measure_space=False):
    original = os.path.join(work, "orig.bin")
    run_rounds(jobs, work, rounds, warmups,
               lambda job: restore(work, original, on_disk),
               lambda job, warming: check_result(job, warming, original),
               measure_space)
    remove(os.path.join(work, "f.bin"), os.path.join(work, "f.BAK"),
           os.path.join(work, "out.bin"), os.path.join(work, "lead.bin"))
    return jobs


def paired_ratio(mine, other):
    """lenx's time over the other's, paired round by round, so a slow spell
    of the machine moves both sides of a ratio alike; the median."""
    return statistics.median(a / b for a, b in zip(mine.times, other.times))


def ratio_text(ratio):
    # A ratio far below 1 keeps a digit that shows its size.
    return f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.3f}"


def fastest(jobs):
    return min(jobs, key=lambda job: statistics.median(job.times),
               default=None)


def table(place_results):
    """Prints the table; returns the verdicts as (what, met) pairs. Each
    lenx row says lenx's time over the limit's (its fastest route) and over
    the best peer's (the fastest that does the same work as durably)."""
    header = ["place", "command", "median s", "min-max s", "MiB/s", "peak MiB",
              "lenx/this", "goal", "", "vs limit", "vs best peer"]
    rows = []
    verdicts = []
    for place, goals, jobs in place_results:
        lenx_job = {}
        for job in jobs:
            if job.mine:
                lenx_job[job.task] = job
        for job in jobs:
            median = statistics.median(job.times)
            row = [place, job.label, f"{median:.3f}",
                   f"{min(job.times):.3f}-{max(job.times):.3f}",
                   f"{job.made_bytes() / MIB / median:.0f}" if job.peak
                   else "-",
                   f"{job.peak_kib / KIB:.1f}" if job.peak else "-",
                   "", "", "", "", ""]
            mine = lenx_job[job.task]
            if job is mine:
                task_jobs = [j for j in jobs if j.task == job.task]
                limit_label = goals.get("limit job")
                limit = fastest([j for j in task_jobs if j.limit and
                                 (limit_label is None or
                                  j.label == limit_label)])
                peer = fastest([j for j in task_jobs if not j.mine and
                                not j.limit and j.like])
                if limit is not None:
                    ratio = paired_ratio(mine, limit)
                    goal = goals.get("limit", LIMIT_GOAL)
                    met = ratio <= goal
                    row[7] = f"<= {goal} of limit"
                    row[8] = "met" if met else \
                        f"MISSED by {ratio / goal - 1:.0%}"
                    row[9] = f"{ratio_text(ratio)} ({limit.label})"
                    verdicts.append((f"{place} {mine.label} / {limit.label}",
                                     met))
                if peer is not None:
                    row[10] = (f"{ratio_text(paired_ratio(mine, peer))} "
                               f"({peer.label})")
            else:
                ratio = paired_ratio(mine, job)
                row[6] = ratio_text(ratio)
                goal = goals.get((job.task, job.label))
                if goal is not None:
                    row[7] = f"<= {goal}"
                    met = ratio <= goal
                    row[8] = "met" if met else \
                        f"MISSED by {ratio / goal - 1:.0%}"
                    verdicts.append((f"{place} {mine.label} / {job.label}",
                                     met))
                elif not job.like and not job.limit:
                    row[8] = "(not as durable)"
            rows.append(row)
    widths = [max(len(str(r[i])) for r in rows + [header])
              for i in range(len(header))]
    numeric = {2, 3, 4, 5, 6}

    def line(cells):
        return "  ".join(c.rjust(w) if i in numeric else c.ljust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    say(line(header))
    say(line(["-" * w for w in widths]))
    for row in rows:
        say(line(row))
    return verdicts


def default_stopping_signals():
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def strace_calls(argv, report, fallback):
    """System calls of one run, by name; with fallback, every copy_file_range
    fails with EXDEV, as on a file system that cannot copy."""
    inject = ["-e", "inject=copy_file_range:error=EXDEV"] if fallback else []
    # As a command started from a shell finds them, whatever started the
    # benchmark (nohup ignores SIGHUP, a background job may have no input):
    # lenx has calls of its own for an ignored signal or a closed descriptor.
    subprocess.run(["strace", "-c", "-o", report] + inject + argv, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   preexec_fn=default_stopping_signals)
    calls = {}
    with open(report) as text:
        for row in text:
            # % time, seconds, usecs/call, calls, [errors,] syscall
            fields = row.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and \
                    fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return calls


def syscall_counts(lenx, work, original, keep):
    """strace -c of every switch on a file a little longer than `keep`, by
    the kernel's copy and by the blocks that replace it where it refuses."""
    sample = os.path.join(work, "strace.bin")
    length = keep + STRACE_LEAD
    copy_prefix(original, sample, length)
    say(f"System calls (strace -c) with {keep} bytes ({keep / MIB:.1f} MiB) "
        f"to copy; the blocks' route is forced by failing every "
        f"copy_file_range with EXDEV")
    kept = os.path.join(work, "kept.bin")
    report = os.path.join(work, "strace.txt")
    for fallback in (False, True):
        for switch, target in (("-cb", keep), ("-ce", keep),
                               ("-fe", length + keep), ("-fb", length + keep)):
            remove(kept, os.path.join(work, "kept.BAK"))
            shutil.copyfile(sample, kept)
            # A fill only for the pads: a cut would name it as ignored.
            fill = ["255"] if switch.startswith("-f") else []
            calls = strace_calls([lenx, switch, kept, str(target)] + fill,
                                 report, fallback)
            say(f"  {'blocks' if fallback else 'kernel'} {switch}: "
                f"copy_file_range {calls.get('copy_file_range', 0)}, "
                f"read {calls.get('read', 0)}, write {calls.get('write', 0)}, "
                f"pread64 {calls.get('pread64', 0)}, "
                f"pwrite64 {calls.get('pwrite64', 0)}, "
                f"ioctl {calls.get('ioctl', 0)}, "
                f"lseek {calls.get('lseek', 0)}, "
                f"fsync {calls.get('fsync', 0)}, "
                f"syncfs {calls.get('syncfs', 0)}, "
                f"all calls {sum(calls.values())}")
    remove(sample, kept, os.path.join(work, "kept.BAK"), report)


def small_cut_calls(lenx):
    """System calls of a -cb keeping 512 bytes of a 1 KiB file on tmpfs,
    named by its whole path as a script would: what a run costs beyond its
    bytes. Returns whether the goal was met."""
    work = tempfile.mkdtemp(prefix="lenx-bench-calls-", dir=tmpfs_parent())
    try:
        sample = os.path.join(work, "small.bin")
        with open(sample, "wb") as out:
            out.write(os.urandom(KIB))
        calls = strace_calls([lenx, "-cb", sample, "512"],
                             os.path.join(work, "strace.txt"), False)
        total = sum(calls.values())
        say(f"System calls (strace -c) of a -cb of 1 KiB to 512 bytes on "
            f"{file_system_type(work)}: {total} (goal at most "
            f"{SMALL_CUT_CALLS_GOAL}: "
            f"{'met' if total <= SMALL_CUT_CALLS_GOAL else 'MISSED'})")
        return total <= SMALL_CUT_CALLS_GOAL
    finally:
        shutil.rmtree(work, ignore_errors=True)


def small_file_peaks(lenx, work, original):
    """Peak memory of each switch on a 1 MiB file, to set beside the big one."""
    sample = os.path.join(work, "small.bin")
    peaks = {}
    for switch, length in (("-cb", MIB // 2), ("-ce", MIB // 2),
                           ("-fe", MIB + MIB // 2), ("-fb", MIB + MIB // 2)):
        remove(sample, os.path.join(work, "small.BAK"))
        copy_prefix(original, sample, MIB)
        fill = ["255"] if switch.startswith("-f") else []
        peaks[switch] = peak_memory_kib([lenx, switch, sample, str(length)] +
                                        fill, None, work)
    remove(sample, os.path.join(work, "small.BAK"))
    return peaks


# How each loop-mounted file system is made; XFS with reflink so that its
# copies from block boundaries can share blocks.
MKFS = {
    "xfs": ["mkfs.xfs", "-q", "-m", "reflink=1"],
    "xfs-plain": ["mkfs.xfs", "-q", "-m", "reflink=0"],
    # Initialized in full now, so that no background writes of the inode
    # tables and the journal land in the timings.
    "ext4": ["mkfs.ext4", "-q", "-F", "-E",
             "lazy_itable_init=0,lazy_journal_init=0"],
    "btrfs": ["mkfs.btrfs", "-q", "-f"],
}
MKFS_PACKAGES = {"xfs": "xfsprogs", "xfs-plain": "xfsprogs",
                 "ext4": "e2fsprogs", "btrfs": "btrfs-progs"}
# The kinds that share blocks, where a fill can be cloned.
SHARING_KINDS = ("xfs", "btrfs")


class LoopFs:
    """A file system of the given kind in a sparse image under parent,
    mounted on a loop device, or the reason there is none."""

    def __init__(self, kind, parent, image_size, need):
        self.kind = kind
        self.image = None
        self.mount_point = None
        self.reason = None
        if os.geteuid() != 0:
            self.reason = "not root, so no loop device can be mounted"
            return
        tools = {MKFS[kind][0]: MKFS_PACKAGES[kind], "mount": "mount",
                 "umount": "mount"}
        missing = sorted({pkg for cmd, pkg in tools.items()
                          if shutil.which(cmd) is None})
        if missing:
            if not can_install():
                self.reason = (f"no {' '.join(missing)} to make an "
                               f"{kind}")
                return
            install(missing)
        # The image is sparse, but the files written into it are not.
        free = shutil.disk_usage(parent).free
        if free < need:
            self.reason = (f"{parent} has {free // MIB} MiB free for the "
                           f"image, not {need // MIB}")
            return
        self.directory = tempfile.mkdtemp(prefix=f"lenx-bench-{kind}-",
                                          dir=parent)
        self.image = os.path.join(self.directory, f"{kind}.img")
        with open(self.image, "wb") as image:
            image.truncate(image_size)
        made = subprocess.run(MKFS[kind] + [self.image], capture_output=True,
                              text=True)
        if made.returncode != 0:
            self.reason = f"{MKFS[kind][0]} failed: " + made.stderr.strip()
            return
        mount_point = os.path.join(self.directory, "mnt")
        os.mkdir(mount_point)
        mounted = subprocess.run(["mount", "-o", "loop", self.image,
                                  mount_point], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.reason = "mount -o loop failed: " + mounted.stderr.strip()
            return
        self.mount_point = mount_point

    def describe(self):
        extra = {"xfs": " with reflink", "xfs-plain": " (XFS without "
                 "reflink)"}.get(self.kind, "")
        return (f"{self.kind}{extra} on a loop device, a sparse "
                f"{os.path.getsize(self.image) / GIB:g} GiB image in "
                f"{os.path.dirname(self.directory)}")

    def close(self):
        if self.mount_point:
            subprocess.run(["umount", self.mount_point], check=False)
            self.mount_point = None
        if self.image:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.image = None


class LoopMounts:
    """Each kind of loop-mounted file system, made the first time a part
    asks for it and kept for the parts after; close() unmounts them all."""

    def __init__(self, parent):
        self.parent = parent
        self.mounts = {}

    def get(self, kind):
        """The LoopFs of that kind; its mount_point is None if it could not
        be made, and its reason says why."""
        if kind not in self.mounts:
            self.mounts[kind] = LoopFs(kind, self.parent, LOOP_IMAGE_SIZE,
                                       LOOP_SPACE_NEEDED)
        return self.mounts[kind]

    def close(self):
        for mount in self.mounts.values():
            mount.close()


def xfs_part(lenx, mounts, rounds, warmups):
    """Times -ce keeping half of a 1 GiB file on XFS with reflink, and
    measures the space the backup and the new file take there. Returns the
    table's part and the verdicts, or prints why it was skipped."""
    xfs = mounts.get("xfs")
    if xfs.mount_point is None:
        say(f"XFS with reflink: skipped ({xfs.reason})")
        return None, []
    work = tempfile.mkdtemp(prefix="lenx-bench-", dir=xfs.mount_point)
    try:
        say(f"working in {work} ({xfs.describe()})")
        original = os.path.join(work, "orig.bin")
        write_random_file(original, XFS_FILE_SIZE)
        os.sync()
        keep = XFS_FILE_SIZE // 2
        jobs = time_place(make_xfs_jobs(lenx, work, XFS_FILE_SIZE, keep), work,
                          rounds, warmups, True, measure_space=True)
        verdicts = []
        say(f"Space on the XFS after sync (statvfs), beyond the old file of "
            f"{XFS_FILE_SIZE // MIB} MiB, median over every run; goal for "
            f"lenx: backup and new file at most {XFS_SPACE_GOAL:.0%} more "
            f"than the old file alone")
        for job in jobs:
            added = statistics.median(job.added_bytes)
            line = (f"  {job.label}: {added / MIB:.1f} MiB more "
                    f"({added / XFS_FILE_SIZE:+.1%})")
            if job.mine:
                met = added <= XFS_SPACE_GOAL * XFS_FILE_SIZE
                line += "  met" if met else "  MISSED"
                verdicts.append(("xfs space of lenx -ce", met))
            say(line)
        return ("xfs", GOALS["xfs"], jobs), verdicts
    finally:
        shutil.rmtree(work, ignore_errors=True)


def small_part(lenx, rounds, warmups, count):
    """Many runs on files of 1 KiB on tmpfs, each command run for every file
    by bench/run_each.c, one process each and no shell: what a run costs
    when its work is next to nothing."""
    work = tempfile.mkdtemp(prefix="lenx-bench-small-", dir=tmpfs_parent())
    try:
        say(f"working in {work} ({file_system_type(work)}): {count} files of "
            f"{SMALL_SIZE} bytes, each command run for each file with no "
            f"shell between")
        files = [os.path.join(work, f"f{i:05}.bin") for i in range(count)]
        contents = os.urandom(SMALL_SIZE)
        original = os.path.join(work, "orig.bin")
        with open(original, "wb") as out:
            out.write(contents)
        keep = SMALL_SIZE // 2
        pad_to = SMALL_SIZE * 2
        kept = [("orig", 0, keep)]
        padded = [("orig", 0, SMALL_SIZE), ("fill", 255, pad_to - SMALL_SIZE)]
        run_each = build_tool("run_each.c")
        limit = build_tool("lenx_limit.c")

        def job(task, label, commands, expected, **options):
            # Each command is its words, "{}" standing for the file.
            argv = [run_each]
            for number, words in enumerate(commands):
                argv += ([";"] if number else []) + words
            return Job(task, label, argv + ["--"] + files, files[0], expected,
                       output_bytes=count * sum(p[2] for p in expected),
                       peak=False, **options)

        objcopy = ["objcopy", "-I", "binary", "-O", "binary", "--gap-fill",
                   "255", "--pad-to", str(pad_to), "{}", "{}.new"]
        head = [">{}.new", "head", "-c", str(keep), "{}"]
        jobs = [
            job("-ce", "lenx -ce", [[lenx, "-ce", "{}", str(keep)]], kept),
            job("-ce", "limit", [[limit, "-ce", "{}", str(keep)]], kept,
                mine=False, limit=True),
            job("-ce", "limit, blocks",
                [[limit, "--blocks", "-ce", "{}", str(keep)]], kept,
                mine=False, limit=True),
            job("-ce", "truncate -s", [["truncate", "-s", str(keep), "{}"]],
                kept),
            job("-ce", "head -c", [head], kept),
            job("-ce", "head -c + mv", [head, ["mv", "{}.new", "{}"]], kept),
            job("-fe", "lenx -fe", [[lenx, "-fe", "{}", str(pad_to), "255"]],
                padded),
            job("-fe", "limit", [[limit, "-fe", "{}", str(pad_to), "255"]],
                padded, mine=False, limit=True),
            job("-fe", "limit, blocks",
                [[limit, "--blocks", "-fe", "{}", str(pad_to), "255"]],
                padded, mine=False, limit=True),
            job("-fe", "objcopy --pad-to + mv",
                [objcopy, ["mv", "{}.new", "{}"]], padded),
        ]
        for j in jobs:
            if j.label == "head -c":
                # Its result is the new file beside the old one.
                j.result = files[0] + ".new"

        def prepare(_):
            for name in os.listdir(work):
                if name != "orig.bin":
                    os.unlink(os.path.join(work, name))
            for name in files:
                with open(name, "wb") as out:
                    out.write(contents)

        def check(j, warming):
            results = files if j.label != "head -c" else \
                [name + ".new" for name in files]
            for name in results if warming else results[:1]:
                j.result = name
                wrong = check_result(j, warming, original)
                if wrong:
                    return f"{name}: {wrong}"
            return None

        run_rounds(jobs, work, rounds, warmups, prepare, check)
        peaks = {}
        sample = os.path.join(work, "one.bin")
        for switch, length in (("-cb", keep), ("-ce", keep), ("-fe", pad_to),
                               ("-fb", pad_to)):
            remove(sample, os.path.join(work, "one.BAK"))
            shutil.copyfile(original, sample)
            peaks[switch] = peak_memory_kib(
                [lenx, switch, sample, str(length), "255"], None, work)
        return ("tmpfs", GOALS["small"], jobs), peaks
    finally:
        shutil.rmtree(work, ignore_errors=True)


def tmpfs_parent():
    shm = "/dev/shm"
    if os.path.isdir(shm) and file_system_type(shm) == "tmpfs":
        return shm
    return tempfile.gettempdir()


def lenx_syncs(lenx):
    """Whether lenx makes its new file durable (fsync or fdatasync) before
    it ends, seen by strace on a small run."""
    work = tempfile.mkdtemp(prefix="lenx-bench-sync-")
    try:
        sample = os.path.join(work, "f.bin")
        with open(sample, "wb") as out:
            out.write(b"x" * 100)
        report = os.path.join(work, "strace.txt")
        calls = strace_calls([lenx, "-ce", sample, "10"], report, False)
        return calls.get("fsync", 0) + calls.get("fdatasync", 0) > 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def on_each_mount(mounts, kinds, what, body):
    """Calls body(kind, work) in a new directory on each loop-mounted kind
    of file system, and collects what it returns; says why a kind is
    skipped."""
    results = []
    for kind in kinds:
        fs = mounts.get(kind)
        if fs.mount_point is None:
            say(f"{what} on {kind}: skipped ({fs.reason})")
            continue
        work = tempfile.mkdtemp(prefix="lenx-bench-", dir=fs.mount_point)
        try:
            say(f"{what}: working in {work} ({fs.describe()})")
            results.append(body(kind, work))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return results


def fresh_original(work, size, source=None):
    original = os.path.join(work, "orig.bin")
    if source:
        copy_prefix(source, original, size)
    else:
        write_random_file(original, size)
    os.sync()
    return original


def unaligned_part(lenx, mounts, rounds, warmups, size, syncs):
    """-cb by an amount off every block boundary on disk file systems, where
    the kernel cannot share blocks and copies the bytes itself."""
    keep = size - UNALIGNED_LEAD

    def body(kind, work):
        fresh_original(work, size)
        f = os.path.join(work, "f.bin")
        out = os.path.join(work, "out.bin")
        kept = [("orig", UNALIGNED_LEAD, keep)]
        dd = ["dd", f"if={f}", f"of={out}", "bs=1M", "iflag=skip_bytes",
              f"skip={UNALIGNED_LEAD}", "status=none"]
        jobs = with_limits([
            Job("-cb", "lenx -cb", [lenx, "-cb", f, str(keep)], f, kept),
            Job("-cb", "dd bs=1M", dd, out, kept, like=False),
            Job("-cb", "dd bs=1M conv=fsync", dd + ["conv=fsync"], out, kept),
        ])
        time_place(jobs, work, rounds, warmups, True)
        peer = "dd bs=1M conv=fsync" if syncs else "dd bs=1M"
        return (kind, {("-cb", peer): GOALS["unaligned"]}, jobs)

    return on_each_mount(mounts, ("xfs", "xfs-plain", "ext4", "btrfs"),
                         f"-cb by {UNALIGNED_LEAD} bytes", body)


def write_sparse(path, chunk):
    """SPARSE_SIZE bytes, all holes but chunk at each of SPARSE_DATA."""
    remove(path)
    with open(path, "wb") as out:
        out.truncate(SPARSE_SIZE)
        for where in SPARSE_DATA:
            out.seek(where)
            out.write(chunk)


def sparse_part(lenx, mounts, rounds, warmups):
    """Cuts of a long file that is mostly holes: on tmpfs and on ext4, with
    the space the new file takes."""
    chunk = os.urandom(SPARSE_CHUNK)
    keep = SPARSE_KEEP
    skip = SPARSE_SIZE - keep

    def body(kind, work, on_disk):
        original = os.path.join(work, "orig.bin")
        write_sparse(original, chunk)
        f = os.path.join(work, "f.bin")
        out = os.path.join(work, "out.bin")
        head_kept = [("orig", 0, keep)]
        tail_kept = [("orig", skip, keep)]
        dd = ["dd", f"if={f}", f"of={out}", "bs=1M", "conv=sparse",
              "status=none"]
        head = dd + ["iflag=count_bytes", f"count={keep}"]
        tail = dd + ["iflag=skip_bytes", f"skip={skip}"]
        jobs = [
            Job("-ce", "lenx -ce", [lenx, "-ce", f, str(keep)], f, head_kept),
            Job("-ce", "dd conv=sparse", head, out, head_kept),
            Job("-cb", "lenx -cb", [lenx, "-cb", f, str(keep)], f, tail_kept),
            Job("-cb", "dd conv=sparse", tail, out, tail_kept),
        ]
        if on_disk:
            # lenx syncs its new file on disk; the goal stays against the
            # dd that does not, and this one shows what the sync adds.
            for job in jobs:
                job.like = job.mine
            jobs[2:2] = [Job("-ce", "dd conv=sparse,fsync",
                             head[:-1] + ["conv=sparse,fsync"] + head[-1:],
                             out, head_kept)]
            jobs.append(Job("-cb", "dd conv=sparse,fsync",
                            tail[:-1] + ["conv=sparse,fsync"] + tail[-1:],
                            out, tail_kept))
        jobs = with_limits(jobs)

        def prepare(_):
            remove(os.path.join(work, "f.BAK"), out)
            write_sparse(f, chunk)
            if on_disk:
                os.sync()

        run_rounds(jobs, work, rounds, warmups, prepare,
                   lambda job, warming: check_result(job, warming, original,
                                                     measure_allocated=True))
        remove(f, out, os.path.join(work, "f.BAK"))
        return (kind, GOALS["sparse"], jobs)

    results = []
    work = tempfile.mkdtemp(prefix="lenx-bench-sparse-", dir=tmpfs_parent())
    try:
        say(f"sparse file: working in {work} ({file_system_type(work)})")
        results.append(body(file_system_type(work), work, False))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    results += on_each_mount(mounts, ("ext4",), "sparse file",
                             lambda kind, work: body(kind, work, True))
    return results


def zero_fill_part(lenx, rounds, warmups):
    """-fe with fill 0 from 1 MiB to 1 GiB and 1 MiB, on tmpfs, with the
    space the new file takes."""
    work = tempfile.mkdtemp(prefix="lenx-bench-zero-", dir=tmpfs_parent())
    try:
        say(f"zero fill: working in {work} ({file_system_type(work)})")
        original = fresh_original(work, ZERO_FILL_FROM)
        f = os.path.join(work, "f.bin")
        out = os.path.join(work, "out.bin")
        padded = [("orig", 0, ZERO_FILL_FROM),
                  ("fill", 0, ZERO_FILL_TO - ZERO_FILL_FROM)]
        jobs = [
            Job("-fe", "lenx -fe", [lenx, "-fe", f, str(ZERO_FILL_TO), "0"],
                f, padded),
            Job("-fe", "truncate -s", ["truncate", "-s", str(ZERO_FILL_TO), f],
                f, padded),
            Job("-fe", "cat + head /dev/zero",
                ["sh", "-c", '{ cat "$1"; head -c "$2" /dev/zero; } > "$3"',
                 "sh", f, str(ZERO_FILL_TO - ZERO_FILL_FROM), out], out,
                padded),
        ]
        jobs = with_limits(jobs)
        run_rounds(jobs, work, rounds, warmups,
                   lambda job: restore(work, original, False),
                   lambda job, warming: check_result(job, warming, original,
                                                     measure_allocated=True))
        return ("tmpfs", GOALS["zero fill"], jobs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def fill_part(lenx, mounts, rounds, warmups):
    """-fe and -fb with 0xFF from 1 MiB to 1 GiB on the file systems that
    share blocks, against the limit with the fill cloned (the goal) and
    written, and a pipe into dd conv=fsync; with the space each run adds.
    Returns the table's parts and the space verdicts."""
    verdicts = []

    def body(kind, work):
        fresh_original(work, FILL_FROM)
        f = os.path.join(work, "f.bin")
        out = os.path.join(work, "out.bin")
        fill = FILL_TO - FILL_FROM
        padded_end = [("orig", 0, FILL_FROM), ("fill", 255, fill)]
        padded_start = [("fill", 255, fill), ("orig", 0, FILL_FROM)]
        fill_pipe = 'head -c "$2" /dev/zero | LC_ALL=C tr \'\\0\' \'\\377\''
        into_dd = ' | dd of="$3" bs=1M iflag=fullblock conv=fsync status=none'
        jobs = with_limits([
            Job("-fe", "lenx -fe", [lenx, "-fe", f, str(FILL_TO), "255"], f,
                padded_end),
            Job("-fe", "cat + head | tr | dd conv=fsync",
                ["sh", "-c", '{ cat "$1"; ' + fill_pipe + '; }' + into_dd,
                 "sh", f, str(fill), out], out, padded_end),
            Job("-fb", "lenx -fb", [lenx, "-fb", f, str(FILL_TO), "255"], f,
                padded_start),
            Job("-fb", "head | tr + cat | dd conv=fsync",
                ["sh", "-c", '{ ' + fill_pipe + '; cat "$1"; }' + into_dd,
                 "sh", f, str(fill), out], out, padded_start),
        ], shares_blocks=True)
        time_place(jobs, work, rounds, warmups, True, measure_space=True)
        say(f"Space on the {kind} after sync (statvfs) that each run adds, "
            f"median over every run; goal for lenx: at most "
            f"{FILL_SPACE_GOAL // MIB} MiB")
        for job in jobs:
            added = statistics.median(job.added_bytes)
            line = f"  {kind} {job.label}: {added / MIB:.1f} MiB more"
            if job.mine:
                met = added <= FILL_SPACE_GOAL
                line += "  met" if met else "  MISSED"
                verdicts.append((f"fill {kind} space of {job.label}", met))
            say(line)
        return (kind, {"limit": FILL_LIMIT_GOAL,
                       "limit job": "limit, fill cloned"}, jobs)

    results = on_each_mount(mounts, SHARING_KINDS,
                            f"fill of 0xFF from {FILL_FROM // MIB} MiB to "
                            f"{FILL_TO // GIB} GiB", body)
    return results, verdicts


def lenx_compiler():
    """The compiler that built the benchmark's lenx, as CMake found it, or
    the system's c++ when lenx came from elsewhere (--lenx)."""
    cache = os.path.join(ROOT, "build-bench", "CMakeCache.txt")
    try:
        with open(cache) as text:
            for row in text:
                if row.startswith("CMAKE_CXX_COMPILER:"):
                    return row.split("=", 1)[1].strip()
    except OSError:
        pass
    return "c++"


BUILT_TOOLS = {}


def build_tool(source_name):
    """One of the benchmark's own programs in bench/, built once into
    build-bench/ with the compiler that builds lenx (C sources as C);
    linked as lenx is, a static PIE (which the loader relocates at each
    start), so that a run costs what lenx's start costs and no more."""
    if source_name in BUILT_TOOLS:
        return BUILT_TOOLS[source_name]
    source = os.path.join(ROOT, "bench", source_name)
    stem, extension = os.path.splitext(source_name)
    binary = os.path.join(ROOT, "build-bench", stem)
    os.makedirs(os.path.dirname(binary), exist_ok=True)
    language = ["-x", "c", "-std=gnu11"] if extension == ".c" else []
    for link in (["-static-pie", "-fPIE"], ["-static"], []):
        built = subprocess.run([lenx_compiler(), "-O2"] + language +
                               ["-o", binary, source] + link,
                               capture_output=True, text=True)
        if built.returncode == 0:
            BUILT_TOOLS[source_name] = binary
            return binary
    sys.exit(f"cannot build bench/{source_name}: " + built.stderr.strip())


def build_skip_syncs():
    """The small program that runs another with its syncs skipped."""
    return build_tool("skip_syncs.cc")


def durability_part(lenx, mounts, rounds, warmups, size):
    """lenx's cuts and pads on disk, which make the new file and its name
    durable before status 0, beside dd that syncs what it wrote (the goal)
    and dd that does not, and beside the same lenx with its syncs skipped:
    what the durability costs."""
    keep = size // 2
    pad_to = size * 3 // 2
    skip_syncs = build_skip_syncs()

    def body(kind, work):
        fresh_original(work, size)
        f = os.path.join(work, "f.bin")
        out = os.path.join(work, "out.bin")
        head_kept = [("orig", 0, keep)]
        tail_kept = [("orig", size - keep, keep)]
        padded = [("orig", 0, size), ("fill", 255, pad_to - size)]
        dd = ["dd", f"if={f}", f"of={out}", "bs=1M", "status=none"]
        fill_pipe = 'head -c "$2" /dev/zero | LC_ALL=C tr \'\\0\' \'\\377\''
        pad_into = ('{ cat "$1"; ' + fill_pipe + '; } | dd of="$3" bs=1M '
                    'iflag=fullblock status=none')

        def lenx_pair(switch, length, expected):
            argv = [lenx, switch, f, str(length)] + \
                (["255"] if switch.startswith("-f") else [])
            return [
                Job(switch, f"lenx {switch}", argv, f, expected),
                Job(switch, f"lenx {switch}, syncs skipped",
                    [skip_syncs] + argv, f, expected, mine=False, like=False),
            ]

        head = dd + ["iflag=count_bytes", f"count={keep}"]
        tail = dd + ["iflag=skip_bytes", f"skip={size - keep}"]
        jobs = lenx_pair("-ce", keep, head_kept) + [
            Job("-ce", "dd bs=1M", head, out, head_kept, like=False),
            Job("-ce", "dd bs=1M conv=fsync", head + ["conv=fsync"], out,
                head_kept),
        ] + lenx_pair("-cb", keep, tail_kept) + [
            Job("-cb", "dd bs=1M", tail, out, tail_kept, like=False),
            Job("-cb", "dd bs=1M conv=fsync", tail + ["conv=fsync"], out,
                tail_kept),
        ] + lenx_pair("-fe", pad_to, padded) + [
            Job("-fe", "cat + head | tr | dd",
                ["sh", "-c", pad_into, "sh", f, str(pad_to - size), out], out,
                padded, like=False),
            Job("-fe", "cat + head | tr | dd conv=fsync",
                ["sh", "-c", pad_into + " conv=fsync", "sh", f,
                 str(pad_to - size), out], out, padded),
        ]
        jobs = with_limits(jobs, kind in SHARING_KINDS)
        time_place(jobs, work, rounds, warmups, True)
        return (kind, GOALS["durability"], jobs)

    return on_each_mount(mounts, ("ext4", "xfs", "xfs-plain", "btrfs"),
                         "durability", body)


def say_allocated(results, goal_bytes, what):
    """The median allocated space of each result, lenx's against its goal;
    returns the verdicts."""
    verdicts = []
    for place, _, jobs in results:
        for job in jobs:
            allocated = statistics.median(job.allocated)
            line = (f"  {place} {job.label}: {allocated / MIB:.1f} MiB "
                    f"allocated of {job.output_length() / MIB:.0f} MiB")
            if job.mine:
                goal = goal_bytes(job)
                met = allocated <= goal
                line += (f"  goal <= {goal / MIB:g} MiB "
                         f"{'met' if met else 'MISSED'}")
                verdicts.append((f"{place} {what} space of {job.label}", met))
            say(line)
    return verdicts


def describe_machine(lenx):
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as info:
            for row in info:
                if row.startswith("model name"):
                    cpu = row.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    commit = subprocess.run(["git", "-C", ROOT, "describe", "--always",
                             "--dirty"], capture_output=True, text=True)
    say(f"lenx {commit.stdout.strip() or '?'} ({lenx}); {platform.system()} "
        f"{platform.release()}; {cpu}; {os.cpu_count()} CPUs")


def kept_data(job):
    """The bytes of data (not holes) in the part of the sparse file that a
    cut keeps."""
    _, start, length = job.expected[0]
    return sum(max(0, min(start + length, where + SPARSE_CHUNK) -
                   max(start, where)) for where in SPARSE_DATA)


def parse_parts(text):
    parts = [part.strip() for part in text.split(",") if part.strip()]
    unknown = [part for part in parts if part not in PARTS]
    if unknown or not parts:
        raise argparse.ArgumentTypeError(
            f"not a part: {', '.join(unknown) or text!r} (the parts: "
            f"{', '.join(PARTS)})")
    return parts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=parse_size, default=256 * MIB,
                        help="the benchmark file's size (default 256M; K, M, "
                        "G are powers of 1024)")
    parser.add_argument("--rounds", type=int, default=7,
                        help="timed rounds after the warm-up (default 7)")
    parser.add_argument("--warmups", type=int, default=1,
                        help="untimed rounds first (default 1)")
    parser.add_argument("--only", metavar="PARTS", type=parse_parts,
                        default=list(PARTS),
                        help="run only these parts, separated by commas: " +
                        ", ".join(PARTS) + " (default all)")
    parser.add_argument("--disk", metavar="DIR", action="append", default=[],
                        help="the large part: also time in a temporary "
                        "directory under DIR")
    parser.add_argument("--no-tmpfs", action="store_true",
                        help="the large part: time only in the --disk "
                        "directories")
    parser.add_argument("--small-files", metavar="N", type=int,
                        default=SMALL_FILES,
                        help=f"files in the small part (default {SMALL_FILES})")
    parser.add_argument("--image-dir", "--xfs-image-dir", metavar="DIR",
                        default=tempfile.gettempdir(),
                        help="where the loop-mounted file systems keep their "
                        f"sparse images (default {tempfile.gettempdir()})")
    parser.add_argument("--no-xfs", action="store_true",
                        help="skip the part on XFS with reflink")
    parser.add_argument("--counts-only", action="store_true",
                        help="only count system calls and memory (--only "
                        "counts)")
    parser.add_argument("--lenx", metavar="BINARY",
                        help="time this lenx instead of building one")
    args = parser.parse_args()
    parts = set(args.only)
    if args.counts_only:
        parts = {"counts"}
    if args.no_xfs:
        parts.discard("xfs")

    size = args.size
    keep = size // 2
    pad_to = size * 3 // 2
    if pad_to > LONGEST_LENGTH or keep < 1 or size <= UNALIGNED_LEAD:
        sys.exit(f"--size must be between {UNALIGNED_LEAD + 1} and "
                 f"{LONGEST_LENGTH * 2 // 3} bytes: the pad's length must fit "
                 "lenx's signed 64-bit lengths")
    if args.rounds < 1 or args.warmups < 1:
        sys.exit("--rounds and --warmups must be at least 1: the warm-up "
                 "also checks every result and measures peak memory")
    if args.small_files < 1:
        sys.exit("--small-files must be at least 1")

    ensure_tools()
    lenx = os.path.abspath(args.lenx) if args.lenx else build_release()

    places = []
    if "large" in parts or "counts" in parts:
        if not args.no_tmpfs or "large" not in parts:
            parent = tmpfs_parent()
            if parent != "/dev/shm":
                say("no tmpfs at /dev/shm; timing in the system's temporary "
                    "directory")
            places.append((parent, parent != "/dev/shm"))
        if "large" in parts:
            places += [(os.path.abspath(d), True) for d in args.disk]
        if "large" not in parts:
            places = places[:1]
        if not places:
            sys.exit("nothing to time: --no-tmpfs needs --disk DIR")

    describe_machine(lenx)
    say(f"parts: {', '.join(p for p in PARTS if p in parts)}; "
        f"{args.warmups} warm-up and {args.rounds} timed rounds, every "
        f"command once per round")
    if "large" in parts:
        say(f"large: a file of {size} bytes ({size / MIB:g} MiB) of random "
            f"bytes; cuts keep {keep}, the pads go to {pad_to} with 255")

    results = []
    verdicts = []
    works = []
    peaks = {}
    big = {}
    mounts = LoopMounts(args.image_dir)
    try:
        for parent, on_disk in places:
            need = 5 * size
            free = shutil.disk_usage(parent).free
            if free < need:
                sys.exit(f"{parent} has {free // MIB} MiB free; the benchmark "
                         f"needs {need // MIB} MiB")
            work = tempfile.mkdtemp(prefix="lenx-bench-", dir=parent)
            works.append(work)
            kind = file_system_type(work)
            say(f"working in {work} ({kind})")
            original = os.path.join(work, "orig.bin")
            if works[0] == work:
                write_random_file(original, size)
            else:
                shutil.copyfile(os.path.join(works[0], "orig.bin"), original)
            if on_disk:
                os.sync()
            if "large" in parts:
                jobs = time_place(make_jobs(lenx, work, size, keep, pad_to,
                                            on_disk,
                                            kind in ("xfs", "btrfs")),
                                  work, args.rounds, args.warmups, on_disk)
                # The goals were set for tmpfs; elsewhere the ratios inform.
                results.append((kind, GOALS.get(kind, {}) if not on_disk
                                else {}, jobs))
        if "xfs" in parts:
            xfs_result, xfs_verdicts = xfs_part(lenx, mounts, args.rounds,
                                                args.warmups)
            if xfs_result:
                results.append(xfs_result)
                verdicts += xfs_verdicts
        if "small" in parts:
            (place, goals, jobs), small_peaks = small_part(
                lenx, args.rounds, args.warmups, args.small_files)
            results.append((f"small {place}", goals, jobs))
            peaks.update({f"{switch} on {SMALL_SIZE} bytes": peak
                          for switch, peak in small_peaks.items()})
        if "unaligned" in parts:
            syncs = lenx_syncs(lenx)
            say(f"lenx {'syncs' if syncs else 'does not sync'} its new file: "
                f"the unaligned cuts' goal is against dd bs=1M"
                f"{' conv=fsync' if syncs else ''}")
            results += [(f"unaligned {kind}", goals, jobs) for kind, goals, jobs
                        in unaligned_part(lenx, mounts, args.rounds,
                                          args.warmups, size, syncs)]
        space_reports = []
        if "sparse" in parts:
            sparse = sparse_part(lenx, mounts, args.rounds, args.warmups)
            results += [(f"sparse {kind}", goals, jobs)
                        for kind, goals, jobs in sparse]
            space_reports.append((sparse, "sparse",
                                  lambda job: SPARSE_SPACE_GOAL *
                                  kept_data(job),
                                  f"Space of the cuts of the sparse file "
                                  f"({SPARSE_SIZE // GIB} GiB, "
                                  f"{len(SPARSE_DATA) * SPARSE_CHUNK // MIB} "
                                  f"MiB of data, {SPARSE_CHUNK // MIB} MiB "
                                  f"at each of {SPARSE_DATA}) after sync, "
                                  f"median; goal for lenx: at most "
                                  f"{SPARSE_SPACE_GOAL}x the data kept"))
        if "zero" in parts:
            zero = zero_fill_part(lenx, args.rounds, args.warmups)
            results.append((f"zero {zero[0]}", zero[1], zero[2]))
            space_reports.append(([zero], "zero fill",
                                  lambda job: ZERO_FILL_SPACE_GOAL,
                                  f"Space of -fe with fill 0 from "
                                  f"{ZERO_FILL_FROM} to {ZERO_FILL_TO} bytes, "
                                  f"median; goal for lenx: at most "
                                  f"{ZERO_FILL_SPACE_GOAL // MIB} MiB"))
        if "fill" in parts:
            fills, fill_verdicts = fill_part(lenx, mounts, args.rounds,
                                             args.warmups)
            results += [(f"fill {kind}", goals, jobs)
                        for kind, goals, jobs in fills]
            verdicts += fill_verdicts
        if "durability" in parts:
            results += [(f"durable {kind}", goals, jobs) for kind, goals, jobs
                        in durability_part(lenx, mounts, args.rounds,
                                           args.warmups, size)]
        if results:
            say()
            say(f"Median wall time over {args.rounds} rounds; MiB/s of the "
                "result; lenx/this is the median of the round-by-round ratios")
            verdicts = table(results) + verdicts
        for part_results, what, goal, title in space_reports:
            say()
            say(title)
            verdicts += say_allocated(part_results, goal, what)
        if "counts" in parts:
            say()
            original = os.path.join(works[0], "orig.bin")
            syncs = lenx_syncs(lenx)
            say(f"lenx {'makes' if syncs else 'does not make'} its new file "
                f"durable (fsync or fdatasync, by strace)")
            syscall_counts(lenx, works[0], original,
                           min(512 * MIB, size - STRACE_LEAD))
            verdicts.append(("system calls of a 1 KiB cut",
                             small_cut_calls(lenx)))
            peaks.update({f"{switch} on 1 MiB": peak for switch, peak
                          in small_file_peaks(lenx, works[0],
                                              original).items()})
        for _, _, jobs in results:
            for job in jobs:
                if job.mine and job.peak:
                    big[job.task] = max(big.get(job.task, 0), job.peak_kib)
        if peaks or big:
            say()
            worst = max(list(peaks.values()) + list(big.values()))
            memory_met = worst < PEAK_MEMORY_GOAL_MIB * KIB
            verdicts.append(("peak memory", memory_met))
            say(f"Peak memory of lenx (GNU time %M; goal under "
                f"{PEAK_MEMORY_GOAL_MIB} MiB): " +
                ", ".join(f"{s} {p / KIB:.1f} MiB" for s, p in peaks.items()) +
                ("; " if peaks and big else "") +
                ("the timed files " +
                 ", ".join(f"{s} {p / KIB:.1f} MiB" for s, p in big.items())
                 if big else "") +
                f"  {'met' if memory_met else 'MISSED'}")
        say()
        missed = [what for what, met in verdicts if not met]
        say(f"Goals: {len(verdicts) - len(missed)} of {len(verdicts)} met" +
            ("; missed: " + "; ".join(missed) if missed else ""))
    finally:
        for work in works:
            shutil.rmtree(work, ignore_errors=True)
        mounts.close()


if __name__ == "__main__":
    main()
