#!/usr/bin/env python3
"""Network benchmark: the listed files on a slow FUSE passthrough (slowfs.c:
every call waits DELAY microseconds, the kernel's caches off, as on a network
file system after its attribute cache expired). quendral against qfast.c with
its worker count fixed at 8, 16, 32, 64 and 128, on 8 cores and on 2
(taskset), interleaved in a new order each round; and, given --windows, the
Windows build under Wine on the same mount against a build with the fixed
worker count (--windows-fixed).

Needs root, /dev/fuse and Debian's fuse3 and libfuse3-dev (slowfs.c is
built here), taskset, and for the Windows rows wine.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from end_to_end import interleaved, measure, pinned, write_tables

HERE = os.path.dirname(os.path.abspath(__file__))
WORKER_COUNTS = (8, 16, 32, 64, 128)


def build(yardsticks, cache):
    """slowfs and qfast, built from the yardsticks' folder into the cache."""
    os.makedirs(cache, exist_ok=True)
    slowfs = os.path.join(cache, "slowfs")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.check_call(["cc", "-O2", "-o", slowfs, os.path.join(yardsticks, "slowfs.c")]
                          + flags)
    # qfast keeps its workers' handles in an array of 64: room for 128 here.
    with open(os.path.join(yardsticks, "qfast.c")) as f:
        source = f.read()
    if "pthread_t th[64];" not in source:
        sys.exit("qfast.c changed: check its worker array before counts above 64")
    patched = os.path.join(cache, "qfast.c")
    with open(patched, "w") as f:
        f.write(source.replace("pthread_t th[64];", "pthread_t th[256];"))
    qfast = os.path.join(cache, "qfast")
    subprocess.check_call(["cc", "-O2", "-pthread", "-o", qfast, patched])
    return slowfs, qfast


def prepare(cache, entries, mount, windows_mount):
    """Files and filespecs: the files in `files`, looked up through `mount`."""
    folder = os.path.join(cache, f"network-{entries}")
    files = os.path.join(folder, "files")
    os.makedirs(files, exist_ok=True)
    names = [f"release-{i:07d}-package.zip" for i in range(entries)]
    for name in names:
        path = os.path.join(files, name)
        if not os.path.exists(path):
            open(path, "w").close()
    for filespec, page, target in (("filespec.txt", "page.htm", mount),
                               ("filespec-windows.txt", "page-windows.htm", windows_mount)):
        lines = ["[options]", "template=template.htm", f"page={page}", f"targetdir={target}",
                 "serverdir=http://downloads.example.org/files", "", "[files]", "Releases"]
        lines += [f"{name}|Package number {i} of the benchmark set" for i, name in enumerate(names)]
        with open(os.path.join(folder, filespec), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(folder, "template.htm"), "w", newline="") as f:
        f.write("<html>\n<body>\n<table>\n****1\n</table>\n</body>\n</html>\n")
    return folder, files


def mount(slowfs, files, point, delay):
    os.makedirs(point, exist_ok=True)
    subprocess.check_call([slowfs, files, point, str(delay)])
    for _ in range(100):
        if os.path.ismount(point):
            return
        time.sleep(0.05)
    sys.exit(f"slowfs did not mount at {point}")


def unmount(point):
    subprocess.call(["fusermount3", "-u", point])


def bench(tools, folder, rounds):
    """Median seconds of each tool (its command and environment), interleaved."""
    times = interleaved(tools, rounds,
                        lambda name: measure(tools[name][0], folder, env=tools[name][1]))
    return {name: statistics.median(t) for name, t in times.items()}


def same_page(folder, command, env=None):
    measure(command, folder, env)
    with open(os.path.join(folder, "page.htm"), "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--yardsticks", required=True, help="folder of slowfs.c and qfast.c")
    parser.add_argument("--cache", required=True, help="scratch folder for the file set and mounts")
    parser.add_argument("--entries", type=int, default=5000)
    parser.add_argument("--delay", type=int, default=500, help="microseconds before every call")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--windows", help="quendral.exe, run under wine on the same mount")
    parser.add_argument("--windows-fixed", help="quendral.exe with the fixed worker count")
    parser.add_argument("--output", help="also write the tables to this Markdown file")
    args = parser.parse_args()
    for name in ("quendral", "yardsticks", "cache", "windows", "windows_fixed", "output"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        sys.exit("the network benchmark mounts a FUSE file system: run it as root, with /dev/fuse")
    for tool in ("fusermount3", "pkg-config", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: apt-get install fuse3 libfuse3-dev pkg-config util-linux")
    if args.windows and shutil.which("wine") is None:
        sys.exit("wine not found: apt-get install wine wine64")

    slowfs, qfast = build(args.yardsticks, args.cache)
    point = os.path.join(args.cache, f"slowfs-{os.getpid()}")
    folder, files = prepare(args.cache, args.entries, point, "Z:" + point.replace("/", "\\"))
    cores = len(os.sched_getaffinity(0))
    counts = [k for k in (8, 2) if k <= cores]
    mount(slowfs, files, point, args.delay)
    try:
        quendral = [args.quendral, "filespec.txt"]
        if same_page(folder, quendral) != same_page(folder, [qfast, "filespec.txt"]):
            sys.exit("qfast gives another page than quendral")
        tools = {}
        for k in counts:
            tools[f"quendral, {k} cores"] = (pinned(quendral, k), None)
            for w in WORKER_COUNTS:
                env = dict(os.environ, QF_THREADS=str(w))
                tools[f"qfast {w} workers, {k} cores"] = (pinned([qfast, "filespec.txt"], k), env)
        results = bench(tools, folder, args.rounds)
        windows = {}
        if args.windows:
            wine = {"quendral.exe": ([shutil.which("wine"), args.windows, "filespec-windows.txt"],
                                     None)}
            if args.windows_fixed:
                wine["quendral.exe, fixed worker count"] = (
                    [shutil.which("wine"), args.windows_fixed, "filespec-windows.txt"], None)
            for command, _ in wine.values():
                measure(command, folder)  # the Wine prefix and its server ready
            windows = bench({name: (pinned(c, min(8, cores)), e) for name, (c, e) in wine.items()},
                            folder, max(3, args.rounds // 2))
    finally:
        os.chdir(args.cache)
        unmount(point)
        os.rmdir(point)

    out = [f"Network file system: slowfs, {args.delay} us before every call, {args.entries:,} "
           f"entries; {cores} cores on the machine; medians of {args.rounds} interleaved rounds.",
           "", "| target | measured | met |", "|---|---|---|"]
    for k in counts:
        best_name = min((f"qfast {w} workers, {k} cores" for w in WORKER_COUNTS),
                        key=lambda name: results[name])
        ratio = results[f"quendral, {k} cores"] / results[best_name]
        out.append(f"| {k} cores: quendral at most 1.2x the best fixed qfast ({best_name}) "
                   f"| {ratio:.2f}x | {'yes' if ratio <= 1.2 else 'NO'} |")
    if "quendral.exe, fixed worker count" in windows:
        ratio = windows["quendral.exe, fixed worker count"] / windows["quendral.exe"]
        out.append(f"| Windows build under Wine: at least 3x faster than the fixed worker count "
                   f"| {ratio:.2f}x | {'yes' if ratio >= 3 else 'NO'} |")
    out += ["", "| tool | " + " | ".join(f"{k} cores" for k in counts) + " |",
            "|---|" + "---:|" * len(counts)]
    for tool in ["quendral"] + [f"qfast {w} workers" for w in WORKER_COUNTS]:
        out.append(f"| {tool} | " +
                   " | ".join(f"{results[f'{tool}, {k} cores']:.2f} s" for k in counts) + " |")
    if windows:
        out += ["", f"| Windows build under Wine, {min(8, cores)} cores | time |", "|---|---:|"]
        out += [f"| {name} | {seconds:.2f} s |" for name, seconds in windows.items()]
    write_tables(out, args.output)


if __name__ == "__main__":
    main()
