#!/usr/bin/env python3
"""Turns Google Benchmark's JSON into a table of each benchmark beside its
floor. The fastest of the repetitions stands for each: on a shared machine
the others carry noise from outside."""
import json
import sys

PAIRS = [
    ("BM_LoadLines/lf", "BM_MemchrSplitFloor/lf", "LoadLines, LF breaks"),
    ("BM_LoadLines/crlf", "BM_MemchrSplitFloor/crlf", "LoadLines, CR LF breaks"),
    ("BM_ExtractSection", "BM_ExtractSectionCopyFloor", "ExtractSection, 1,000 sections"),
    ("BM_WriteFileRow", "BM_WriteFileRowCopyFloor", "WriteFileRow, 100,000 rows"),
]


def main():
    with open(sys.argv[1]) as f:
        data = json.load(f)
    best, units = {}, {}
    for run in data["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = run.get("run_name", run["name"])
        best[name] = min(best.get(name, float("inf")), run["real_time"])
        units[name] = run.get("time_unit", "ns")
    lines = ["| operation | quendral | floor | ratio |", "|---|---:|---:|---:|"]
    for ours, floor, label in PAIRS:
        if ours in best and floor in best:
            lines.append(f"| {label} | {best[ours]:.3g} {units[ours]} "
                         f"| {best[floor]:.3g} {units[floor]} | {best[ours] / best[floor]:.2f}x |")
    text = "\n".join(lines)
    print(text)
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
