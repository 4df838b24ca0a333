#!/usr/bin/env python3
"""End-to-end benchmark: quendral against the system-call floor, `tree -H`
and a plain Python script, at several list sizes.

Every tool runs in the same prepared folder (a filespec of N entries over
four sections, N empty files), warm cache, several runs each; the table gives
the median time with its spread and the peak memory of each tool.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECTIONS = ["[files]", "[files2]", "[files3]", "[files4]"]
TEMPLATE = "<html>\n<body>\n<table>\n****1\n****2\n****3\n****4\n</table>\n</body>\n</html>\n"
MIB = 1024 * 1024


def prepare(cache, n):
    """Makes (once) the folder for n entries; returns its path."""
    folder = os.path.join(cache, f"n{n}")
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "files"))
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
            os.close(os.open(os.path.join(folder, "files", name), os.O_CREAT | os.O_WRONLY, 0o644))
            lines.append(f"{name}|Package number {index} of the benchmark set")
            index += 1
    filespec_text = "\r\n".join(lines) + "\r\n"
    with open(os.path.join(folder, "filespec.txt"), "w", newline="") as f:
        f.write(filespec_text)
    with open(os.path.join(folder, "filespec-python.txt"), "w", newline="") as f:
        f.write(filespec_text.replace("page=page.htm", "page=page-python.htm"))
    with open(os.path.join(folder, "template.htm"), "w", newline="") as f:
        f.write(TEMPLATE)
    open(done, "w").close()
    return folder


def measure(command, cwd):
    """Runs command once; returns its wall time in seconds."""
    start = time.perf_counter()
    status = subprocess.call(command, cwd=cwd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if status != 0:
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
    return 21 if n <= 10000 else 7 if n <= 100000 else 3


def bench(tools, folder, runs):
    """Times every tool `runs` times, round robin, so that a change in the
    machine's speed during the run falls on all tools alike."""
    for command in tools.values():
        measure(command, folder)  # warm the cache
    times = {name: [] for name in tools}
    for _ in range(runs):
        for name, command in tools.items():
            times[name].append(measure(command, folder))
    return {name: {"median": statistics.median(t), "min": min(t), "max": max(t),
                   "rss": peak_memory(tools[name], folder)} for name, t in times.items()}


def fmt_time(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--version", required=True, help="the version quendral's banner shows")
    parser.add_argument("--cache", required=True, help="folder for the generated file sets")
    parser.add_argument("--sizes", default="10,1000,10000,100000,1000000")
    parser.add_argument("--output", help="also write the tables to this Markdown file")
    args = parser.parse_args()

    tree = shutil.which("tree")
    if tree is None:
        sys.exit("tree not found: apt-get install tree")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time not found: apt-get install time")
    sizes = [int(s) for s in args.sizes.split(",")]
    all_results = {}
    for n in sizes:
        folder = prepare(args.cache, n)
        # The floor writes a page as large as quendral's.
        measure([args.quendral, "filespec.txt"], folder)
        page_size = os.path.getsize(os.path.join(folder, "page.htm"))
        spec_size = os.path.getsize(os.path.join(folder, "filespec.txt"))
        tools = {
            "quendral": [args.quendral, "filespec.txt"],
            "floor": [args.floor, "filespec.txt", "template.htm", "files", "page-floor.htm",
                      str(page_size)],
            "tree -H": [tree, "-H", "files", "-s", "-D", "-o", "page-tree.html", "files"],
            "python": [sys.executable, os.path.join(HERE, "naive_page.py"), "filespec-python.txt",
                       args.version],
        }
        results = bench(tools, folder, runs_for(n))
        with open(os.path.join(folder, "page.htm"), "rb") as ours, \
                open(os.path.join(folder, "page-python.htm"), "rb") as theirs:
            if ours.read() != theirs.read():
                sys.exit(f"the Python script's page differs from quendral's in {folder}")
        results["page_size"] = page_size
        results["spec_size"] = spec_size
        all_results[n] = results
        q = results["quendral"]
        print(f"N={n}: quendral {fmt_time(q['median'])}, floor {fmt_time(results['floor']['median'])}, "
              f"tree {fmt_time(results['tree -H']['median'])}, "
              f"python {fmt_time(results['python']['median'])}", file=sys.stderr)

    out = []
    out.append("| entries | quendral / floor | tree -H / quendral | python / quendral "
               "| quendral median (spread) | floor | tree -H | python | quendral peak memory "
               "| memory limit |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n, r in all_results.items():
        q, f, t, p = r["quendral"], r["floor"], r["tree -H"], r["python"]
        limit = 1.5 * r["page_size"] + r["spec_size"] + 10 * MIB
        out.append(
            f"| {n:,} | {q['median'] / f['median']:.2f}x | {t['median'] / q['median']:.2f}x "
            f"| {p['median'] / q['median']:.2f}x "
            f"| {fmt_time(q['median'])} ({fmt_time(q['min'])} to {fmt_time(q['max'])}) "
            f"| {fmt_time(f['median'])} | {fmt_time(t['median'])} | {fmt_time(p['median'])} "
            f"| {q['rss'] / MIB:.1f} MiB | {limit / MIB:.1f} MiB |")
    if 100000 in all_results and 1000000 in all_results:
        growth = all_results[1000000]["quendral"]["median"] / all_results[100000]["quendral"]["median"]
        out.append("")
        out.append(f"Growth from 100,000 to 1,000,000 entries: {growth:.2f}x (linear: 10x).")
    text = "\n".join(out)
    print(text)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
