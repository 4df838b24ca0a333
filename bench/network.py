#!/usr/bin/env python3
"""Network benchmark: the listed files on a slow FUSE passthrough (slowfs.c:
every call waits DELAY microseconds, the kernel's caches off, as on a network
file system after its attribute cache expired). At each list length (10, 50,
200, 1,000 and 5,000 entries by default), quendral against netfloor.c, the
file system's own bound (the best of 1 to 128 threads that only look up,
open and close the listed files), and at the longest also a filespec of a
heading and "unlisted=1" against the same files listed by hand; on 8 cores
and on 2 (taskset), interleaved in a new order each round. Given --windows,
the Windows build under Wine on the same mount against a build with the
fixed worker count (--windows-fixed).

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
THREAD_COUNTS = (1, 4, 16, 32, 64, 128)


def build(yardsticks, cache):
    """slowfs and qfast, built from the yardsticks' folder into the cache."""
    os.makedirs(cache, exist_ok=True)
    slowfs = os.path.join(cache, "slowfs")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.check_call(["cc", "-O2", "-o", slowfs, os.path.join(yardsticks, "slowfs.c")]
                          + flags)
    # qfast writes the same page: the check that quendral's is the one meant.
    patched = os.path.join(yardsticks, "qfast.c")
    qfast = os.path.join(cache, "qfast")
    subprocess.check_call(["cc", "-O2", "-pthread", "-o", qfast, patched])
    netfloor = os.path.join(cache, "netfloor")
    subprocess.check_call(["cc", "-O2", "-pthread", "-o", netfloor,
                           os.path.join(yardsticks, "netfloor.c")])
    return slowfs, qfast, netfloor


def prepare(cache, entries, mount, windows_mount):
    """Files and filespecs in a folder of their own; the files in `files`, looked
    up through `mount`: the first `entries` listed, the rest there for the
    longest list."""
    folder = os.path.join(cache, f"network-{entries}")
    files = os.path.join(folder, "files")
    os.makedirs(files, exist_ok=True)
    names = [f"release-{i:07d}-package.zip" for i in range(entries)]
    for name in names:
        path = os.path.join(files, name)
        if not os.path.exists(path):
            open(path, "w").close()
    head = ["template=template.htm", "serverdir=http://downloads.example.org/files"]
    filespecs = {
        "filespec.txt": (["page=page.htm", f"targetdir={mount}"],
                         [f"{name}|Package number {i} of the benchmark set"
                          for i, name in enumerate(names)]),
        "filespec-windows.txt": (["page=page-windows.htm", f"targetdir={windows_mount}"],
                                 [f"{name}|Package number {i} of the benchmark set"
                                  for i, name in enumerate(names)]),
        "hand.txt": (["page=page-hand.htm", f"targetdir={mount}"], names),
        "unlisted.txt": (["page=page-unlisted.htm", f"targetdir={mount}", "unlisted=1"], []),
    }
    for filespec, (options, entries_lines) in filespecs.items():
        lines = ["[options]"] + head + options + ["", "[files]", "Releases"] + entries_lines
        with open(os.path.join(folder, filespec), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(folder, "names.txt"), "w") as f:
        f.write("".join(name + "\n" for name in names))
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
    parser.add_argument("--yardsticks", required=True,
                        help="folder of slowfs.c, netfloor.c and qfast.c")
    parser.add_argument("--cache", required=True, help="scratch folder for the file set and mounts")
    parser.add_argument("--entries", default="10,50,200,1000,5000")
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

    slowfs, qfast, netfloor = build(args.yardsticks, args.cache)
    lengths = [int(n) for n in args.entries.split(",")]
    longest = max(lengths)
    cores = len(os.sched_getaffinity(0))
    counts = [k for k in (8, 2) if k <= cores]
    point = os.path.join(args.cache, f"slowfs-{os.getpid()}")
    # One folder of files for every length, so that every run meets the same mount.
    folders = {n: prepare(args.cache, n, point, "Z:" + point.replace("/", "\\"))[0]
               for n in lengths}
    files = os.path.join(folders[longest], "files")
    mount(slowfs, files, point, args.delay)
    try:
        if same_page(folders[lengths[0]], [args.quendral, "filespec.txt"]) != \
                same_page(folders[lengths[0]], [qfast, "filespec.txt"]):
            sys.exit("qfast gives another page than quendral")
        tools = {}  # name: (command, environment, folder)
        for n in lengths:
            for k in counts:
                tools[(n, k, "quendral")] = (pinned([args.quendral, "filespec.txt"], k), None,
                                             folders[n])
                for t in THREAD_COUNTS:
                    tools[(n, k, f"netfloor {t}")] = (
                        pinned([netfloor, point, os.path.join(folders[n], "names.txt"), str(t)], k),
                        None, folders[n])
        for k in counts:
            for listing in ("hand", "unlisted"):
                tools[(longest, k, listing)] = (pinned([args.quendral, listing + ".txt"], k), None,
                                             folders[longest])
        times = interleaved(tools, args.rounds,
                            lambda name: measure(tools[name][0], tools[name][2], env=tools[name][1]))
        results = {name: statistics.median(t) for name, t in times.items()}
        windows = {}
        if args.windows:
            folder = folders[longest]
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

    out = [f"Network file system: slowfs, {args.delay} us before every call; {cores} cores on the "
           f"machine, runs pinned to 8 and to 2; medians of {args.rounds} interleaved rounds.",
           "", "| entries | cores | quendral | best netfloor | ratio | target | met |",
           "|---:|---:|---:|---:|---:|---:|---|"]
    for n in lengths:
        for k in counts:
            best = min(THREAD_COUNTS, key=lambda t: results[(n, k, f"netfloor {t}")])
            q, f = results[(n, k, "quendral")], results[(n, k, f"netfloor {best}")]
            target = 1.5 if n <= 10 else 1.2
            out.append(f"| {n:,} | {k} | {q * 1000:.1f} ms | {f * 1000:.1f} ms ({best} threads) "
                       f"| {q / f:.2f}x | {target}x | {'yes' if q / f <= target else 'NO'} |")
    out += ["", f"{longest:,} files, a heading and unlisted=1 against the same files listed by hand:",
            "", "| cores | unlisted | by hand | ratio |", "|---:|---:|---:|---:|"]
    for k in counts:
        u, h = results[(longest, k, "unlisted")], results[(longest, k, "hand")]
        out.append(f"| {k} | {u * 1000:.1f} ms | {h * 1000:.1f} ms | {u / h:.2f}x |")
    if "quendral.exe, fixed worker count" in windows:
        ratio = windows["quendral.exe, fixed worker count"] / windows["quendral.exe"]
        out += ["", f"Windows build under Wine, {longest:,} entries: the fixed worker count takes "
                f"{ratio:.2f}x the time of the grown one."]
    if windows:
        out += ["", f"| Windows build under Wine, {min(8, cores)} cores | time |", "|---|---:|"]
        out += [f"| {name} | {seconds:.2f} s |" for name, seconds in windows.items()]
    write_tables(out, args.output)


if __name__ == "__main__":
    main()
