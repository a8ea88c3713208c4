#!/usr/bin/env python3
"""Times a Release lenx against the tools people would otherwise chain.

Builds lenx in build-bench/, makes a file of random bytes, and runs every
command of the table round by round (one warm-up round first), restoring the
file before each run outside the timed part. Then counts what times cannot
show on a noisy machine: the system calls of a cut (strace -c), the
instructions per byte of a pad (callgrind), and peak memory.

    python3 bench/lenx_bench.py [--size 1G] [--rounds 7] [--disk DIR]

Only the standard library is used; missing tools are installed from Debian
when running as root.
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30
LONGEST_LENGTH = (1 << 31) - 1  # lenx reads lengths as signed 32-bit numbers

# Command on PATH -> the Debian package that has it.
NEEDED_TOOLS = {
    "cmake": "cmake", "c++": "g++", "strace": "strace",
    "valgrind": "valgrind", "objcopy": "binutils", "head": "coreutils",
    "tail": "coreutils", "dd": "coreutils", "cp": "coreutils",
    "truncate": "coreutils", "cat": "coreutils", "tr": "coreutils",
    "sh": "dash", "git": "git", "/usr/bin/time": "time",
}

# The goals, as the largest allowed ratio of lenx's time to the peer's.
CUT_TAIL_HEAD_GOAL = 0.8
CUT_DD_GOAL = 1.3
PAD_OBJCOPY_GOAL = 1.2
PAD_CAT_TR_GOAL = 2.0
SYSCALL_GOAL = 8200
COPIED_INSTRUCTION_GOAL = 13
FILL_INSTRUCTION_GOAL = 10
PEAK_MEMORY_GOAL_MIB = 8

# The callgrind files: this many bytes copied and filled in the base run;
# one more run doubles each, so the start-up cost cancels out.
CALLGRIND_BYTES = 1 * MIB
# The strace file has this many bytes in front of the part a -cb keeps, so
# the seek lands off any buffer boundary, as it would in real use.
STRACE_LEAD = 12345


def parse_size(text):
    match = re.fullmatch(r"(\d+)([KMG]?)(i?B)?", text.strip(), re.IGNORECASE)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text!r}")
    scale = {"": 1, "K": KIB, "M": MIB, "G": GIB}[match.group(2).upper()]
    return int(match.group(1)) * scale


def say(text=""):
    print(text, flush=True)


def ensure_tools():
    missing = sorted({pkg for cmd, pkg in NEEDED_TOOLS.items()
                      if shutil.which(cmd) is None})
    if not missing:
        return
    if os.geteuid() != 0 or shutil.which("apt-get") is None:
        sys.exit("missing tools; install the Debian packages: " +
                 " ".join(missing))
    say("installing " + " ".join(missing))
    subprocess.run(["apt-get", "update", "-q"], check=True)
    subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends"]
                   + missing, check=True)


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


class Job:
    """One command of the table, with the bytes it must leave behind."""

    def __init__(self, task, label, argv, result, expected, stdout=None):
        self.task = task
        self.label = label
        self.argv = argv
        self.result = result      # the file that holds the new contents
        self.expected = expected  # [("orig", offset, length) | ("fill", byte, length)]
        self.stdout = stdout
        self.times = []
        self.peak_kib = 0

    def output_length(self):
        return sum(piece[2] for piece in self.expected)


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


def make_jobs(lenx, work, size, keep, pad_to):
    f = os.path.join(work, "f.bin")
    out = os.path.join(work, "out.bin")
    skip = size - keep
    fill = pad_to - size
    dd = ["dd", f"if={f}", f"of={out}", "bs=1M", "iflag=skip_bytes,count_bytes",
          f"count={keep}", "status=none"]
    tail_kept = [("orig", skip, keep)]
    head_kept = [("orig", 0, keep)]
    padded = [("orig", 0, size), ("fill", 255, fill)]
    return [
        Job("-cb", "lenx -cb", [lenx, "-cb", f, str(keep)], f, tail_kept),
        Job("-cb", "tail -c", ["tail", "-c", str(keep), f], out, tail_kept, out),
        Job("-cb", "dd bs=1M skip", dd + [f"skip={skip}"], out, tail_kept),
        Job("-ce", "lenx -ce", [lenx, "-ce", f, str(keep)], f, head_kept),
        Job("-ce", "head -c", ["head", "-c", str(keep), f], out, head_kept, out),
        Job("-ce", "dd bs=1M", dd, out, head_kept),
        Job("-ce", "cp + truncate",
            ["sh", "-c", 'cp "$1" "$2" && truncate -s "$3" "$1"', "sh", f,
             os.path.join(work, "f.BAK"), str(keep)], f, head_kept),
        Job("-fe", "lenx -fe", [lenx, "-fe", f, str(pad_to), "255"], f, padded),
        Job("-fe", "objcopy --pad-to",
            ["objcopy", "-I", "binary", "-O", "binary", "--pad-to", str(pad_to),
             "--gap-fill", "255", f, out], out, padded),
        Job("-fe", "cat + head | tr",
            ["sh", "-c",
             '{ cat "$1"; head -c "$2" /dev/zero | LC_ALL=C tr \'\\0\' \'\\377\'; } > "$3"',
             "sh", f, str(fill), out], out, padded),
    ]


# (task, peer label, goal) for every ratio the table judges.
GOALS = {
    ("-cb", "tail -c"): CUT_TAIL_HEAD_GOAL,
    ("-cb", "dd bs=1M skip"): CUT_DD_GOAL,
    ("-ce", "head -c"): CUT_TAIL_HEAD_GOAL,
    ("-ce", "dd bs=1M"): CUT_DD_GOAL,
    ("-fe", "objcopy --pad-to"): PAD_OBJCOPY_GOAL,
    ("-fe", "cat + head | tr"): PAD_CAT_TR_GOAL,
}


def restore(work, original, on_disk):
    """Puts the benchmark file back and clears every output; untimed."""
    f = os.path.join(work, "f.bin")
    remove(f, os.path.join(work, "f.BAK"), os.path.join(work, "out.bin"))
    shutil.copyfile(original, f)
    if on_disk:
        # Leaves no dirty pages behind whose write-back would land in the
        # next command's time.
        os.sync()


def time_place(lenx, work, size, keep, pad_to, rounds, warmups, on_disk):
    original = os.path.join(work, "orig.bin")
    jobs = make_jobs(lenx, work, size, keep, pad_to)
    for round_number in range(warmups + rounds):
        warming = round_number < warmups
        # A different command goes first each round, so none always runs
        # right after the restore of the same file.
        shift = round_number % len(jobs)
        for job in jobs[shift:] + jobs[:shift]:
            restore(work, original, on_disk)
            if warming:
                # The warm-up runs under GNU time for the peak memory, and its
                # result is checked byte for byte.
                job.peak_kib = max(job.peak_kib,
                                   peak_memory_kib(job.argv, job.stdout, work))
            else:
                elapsed, status = spawn_and_wait(job.argv, job.stdout)
                if status != 0:
                    sys.exit(f"{job.label} exited with {status}: {job.argv}")
                job.times.append(elapsed)
            if os.path.getsize(job.result) != job.output_length():
                sys.exit(f"{job.label} left {os.path.getsize(job.result)} bytes")
            if warming and not verify(job, original):
                sys.exit(f"{job.label} wrote the wrong bytes")
        say(f"  round {round_number + 1 - warmups if not warming else 'warm-up'}"
            f" done")
    remove(os.path.join(work, "f.bin"), os.path.join(work, "f.BAK"),
           os.path.join(work, "out.bin"))
    return jobs


def table(place_results):
    header = ["place", "command", "median s", "min-max s", "MiB/s", "peak MiB",
              "lenx/this", "goal", ""]
    rows = []
    for place, jobs in place_results:
        lenx_job = {}
        for job in jobs:
            if job.label.startswith("lenx"):
                lenx_job[job.task] = job
        for job in jobs:
            median = statistics.median(job.times)
            row = [place, job.label, f"{median:.3f}",
                   f"{min(job.times):.3f}-{max(job.times):.3f}",
                   f"{job.output_length() / MIB / median:.0f}",
                   f"{job.peak_kib / KIB:.1f}", "", "", ""]
            mine = lenx_job[job.task]
            if job is not mine:
                # Paired round by round, so a slow spell of the machine
                # moves both sides of a ratio alike.
                ratio = statistics.median(
                    a / b for a, b in zip(mine.times, job.times))
                row[6] = f"{ratio:.2f}"
                goal = GOALS.get((job.task, job.label))
                if goal is not None:
                    row[7] = f"<= {goal}"
                    row[8] = "met" if ratio <= goal else \
                        f"MISSED by {ratio / goal - 1:.0%}"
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


def syscall_counts(lenx, work, original, keep):
    """strace -c of both cuts keeping `keep` bytes of a file a little longer."""
    sample = os.path.join(work, "strace.bin")
    copy_prefix(original, sample, keep + STRACE_LEAD)
    say(f"System calls (strace -c) of a cut keeping {keep} bytes "
        f"({keep / MIB:.1f} MiB) of {keep + STRACE_LEAD}; goal: at most "
        f"{SYSCALL_GOAL} reads and {SYSCALL_GOAL} writes")
    kept = os.path.join(work, "kept.bin")
    report = os.path.join(work, "strace.txt")
    for switch in ("-cb", "-ce"):
        remove(kept, os.path.join(work, "kept.BAK"))
        shutil.copyfile(sample, kept)
        subprocess.run(["strace", "-c", "-o", report, lenx, switch, kept,
                        str(keep)], check=True, stdout=subprocess.DEVNULL)
        calls = {}
        with open(report) as text:
            for row in text:
                # % time, seconds, usecs/call, calls, [errors,] syscall
                fields = row.split()
                if len(fields) >= 5 and fields[0][0].isdigit() and \
                        fields[-1] != "total":
                    calls[fields[-1]] = int(fields[3])
        reads, writes = calls.get("read", 0), calls.get("write", 0)
        verdict = "met" if reads <= SYSCALL_GOAL and writes <= SYSCALL_GOAL \
            else "MISSED"
        say(f"  lenx {switch}: read {reads}, write {writes}, "
            f"lseek {calls.get('lseek', 0)}, all calls {sum(calls.values())}"
            f"  ({keep / max(reads, 1) / KIB:.0f} KiB per read)  {verdict}")
    remove(sample, kept, os.path.join(work, "kept.BAK"), report)


def callgrind_instructions(lenx, work, original, copied, filled):
    sample = os.path.join(work, "cg.bin")
    out = os.path.join(work, "cg.out")
    remove(sample, os.path.join(work, "cg.BAK"))
    copy_prefix(original, sample, copied)
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                    lenx, "-fe", sample, str(copied + filled), "255"],
                   check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(out) as text:
        for row in text:
            if row.startswith(("summary:", "totals:")):
                total = int(row.split()[1])
    remove(sample, os.path.join(work, "cg.BAK"), out)
    return total


def instruction_counts(lenx, work, original):
    n = CALLGRIND_BYTES
    base = callgrind_instructions(lenx, work, original, n, n)
    more_copied = callgrind_instructions(lenx, work, original, 2 * n, n)
    more_filled = callgrind_instructions(lenx, work, original, n, 2 * n)
    per_copied = (more_copied - base) / n
    per_fill = (more_filled - base) / n
    say(f"Instructions of lenx -fe (callgrind; {n / MIB:g} MiB copied + "
        f"{n / MIB:g} MiB filled: {base}; one of them doubled, the difference "
        f"per byte):")
    say(f"  per copied byte {per_copied:.3f} (goal <= {COPIED_INSTRUCTION_GOAL}: "
        f"{'met' if per_copied <= COPIED_INSTRUCTION_GOAL else 'MISSED'}), "
        f"per fill byte {per_fill:.3f} (goal <= {FILL_INSTRUCTION_GOAL}: "
        f"{'met' if per_fill <= FILL_INSTRUCTION_GOAL else 'MISSED'})")


def small_file_peaks(lenx, work, original):
    """Peak memory of each switch on a 1 MiB file, to set beside the big one."""
    sample = os.path.join(work, "small.bin")
    peaks = {}
    for switch, length in (("-cb", MIB // 2), ("-ce", MIB // 2),
                           ("-fe", MIB + MIB // 2)):
        remove(sample, os.path.join(work, "small.BAK"))
        copy_prefix(original, sample, MIB)
        peaks[switch] = peak_memory_kib([lenx, switch, sample, str(length),
                                         "255"], None, work)
    remove(sample, os.path.join(work, "small.BAK"))
    return peaks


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=parse_size, default=GIB,
                        help="the benchmark file's size (default 1G; K, M, G "
                        "are powers of 1024)")
    parser.add_argument("--rounds", type=int, default=7,
                        help="timed rounds after the warm-up (default 7)")
    parser.add_argument("--warmups", type=int, default=1,
                        help="untimed rounds first (default 1)")
    parser.add_argument("--disk", metavar="DIR", action="append", default=[],
                        help="also time in a temporary directory under DIR")
    parser.add_argument("--no-tmpfs", action="store_true",
                        help="time only in the --disk directories")
    parser.add_argument("--counts-only", action="store_true",
                        help="skip the timing; only count system calls, "
                        "instructions and memory")
    parser.add_argument("--lenx", metavar="BINARY",
                        help="time this lenx instead of building one")
    args = parser.parse_args()

    size = args.size
    keep = size // 2
    pad_to = size * 3 // 2
    if pad_to > LONGEST_LENGTH or keep < 1:
        sys.exit(f"--size must be between 2 and {LONGEST_LENGTH * 2 // 3} "
                 "bytes: the pad's length must fit lenx's 32-bit lengths")
    if args.rounds < 1 or args.warmups < 1:
        sys.exit("--rounds and --warmups must be at least 1: the warm-up "
                 "also checks every result and measures peak memory")

    ensure_tools()
    lenx = os.path.abspath(args.lenx) if args.lenx else build_release()

    places = []
    if not args.no_tmpfs:
        shm = "/dev/shm"
        if os.path.isdir(shm) and file_system_type(shm) == "tmpfs":
            places.append((shm, False))
        else:
            say("no tmpfs at /dev/shm; timing in the system's temporary "
                "directory")
            places.append((tempfile.gettempdir(), True))
    places += [(os.path.abspath(d), True) for d in args.disk]
    if args.counts_only:
        places = places[:1]
    if not places:
        sys.exit("nothing to time: --no-tmpfs needs --disk DIR")

    describe_machine(lenx)
    say(f"file {size} bytes ({size / MIB:g} MiB) of random bytes; cuts keep "
        f"{keep}, the pad goes to {pad_to} with 255; {args.warmups} warm-up "
        f"and {args.rounds} timed rounds, every command once per round")

    results = []
    works = []
    try:
        for parent, on_disk in places:
            need = 5 * size + 2 * CALLGRIND_BYTES
            free = shutil.disk_usage(parent).free
            if free < need:
                sys.exit(f"{parent} has {free // MIB} MiB free; the benchmark "
                         f"needs {need // MIB} MiB")
            work = tempfile.mkdtemp(prefix="lenx-bench-", dir=parent)
            works.append(work)
            first_work = works[0]
            kind = file_system_type(work)
            say(f"working in {work} ({kind})")
            original = os.path.join(work, "orig.bin")
            if first_work == work:
                write_random_file(original, size)
            else:
                shutil.copyfile(os.path.join(first_work, "orig.bin"), original)
            if on_disk:
                os.sync()
            if not args.counts_only:
                jobs = time_place(lenx, work, size, keep, pad_to, args.rounds,
                                  args.warmups, on_disk)
                results.append((kind, jobs))
        if results:
            say()
            say(f"Median wall time over {args.rounds} rounds; MiB/s of the "
                "result; lenx/this is the median of the round-by-round ratios")
            table(results)
        say()
        original = os.path.join(first_work, "orig.bin")
        syscall_counts(lenx, first_work, original,
                       min(512 * MIB, size - STRACE_LEAD))
        say()
        instruction_counts(lenx, first_work, original)
        say()
        peaks = small_file_peaks(lenx, first_work, original)
        big = {}
        for _, jobs in results:
            for job in jobs:
                if job.label.startswith("lenx"):
                    big[job.task] = max(big.get(job.task, 0), job.peak_kib)
        worst = max(list(peaks.values()) + list(big.values()))
        say(f"Peak memory of lenx (GNU time %M; goal under "
            f"{PEAK_MEMORY_GOAL_MIB} MiB): 1 MiB file " +
            ", ".join(f"{s} {p / KIB:.1f} MiB" for s, p in peaks.items()) +
            (f"; {size / MIB:g} MiB file " +
             ", ".join(f"{s} {p / KIB:.1f} MiB" for s, p in big.items())
             if big else "") +
            f"  {'met' if worst < PEAK_MEMORY_GOAL_MIB * KIB else 'MISSED'}")
    finally:
        for work in works:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
