#!/usr/bin/env python3
"""Checksums benchmark: what "checksums=" costs a run.

Without a cache (deleted before every run), quendral's whole run with the
key against two yardsticks over the same files, run by the benchmark:
- sumfast (the bound: threads that pread each file into 1 MiB and digest it
  with libcrypto, nothing else), given the names by ls;
- ls | xargs -P8 -n 50 sha256sum, what a webmaster would script.
Shapes: 2,000 files of 1 MiB, and 4 files of 256 MiB.

With a full cache: 100,000 small files listed by hand, the run with the key
(the cache and the sums from a run before) against the same run without it.

Runs are pinned to 8 cores (or all there are), page cache warm, interleaved
round robin in a new order each round; medians, their spread and the peak
memory.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import (MIB, bench, cores, file_set, measure, pinned,  # noqa: E402
                        RATIO_COLUMNS, ratio_row, write_tables)

TEMPLATE = "<html>\n<table>\n****1\n</table>\n</html>\n"


def filespec(names, sums):
    text = ("[options]\r\ntemplate=template.htm\r\npage=page.htm\r\ntargetdir=files\r\n"
            "serverdir=/files\r\n")
    if sums:
        text += "checksums=SUMS\r\n"
    return text + "[files]\r\nDownloads\r\n" + "".join(n + "\r\n" for n in names)


def prepare(cache, label, count, size):
    """A folder of `count` files of `size` random-looking bytes."""
    names = [f"release-{i:06d}.bin" for i in range(count)]

    def make(folder):
        block = os.urandom(min(size, MIB)) if size else b""
        for i, name in enumerate(names):
            with open(os.path.join(folder, "files", name), "wb") as f:
                first = bytes([i % 251])  # every file its own bytes
                f.write(first + block[1:] if size else first)
                for _ in range(1, size // MIB):
                    f.write(block)
    folder = file_set(cache, f"sums-{label}", make)
    for name, text in (("sums.txt", filespec(names, True)), ("plain.txt", filespec(names, False)),
                       ("template.htm", TEMPLATE)):
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write(text)
    return folder


def warm(folder):
    subprocess.check_call(["sh", "-c", "cat files/* > /dev/null"], cwd=folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--sumfast", required=True, help="sumfast.c, the bound, to build")
    parser.add_argument("--cache", required=True, help="folder for the generated file sets")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--output", help="also write the tables to this Markdown file")
    args = parser.parse_args()
    quendral = os.path.abspath(args.quendral)
    cache = os.path.abspath(args.cache)
    os.makedirs(cache, exist_ok=True)
    sumfast = os.path.join(cache, "yardstick-sumfast")
    subprocess.check_call(["cc", "-O2", "-o", sumfast, os.path.abspath(args.sumfast),
                           "-lcrypto", "-lpthread"])
    k = min(8, cores())
    out = [f"Cores: {k} of {cores()} (taskset).", "",
           f"| files | comparison | {RATIO_COLUMNS[0]} |",
           f"|---|---|{RATIO_COLUMNS[1]}|"]
    for label, count, size in (("2,000 x 1 MiB", 2000, MIB), ("4 x 256 MiB", 4, 256 * MIB)):
        folder = prepare(cache, label.split()[0].replace(",", "") + "x" + str(size), count, size)
        warm(folder)
        # The cache and the sums go before every run: every file is read.
        fresh = ["sh", "-c", 'rm -f SUMS .SUMS.quendral-cache && exec "$@"', "sh"]
        tools = {
            "quendral": fresh + pinned([quendral, "sums.txt"], k),
            "sumfast": pinned(["sh", "-c", f"ls files | {sumfast} files {k} > /dev/null"], k),
            "xargs": pinned(["sh", "-c", f"cd files && ls | xargs -P{k} -n 50 sha256sum > /dev/null"],
                            k),
        }
        r = bench(tools, folder, args.runs)
        check = subprocess.run(["sha256sum", "--quiet", "-c", "../SUMS"], cwd=os.path.join(folder, "files"))
        if check.returncode != 0:
            sys.exit(f"sha256sum -c failed on quendral's sums in {folder}")
        out.append(ratio_row(label, "no cache / sumfast (the bound)", r["quendral"], r["sumfast"]))
        out.append(ratio_row(label, "no cache / ls \\| xargs sha256sum", r["quendral"], r["xargs"]))
    folder = prepare(cache, "100000", 100000, 0)
    measure(pinned([quendral, "sums.txt"], k), folder)  # the cache, from a run before
    tools = {"cached": pinned([quendral, "sums.txt"], k), "plain": pinned([quendral, "plain.txt"], k)}
    r = bench(tools, folder, args.runs, memory=("cached", "plain"))
    out.append(ratio_row("100,000 small", "full cache / no checksums key", r["cached"], r["plain"]))
    write_tables(out, args.output)


if __name__ == "__main__":
    main()
