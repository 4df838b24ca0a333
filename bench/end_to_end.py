#!/usr/bin/env python3
"""End-to-end benchmark: quendral against the single-thread system-call
floor, `tree -H` and a plain Python script, at several list sizes; quendral
again on 1, 2, 4 and 8 cores (taskset); the system calls each tool makes per
listed file (strace -f -c); and the cost of template markers when the
filespec holds a large section no marker names.

Every tool runs in the same prepared folder (a filespec of N entries over
four sections, N empty files), warm cache, runs interleaved round robin in
a new order each round; the tables give medians with their spread and the
peak memory of quendral.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECTIONS = ["[files]", "[files2]", "[files3]", "[files4]"]
TEMPLATE = "<html>\n<body>\n<table>\n****1\n****2\n****3\n****4\n</table>\n</body>\n</html>\n"
MIB = 1024 * 1024


def file_set(cache, name, make):
    """The folder `name` in the cache, made by make(folder) the first time."""
    folder = os.path.join(cache, name)
    done = os.path.join(folder, ".complete")
    if not os.path.exists(done):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "files"))
        make(folder)
        open(done, "w").close()
    return folder


def empty_file(folder, name):
    os.close(os.open(os.path.join(folder, "files", name), os.O_CREAT | os.O_WRONLY, 0o644))


def prepare(cache, n):
    """The folder for n entries over the four sections."""
    return file_set(cache, f"n{n}", lambda folder: make_entries(folder, n))


def make_entries(folder, n):
    lines = ["[options]", "template=template.htm", "page=page.htm", "targetdir=files",
             "serverdir=http://downloads.example.org/files"]
    per_section = (n + 3) // 4
    index = 0
    for section in SECTIONS:
        lines += ["", section, f"Section {section[1:-1]}"]
        for _ in range(per_section):
            if index == n:
                break
            name = f"release-{index:07d}-package.zip"
            empty_file(folder, name)
            lines.append(f"{name}|Package number {index} of the benchmark set")
            index += 1
    filespec_text = "\r\n".join(lines) + "\r\n"
    with open(os.path.join(folder, "filespec.txt"), "w", newline="") as f:
        f.write(filespec_text)
    with open(os.path.join(folder, "filespec-python.txt"), "w", newline="") as f:
        f.write(filespec_text.replace("page=page.htm", "page=page-python.htm"))
    with open(os.path.join(folder, "template.htm"), "w", newline="") as f:
        f.write(TEMPLATE)


_DEVNULL = os.open(os.devnull, os.O_RDWR)
# The processor seconds (user and system, every thread) of the last run
# that measure() timed: a slower machine's longer system calls stretch the
# wall time of both sides of a ratio, not the work each side does.
LAST_CPU = [0.0]


def measure(command, cwd, env=None):
    """Runs command once (in `env`, else this process's environment);
    returns its wall time in seconds. posix_spawn from the folder itself:
    subprocess's own setup took about 2 ms a run, as long as a small run of
    the floor."""
    os.chdir(cwd)
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, env or os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, _DEVNULL, 1),
                                        (os.POSIX_SPAWN_DUP2, _DEVNULL, 2)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    LAST_CPU[0] = usage.ru_utime + usage.ru_stime
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed with status {status} in {cwd}")
    return elapsed


def peak_memory(command, cwd):
    """Peak resident bytes of one run, from GNU time: a fork of this Python
    process would count Python's own pages."""
    report = os.path.join(cwd, ".peak-memory")
    subprocess.check_call(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        return int(f.read().split()[-1]) * 1024


def runs_for(n):
    # A small run is over in milliseconds, and its spread is wide.
    return 301 if n <= 10 else 21 if n <= 10000 else 7 if n <= 100000 else 3


def interleaved(names, runs, run_one):
    """Every name's times of run_one(name), `runs` rounds round robin. In a
    new order each round: a tool must not always follow the one whose
    write-back or freed page it meets."""
    times = {name: [] for name in names}
    order = list(names)
    shuffle = random.Random(runs)
    for _ in range(runs):
        shuffle.shuffle(order)
        for name in order:
            times[name].append(run_one(name))
    return times


def write_tables(out, output):
    """Prints the lines `out`, and writes them to the file `output` if any."""
    text = "\n".join(out)
    print(text)
    if output:
        with open(output, "w") as f:
            f.write(text + "\n")


def bench(tools, folder, runs, folders=None, memory=("quendral",)):
    """Times every tool `runs` times, round robin, so that a change in the
    machine's speed during the run falls on all tools alike. `folders` gives
    each tool a folder of its own instead of `folder`. The peak memory of one
    more run of each tool named in `memory` (every tool where None; 0 for
    the rest)."""
    where = {name: (folders or {}).get(name, folder) for name in tools}
    for name, command in tools.items():
        measure(command, where[name])  # warm the cache
    cpu = {name: [] for name in tools}

    def run_one(name):
        wall = measure(tools[name], where[name])
        cpu[name].append(LAST_CPU[0])
        return wall
    times = interleaved(tools, runs, run_one)
    return {name: {"median": statistics.median(t), "min": min(t), "max": max(t),
                   "cpu": statistics.median(cpu[name]),
                   "rss": peak_memory(tools[name], where[name])
                   if memory is None or name in memory else 0}
            for name, t in times.items()}


def cores():
    return len(os.sched_getaffinity(0))


def pinned(command, count):
    """The command limited to the first `count` processors it may use."""
    allowed = sorted(os.sched_getaffinity(0))[:count]
    return ["taskset", "-c", ",".join(str(c) for c in allowed)] + command


FILE_CALLS = {"stat", "lstat", "newfstatat", "statx", "fstat", "open", "openat", "close"}


def syscalls(command, cwd):
    """System calls of one run, all threads, from strace -f -c: the total and
    those that look up, open, measure or close a file."""
    report = os.path.join(cwd, ".strace")
    subprocess.check_call(["strace", "-f", "-c", "-o", report] + command, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = files = None
    with open(report) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit():
                if fields[-1] == "total":
                    total = int(fields[3])
                elif fields[-1] in FILE_CALLS:
                    files = (files or 0) + int(fields[3])
    if total is None:
        sys.exit("no strace summary")
    return {"total": total, "files": files or 0}


def prepare_markers(cache, extra, entries=3):
    """A template of 10,000 markers of one section of `entries` entries; the
    filespec holds `extra` more lines in a section that no marker names."""
    return file_set(cache, f"markers-{entries}-{extra}",
                    lambda folder: make_markers(folder, extra, entries))


def make_markers(folder, extra, entries):
    lines = ["[options]", "template=template.htm", "page=page.htm", "targetdir=files",
             "[files2]", "Small"]
    for i in range(entries):
        empty_file(folder, f"f{i}.zip")
        lines.append(f"f{i}.zip|File {i}")
    lines.append("[files3]")
    lines += [f"unnamed-{i}.zip|Never rendered" for i in range(extra)]
    with open(os.path.join(folder, "filespec.txt"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(folder, "template.htm"), "w", newline="") as f:
        f.write("****2\n" * 10000)


def build_yardsticks(folder, cache):
    """floor.c and qfast.c built with the C compiler; {name: binary}."""
    built = {}
    for name, flags in (("floor.c", []), ("qfast", ["-pthread"])):
        source = os.path.join(folder, name if name.endswith(".c") else name + ".c")
        if not os.path.exists(source):
            continue
        binary = os.path.join(cache, "yardstick-" + name.replace(".c", ""))
        subprocess.check_call(["cc", "-O2"] + flags + ["-o", binary, source])
        built[name] = binary
    obliged = os.path.join(folder, "floor_obliged_main.cpp")
    if "floor.c" in built and os.path.exists(obliged):
        # floor.c's own main in a C++ program with the runtime loaded
        # dynamically, the locale from the environment and the folder flush.
        binary = os.path.join(cache, "yardstick-floor-obliged")
        subprocess.check_call(["cc", "-O2", "-Dmain=floor_main", "-c", "-o", binary + ".o",
                               os.path.join(folder, "floor.c")])
        subprocess.check_call(["c++", "-O2", "-o", binary, obliged, binary + ".o"])
        built["floor.c obliged"] = binary
    return built


def check_same_page(ours, theirs, folder):
    """Runs both on `folder` and stops unless their pages are the same."""
    pages = []
    for command in (ours, theirs):
        measure(command, folder)
        with open(os.path.join(folder, "page.htm"), "rb") as f:
            pages.append(f.read())
    if pages[0] != pages[1]:
        sys.exit(f"{theirs[0]} gives another page than quendral in {folder}")


# The columns of ratio_row's rows, after the label's and the comparison's.
RATIO_COLUMNS = ("quendral | against | ratio | CPU, user + system | against | CPU ratio | memory",
                 "---:|---:|---:|---:|---:|---:|---:")


def ratio_row(label, comparison, a, b):
    """A Markdown row of `a` against `b` (bench's results): wall times and
    their ratio, processor times (medians) and theirs, and the memory
    against b's where b's was measured."""
    memory = (f"{(a['rss'] - b['rss']) / MIB:+.1f} MiB ({a['rss'] / MIB:.0f} MiB)" if b["rss"]
              else f"{a['rss'] / MIB:.0f} MiB")
    cpu_ratio = f"{a['cpu'] / b['cpu']:.2f}x" if b["cpu"] > 0 else "-"
    return (f"| {label} | {comparison} | {fmt_time(a['median'])} ({fmt_time(a['min'])} to "
            f"{fmt_time(a['max'])}) | {fmt_time(b['median'])} | "
            f"{a['median'] / b['median']:.2f}x | {fmt_time(a['cpu'])} | {fmt_time(b['cpu'])} | "
            f"{cpu_ratio} | {memory} |")


def fmt_time(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--static-runtime", help="quendral with the C++ runtime linked in")
    parser.add_argument("--runtime-only", help="a C++ program that only loads its runtime")
    parser.add_argument("--version", required=True, help="the version quendral's banner shows")
    parser.add_argument("--cache", required=True, help="folder for the generated file sets")
    parser.add_argument("--sizes", default="10,1000,10000,100000,1000000")
    parser.add_argument("--yardsticks", help="folder of floor.c and qfast.c, the C yardsticks")
    parser.add_argument("--output", help="also write the tables to this Markdown file")
    args = parser.parse_args()
    # Every run starts in its own folder: relative paths would move with it.
    for name in ("quendral", "floor", "static_runtime", "runtime_only", "cache", "yardsticks",
                 "output"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    for tool in ("tree", "taskset", "strace"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found: apt-get install {'util-linux' if tool == 'taskset' else tool}")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time not found: apt-get install time")
    tree = shutil.which("tree")
    os.makedirs(args.cache, exist_ok=True)
    yardsticks = build_yardsticks(args.yardsticks, args.cache) if args.yardsticks else {}
    c = cores()
    scaling = [k for k in (1, 2, 4, 8) if k <= c]
    sizes = [int(s) for s in args.sizes.split(",")]
    all_results = {}
    for n in sizes:
        folder = prepare(args.cache, n)
        # The floor writes a page as large as quendral's.
        measure([args.quendral, "filespec.txt"], folder)
        page_size = os.path.getsize(os.path.join(folder, "page.htm"))
        spec_size = os.path.getsize(os.path.join(folder, "filespec.txt"))
        quendral = [args.quendral, "filespec.txt"]
        tools = {
            "quendral": quendral,
            "floor": [args.floor, "filespec.txt", "template.htm", "files", "page-floor.htm",
                      str(page_size)],
            "tree -H": [tree, "-H", "files", "-s", "-D", "-o", "page-tree.html", "files"],
            "python": [sys.executable, os.path.join(HERE, "naive_page.py"), "filespec-python.txt",
                       args.version],
        }
        if "floor.c" in yardsticks:
            tools["floor.c"] = [yardsticks["floor.c"], "filespec.txt", "template.htm", "files",
                                "page-floorc.htm", str(page_size)]
        if n == 10:
            # Both ways of linking the C++ runtime, and what no run can go below.
            if args.static_runtime:
                tools["quendral, runtime linked in"] = [args.static_runtime, "filespec.txt"]
            if args.runtime_only:
                tools["C++ runtime alone"] = [args.runtime_only]
            if "floor.c obliged" in yardsticks:
                tools["floor.c obliged"] = [yardsticks["floor.c obliged"], "filespec.txt",
                                            "template.htm", "files", "page-floorc.htm",
                                            str(page_size)]
        if n >= 100000:
            for k in scaling:
                tools[f"quendral {k} core{'s' if k > 1 else ''}"] = pinned(quendral, k)
            if "qfast" in yardsticks and c >= 8:
                # The prototype, on the same 8 cores; it writes the same page.
                check_same_page(quendral, [yardsticks["qfast"], "filespec.txt"], folder)
                tools["qfast 8 cores"] = pinned([yardsticks["qfast"], "filespec.txt"], 8)
        results = bench(tools, folder, runs_for(n))
        with open(os.path.join(folder, "page.htm"), "rb") as ours, \
                open(os.path.join(folder, "page-python.htm"), "rb") as theirs:
            if ours.read() != theirs.read():
                sys.exit(f"the Python script's page differs from quendral's in {folder}")
        results["page_size"] = page_size
        results["spec_size"] = spec_size
        if n in (10, 10000):
            results["calls"] = {name: syscalls(tools[name], folder)
                                for name in ("quendral", "floor", "tree -H")}
        all_results[n] = results
        q = results["quendral"]
        print(f"N={n}: quendral {fmt_time(q['median'])}, floor {fmt_time(results['floor']['median'])}, "
              f"tree {fmt_time(results['tree -H']['median'])}, "
              f"python {fmt_time(results['python']['median'])}", file=sys.stderr)

    markers = {}
    for extra in (0, 100000):
        folder = prepare_markers(args.cache, extra)
        markers[extra] = folder
    marker_times = bench({extra: [args.quendral, "filespec.txt"] for extra in markers}, None, 11,
                         folders=markers)
    marker_times = {extra: marker_times[extra] for extra in markers}
    # A section long enough for the workers, rendered again and again.
    folder = prepare_markers(args.cache, 0, 64)
    quendral = [args.quendral, "filespec.txt"]
    worker_times = bench({"1 core": pinned(quendral, 1), "all cores": quendral}, folder, 7)

    out = []
    bound = 0.2 + 1.2 / min(c, 8)
    out.append(f"Cores: {c}. Target: quendral within {bound:.2f}x the floor at 100,000 and "
               f"1,000,000 entries (0.2 + 1.2 / min(cores, 8)).")
    out.append("")
    out.append("| target | measured | met |")
    out.append("|---|---|---|")

    def row(target, measured, met):
        out.append(f"| {target} | {measured} | {'yes' if met else 'NO'} |")

    for n in (100000, 1000000):
        if n in all_results:
            r = all_results[n]
            ratio = r["quendral"]["median"] / r["floor"]["median"]
            row(f"{n:,} entries: at most {bound:.2f}x the floor", f"{ratio:.2f}x", ratio <= bound)
            tree_ratio = r["quendral"]["median"] / r["tree -H"]["median"]
            limit = 0.33 if c >= 8 else 1.0
            row(f"{n:,} entries: at most {limit:.2f}x the time of tree -H", f"{tree_ratio:.2f}x",
                tree_ratio <= limit)
    for n in (100000, 1000000):
        r = all_results.get(n, {})
        if "qfast 8 cores" in r:
            ratio = r["quendral 8 cores"]["median"] / r["qfast 8 cores"]["median"]
            row(f"{n:,} entries, 8 cores: at most 1.2x the prototype qfast.c", f"{ratio:.2f}x",
                ratio <= 1.2)
    if 1000000 in all_results:
        r = all_results[1000000]
        single = r["floor.c" if "floor.c" in r else "floor"]["median"]
        for k, limit in ((2, 0.55), (8, 0.2)):
            name = f"quendral {k} cores"
            if name in r:
                ratio = r[name]["median"] / single
                row(f"1,000,000 entries, {k} cores: at most {limit}x the single-thread floor",
                    f"{ratio:.2f}x", ratio <= limit)
    if 10 in all_results:
        r = all_results[10]
        ratio = r["quendral"]["median"] / r["floor"]["median"]
        row("10 entries: at most 1.5x the floor", f"{ratio:.2f}x", ratio <= 1.5)
        if "floor.c" in r:
            ratio = r["quendral"]["median"] / r["floor.c"]["median"]
            row("10 entries: at most 1.1x the plain C floor (floor.c)", f"{ratio:.2f}x",
                ratio <= 1.1)
            if "quendral, runtime linked in" in r:
                ratio = r["quendral, runtime linked in"]["median"] / r["floor.c"]["median"]
                row("10 entries, C++ runtime linked in: at most 1.1x floor.c", f"{ratio:.2f}x",
                    ratio <= 1.1)
        if "floor.c obliged" in r:
            ratio = r["quendral"]["median"] / r["floor.c obliged"]["median"]
            row("10 entries: at most 1.1x the obliged floor (floor.c in C++, the locale, the "
                "folder flush)", f"{ratio:.2f}x", ratio <= 1.1)
    marker_ratio = marker_times[100000]["median"] / marker_times[0]["median"]
    row("10,000 markers: 100,000 unnamed lines cost at most 1.5x", f"{marker_ratio:.2f}x",
        marker_ratio <= 1.5)
    worker_ratio = worker_times["all cores"]["median"] / worker_times["1 core"]["median"]
    row("10,000 markers of a 64-entry section: all cores at most 1.0x one core",
        f"{worker_ratio:.2f}x", worker_ratio <= 1.0)
    if 1000000 in all_results:
        r = all_results[1000000]
        limit = 1.5 * (r["page_size"] + r["spec_size"]) + 16 * MIB
        rss = r["quendral"]["rss"]
        row("1,000,000 entries: peak memory at most 1.5x (page + filespec) + 16 MiB",
            f"{rss / MIB:.0f} MiB of {limit / MIB:.0f} MiB", rss <= limit)
        limit = r["spec_size"] + 32 * MIB
        row("1,000,000 entries: peak memory at most the filespec + 32 MiB",
            f"{rss / MIB:.0f} MiB of {limit / MIB:.0f} MiB", rss <= limit)

    out.append("")
    out.append("| entries | quendral / floor | quendral / tree -H | quendral / python "
               "| quendral median (spread) | floor | tree -H | python | quendral peak memory |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n, r in all_results.items():
        q, f, t, p = r["quendral"], r["floor"], r["tree -H"], r["python"]
        out.append(
            f"| {n:,} | {q['median'] / f['median']:.2f}x | {q['median'] / t['median']:.2f}x "
            f"| {q['median'] / p['median']:.2f}x "
            f"| {fmt_time(q['median'])} ({fmt_time(q['min'])} to {fmt_time(q['max'])}) "
            f"| {fmt_time(f['median'])} | {fmt_time(t['median'])} | {fmt_time(p['median'])} "
            f"| {q['rss'] / MIB:.1f} MiB |")

    out.append("")
    out.append("Scaling (quendral under taskset, against the single-thread floor):")
    out.append("")
    out.append("| entries | " + " | ".join(f"{k} core{'s' if k > 1 else ''}" for k in scaling) + " |")
    out.append("|---:|" + "---:|" * len(scaling))
    for n, r in all_results.items():
        if n < 100000:
            continue
        cells = []
        for k in scaling:
            m = r[f"quendral {k} core{'s' if k > 1 else ''}"]["median"]
            cells.append(f"{m / r['floor']['median']:.2f}x ({fmt_time(m)})")
        out.append(f"| {n:,} | " + " | ".join(cells) + " |")

    if 10 in all_results and 10000 in all_results:
        out.append("")
        out.append("System calls per listed file (strace -f -c: the calls of a 10,000-entry run "
                   "less those of a 10-entry run, over 9,990; all of them, and those that look up, "
                   "open, measure or close a file):")
        out.append("")
        out.append("| tool | all calls per listed file | file calls per listed file |")
        out.append("|---|---:|---:|")
        for name in ("quendral", "floor", "tree -H"):
            big, small = all_results[10000]["calls"][name], all_results[10]["calls"][name]
            out.append(f"| {name} | {(big['total'] - small['total']) / 9990:.2f} "
                       f"| {(big['files'] - small['files']) / 9990:.2f} |")

    small = all_results.get(10, {})
    if "floor.c" in small:
        base = small["floor.c"]["median"]
        parts = [f"{label} {small[name]['median'] / base:.2f}x ({fmt_time(small[name]['median'])})"
                 for name, label in (
                     ("quendral", "quendral"),
                     ("quendral, runtime linked in", "quendral with the C++ runtime linked in"),
                     ("floor.c obliged", "floor.c as a C++ program (runtime linked "
                      "dynamically) with the locale from the environment and the folder flush "
                      "that every run does"),
                     ("C++ runtime alone", "a C++ program that only loads its runtime "
                      "(linked dynamically)"))
                 if name in small]
        out.append("")
        out.append(f"10 entries against floor.c ({fmt_time(base)}): " + "; ".join(parts) + ".")

    out.append("")
    out.append(f"Markers: 10,000 markers of a 3-entry section, "
               f"{fmt_time(marker_times[0]['median'])}; with 100,000 more lines in a section "
               f"no marker names, {fmt_time(marker_times[100000]['median'])} ({marker_ratio:.2f}x).")
    out.append(f"10,000 markers of a 64-entry section: {fmt_time(worker_times['1 core']['median'])} "
               f"on one core, {fmt_time(worker_times['all cores']['median'])} on all {c} "
               f"({worker_ratio:.2f}x).")
    write_tables(out, args.output)


if __name__ == "__main__":
    main()
