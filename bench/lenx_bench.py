#!/usr/bin/env python3
"""Times a Release lenx against the tools people would otherwise chain.

Builds lenx in build-bench/, makes a file of random bytes, and runs every
command of the table round by round (one warm-up round first), restoring the
file before each run outside the timed part. As root it also makes an XFS
with reflink on a loop device and times a cut there, with the disk space it
takes. Then counts what times cannot show on a noisy machine: the system
calls of each switch by either route of the bytes (strace -c), and peak
memory.

    python3 bench/lenx_bench.py [--size 256M] [--rounds 7] [--disk DIR]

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
    "objcopy": "binutils", "head": "coreutils", "tail": "coreutils",
    "dd": "coreutils", "cp": "coreutils", "truncate": "coreutils",
    "cat": "coreutils", "tr": "coreutils", "sh": "dash", "git": "git",
    "/usr/bin/time": "time",
}
# Only the XFS part needs these; without them it is skipped.
XFS_TOOLS = {"mkfs.xfs": "xfsprogs", "mount": "mount", "umount": "mount"}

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
}
# On the XFS, the backup and the new file together may take at most this
# much more space than the old file alone did.
XFS_SPACE_GOAL = 0.10
XFS_FILE_SIZE = GIB
XFS_IMAGE_SIZE = 4 * GIB  # sparse: the old file, its copy and two halves
PEAK_MEMORY_GOAL_MIB = 8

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
    """Space in use on path's file system, once everything is on disk."""
    os.sync()
    fs = os.statvfs(path)
    return (fs.f_blocks - fs.f_bfree) * fs.f_frsize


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
        self.added_bytes = []     # space taken by the run, where measured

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


def make_jobs(lenx, work, size, keep, pad_to):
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


def make_xfs_jobs(lenx, work, size, keep):
    f = os.path.join(work, "f.bin")
    out = os.path.join(work, "out.bin")
    head_kept = [("orig", 0, keep)]
    return [
        Job("-ce", "lenx -ce", [lenx, "-ce", f, str(keep)], f, head_kept),
        Job("-ce", "head -c", ["head", "-c", str(keep), f], out, head_kept, out),
        Job("-ce", "dd bs=1M",
            ["dd", f"if={f}", f"of={out}", "bs=1M", "iflag=count_bytes",
             f"count={keep}", "status=none"], out, head_kept),
    ]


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


def time_place(jobs, work, rounds, warmups, on_disk, measure_space=False):
    original = os.path.join(work, "orig.bin")
    for round_number in range(warmups + rounds):
        warming = round_number < warmups
        # A different command goes first each round, so none always runs
        # right after the restore of the same file.
        shift = round_number % len(jobs)
        for job in jobs[shift:] + jobs[:shift]:
            restore(work, original, on_disk)
            before = used_bytes(work) if measure_space else 0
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
            if measure_space:
                job.added_bytes.append(used_bytes(work) - before)
            if os.path.getsize(job.result) != job.output_length():
                sys.exit(f"{job.label} left {os.path.getsize(job.result)} bytes")
            if warming and not verify(job, original):
                sys.exit(f"{job.label} wrote the wrong bytes")
        say(f"  round {round_number + 1 - warmups if not warming else 'warm-up'}"
            f" done")
    remove(os.path.join(work, "f.bin"), os.path.join(work, "f.BAK"),
           os.path.join(work, "out.bin"), os.path.join(work, "lead.bin"))
    return jobs


def table(place_results):
    """Prints the table; returns the verdicts as (what, met) pairs."""
    header = ["place", "command", "median s", "min-max s", "MiB/s", "peak MiB",
              "lenx/this", "goal", ""]
    rows = []
    verdicts = []
    for place, goals, jobs in place_results:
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
                # A ratio far below 1 keeps a digit that shows its size.
                row[6] = f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.3f}"
                goal = goals.get((job.task, job.label))
                if goal is not None:
                    row[7] = f"<= {goal}"
                    met = ratio <= goal
                    row[8] = "met" if met else \
                        f"MISSED by {ratio / goal - 1:.0%}"
                    verdicts.append((f"{place} {mine.label} / {job.label}",
                                     met))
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


def strace_calls(argv, report, fallback):
    """System calls of one run, by name; with fallback, every copy_file_range
    fails with EXDEV, as on a file system that cannot copy."""
    inject = ["-e", "inject=copy_file_range:error=EXDEV"] if fallback else []
    subprocess.run(["strace", "-c", "-o", report] + inject + argv, check=True,
                   stdout=subprocess.DEVNULL)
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
            calls = strace_calls([lenx, switch, kept, str(target), "255"],
                                 report, fallback)
            say(f"  {'blocks' if fallback else 'kernel'} {switch}: "
                f"copy_file_range {calls.get('copy_file_range', 0)}, "
                f"read {calls.get('read', 0)}, write {calls.get('write', 0)}, "
                f"lseek {calls.get('lseek', 0)}, "
                f"all calls {sum(calls.values())}")
    remove(sample, kept, os.path.join(work, "kept.BAK"), report)


def small_file_peaks(lenx, work, original):
    """Peak memory of each switch on a 1 MiB file, to set beside the big one."""
    sample = os.path.join(work, "small.bin")
    peaks = {}
    for switch, length in (("-cb", MIB // 2), ("-ce", MIB // 2),
                           ("-fe", MIB + MIB // 2), ("-fb", MIB + MIB // 2)):
        remove(sample, os.path.join(work, "small.BAK"))
        copy_prefix(original, sample, MIB)
        peaks[switch] = peak_memory_kib([lenx, switch, sample, str(length),
                                         "255"], None, work)
    remove(sample, os.path.join(work, "small.BAK"))
    return peaks


class XfsImage:
    """A loop-mounted XFS with reflink in a sparse image under parent, or
    the reason there is none."""

    def __init__(self, parent):
        self.image = None
        self.mount_point = None
        self.reason = None
        if os.geteuid() != 0:
            self.reason = "not root, so no loop device can be mounted"
            return
        missing = sorted({pkg for cmd, pkg in XFS_TOOLS.items()
                          if shutil.which(cmd) is None})
        if missing:
            if not can_install():
                self.reason = "no " + " ".join(missing) + " to make an XFS"
                return
            install(missing)
        # The image is sparse, but the files written into it are not.
        need = 3 * XFS_FILE_SIZE + 256 * MIB
        free = shutil.disk_usage(parent).free
        if free < need:
            self.reason = (f"{parent} has {free // MIB} MiB free for the "
                           f"image, not {need // MIB}")
            return
        self.directory = tempfile.mkdtemp(prefix="lenx-bench-xfs-", dir=parent)
        self.image = os.path.join(self.directory, "xfs.img")
        with open(self.image, "wb") as image:
            image.truncate(XFS_IMAGE_SIZE)
        made = subprocess.run(["mkfs.xfs", "-q", "-m", "reflink=1",
                               self.image], capture_output=True, text=True)
        if made.returncode != 0:
            self.reason = "mkfs.xfs failed: " + made.stderr.strip()
            return
        mount_point = os.path.join(self.directory, "mnt")
        os.mkdir(mount_point)
        mounted = subprocess.run(["mount", "-o", "loop", self.image,
                                  mount_point], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.reason = "mount -o loop failed: " + mounted.stderr.strip()
            return
        self.mount_point = mount_point

    def close(self):
        if self.mount_point:
            subprocess.run(["umount", self.mount_point], check=False)
        if self.image:
            shutil.rmtree(self.directory, ignore_errors=True)


def xfs_part(lenx, parent, rounds, warmups):
    """Times -ce keeping half of a 1 GiB file on XFS with reflink, and
    measures the space the backup and the new file take there. Returns the
    table's part and the verdicts, or prints why it was skipped."""
    xfs = XfsImage(parent)
    try:
        if xfs.mount_point is None:
            say(f"XFS with reflink: skipped ({xfs.reason})")
            return None, []
        work = xfs.mount_point
        say(f"working in {work} (xfs with reflink, a {XFS_IMAGE_SIZE // GIB} "
            f"GiB image in {parent})")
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
            if job.label.startswith("lenx"):
                met = added <= XFS_SPACE_GOAL * XFS_FILE_SIZE
                line += "  met" if met else "  MISSED"
                verdicts.append(("xfs space of lenx -ce", met))
            say(line)
        return ("xfs", GOALS["xfs"], jobs), verdicts
    finally:
        xfs.close()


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
    parser.add_argument("--size", type=parse_size, default=256 * MIB,
                        help="the benchmark file's size (default 256M; K, M, "
                        "G are powers of 1024)")
    parser.add_argument("--rounds", type=int, default=7,
                        help="timed rounds after the warm-up (default 7)")
    parser.add_argument("--warmups", type=int, default=1,
                        help="untimed rounds first (default 1)")
    parser.add_argument("--disk", metavar="DIR", action="append", default=[],
                        help="also time in a temporary directory under DIR")
    parser.add_argument("--no-tmpfs", action="store_true",
                        help="time only in the --disk directories")
    parser.add_argument("--xfs-image-dir", metavar="DIR",
                        default=tempfile.gettempdir(),
                        help="where the XFS part keeps its sparse image "
                        f"(default {tempfile.gettempdir()})")
    parser.add_argument("--no-xfs", action="store_true",
                        help="skip the part on XFS with reflink")
    parser.add_argument("--counts-only", action="store_true",
                        help="skip the timing; only count system calls and "
                        "memory")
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
        f"{keep}, the pads go to {pad_to} with 255; {args.warmups} warm-up "
        f"and {args.rounds} timed rounds, every command once per round")

    results = []
    verdicts = []
    works = []
    try:
        for parent, on_disk in places:
            need = 5 * size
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
                jobs = time_place(make_jobs(lenx, work, size, keep, pad_to),
                                  work, args.rounds, args.warmups, on_disk)
                # The goals were set for tmpfs; elsewhere the ratios inform.
                results.append((kind, GOALS.get(kind, {}) if not on_disk
                                else {}, jobs))
        if not args.counts_only and not args.no_xfs:
            xfs_result, xfs_verdicts = xfs_part(lenx, args.xfs_image_dir,
                                                args.rounds, args.warmups)
            if xfs_result:
                results.append(xfs_result)
                verdicts += xfs_verdicts
        if results:
            say()
            say(f"Median wall time over {args.rounds} rounds; MiB/s of the "
                "result; lenx/this is the median of the round-by-round ratios")
            verdicts = table(results) + verdicts
        say()
        original = os.path.join(first_work, "orig.bin")
        syscall_counts(lenx, first_work, original,
                       min(512 * MIB, size - STRACE_LEAD))
        say()
        peaks = small_file_peaks(lenx, first_work, original)
        big = {}
        for _, _, jobs in results:
            for job in jobs:
                if job.label.startswith("lenx"):
                    big[job.task] = max(big.get(job.task, 0), job.peak_kib)
        worst = max(list(peaks.values()) + list(big.values()))
        memory_met = worst < PEAK_MEMORY_GOAL_MIB * KIB
        verdicts.append(("peak memory", memory_met))
        say(f"Peak memory of lenx (GNU time %M; goal under "
            f"{PEAK_MEMORY_GOAL_MIB} MiB): 1 MiB file " +
            ", ".join(f"{s} {p / KIB:.1f} MiB" for s, p in peaks.items()) +
            ("; the timed files " +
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


if __name__ == "__main__":
    main()
