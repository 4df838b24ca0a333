#!/usr/bin/env python3
"""Folder benchmark: what a large downloads folder costs a run beside the
list itself.

- unlisted: a filespec of a heading and "unlisted=1" against one that lists
  the same N files by hand in byte order without descriptions; the two pages
  must be the same bytes.
- unlisted_order=version and =newest: the same with each order (the
  version page must equal the hand-listed one too: the names' numbers have
  the same number of digits).
- routed: the folder sent to four sections by three routing patterns,
  highest version first, with descriptions by pattern, against the
  hand-listed run (its page differs: four sections, descriptions).
- a feed of 20 entries: the hand-listed run and the unlisted=1 run, each
  with "feed" against the same run without (the same pages).
- page inside: the hand-listed filespec with the page kept inside the folder
  of N files against the same page kept elsewhere.

Runs are pinned to 8 cores (or all there are), warm cache, interleaved round
robin in a new order each round; medians, their spread and the peak memory.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import (bench, cores, empty_file, file_set, measure, pinned,  # noqa: E402
                        RATIO_COLUMNS, ratio_row, write_tables)

TEMPLATE = "<html>\n<table>\n****1\n</table>\n</html>\n"
FEED = "feed=feed-{}.atom\r\nfeed_url=https://example.org/\r\nfeed_title=Uploads\r\n"
SECTIONS_TEMPLATE = "<html>\n<table>\n****1\n****2\n****3\n****4\n</table>\n</html>\n"


def options(page, extra=""):
    return (f"[options]\r\ntemplate=template.htm\r\npage={page}\r\ntargetdir=files\r\n"
            f"serverdir=/files\r\n{extra}")


def prepare(cache, n):
    """A folder of n empty files with the filespecs of both comparisons."""
    names = [f"upload-{i:07d}.zip" for i in range(n)]

    def make(folder):
        for name in names:
            empty_file(folder, name)
    folder = file_set(cache, f"folder-{n}", make)
    # The page kept inside the folder is one of its files for the others.
    listed = "".join(name + "\r\n" for name in sorted(names + ["index.html"], key=os.fsencode))
    files = {
        "hand.txt": options("page-hand.htm") + "[files]\r\nUploads\r\n" + listed,
        "unlisted.txt": options("page-unlisted.htm", "unlisted=1\r\n") + "[files]\r\nUploads\r\n",
        "version.txt": options("page-version.htm", "unlisted=1\r\nunlisted_order=version\r\n") +
        "[files]\r\nUploads\r\n",
        "newest.txt": options("page-newest.htm", "unlisted=1\r\nunlisted_order=newest\r\n") +
        "[files]\r\nUploads\r\n",
        "inside.txt": options("files/index.html") + "[files]\r\nUploads\r\n" + listed,
        # A feed of the 20 newest beside each page.
        "hand-feed.txt": options("page-hand-feed.htm", FEED.format("hand")) +
        "[files]\r\nUploads\r\n" + listed,
        "unlisted-feed.txt": options("page-unlisted-feed.htm",
                                     "unlisted=1\r\n" + FEED.format("unlisted")) +
        "[files]\r\nUploads\r\n",
        # Three sections by pattern, the rest in a fourth, highest version
        # first, and descriptions by pattern.
        "routed.txt": options("page-routed.htm",
                              "unlisted=1\r\nunlisted_order=version-desc\r\n"
                              "unlisted2=upload-00* upload-01*\r\nunlisted3=upload-02*\r\n"
                              "unlisted4=upload-03*\r\n").replace("template.htm", "sections.htm") +
        "[files]\r\nUploads\r\n[files2]\r\nFirst\r\n[files3]\r\nSecond\r\n[files4]\r\nThird\r\n"
        "[describe]\r\nupload-00*|The first hundred thousand\r\n*.zip|An upload\r\n",
        "sections.htm": SECTIONS_TEMPLATE,
        "files/index.html": "",
        "template.htm": TEMPLATE,
    }
    for name, text in files.items():  # the filespecs of this version of the benchmark
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write(text)
    return folder


def same_file(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--cache", required=True, help="folder for the generated file sets")
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--output", help="also write the tables to this Markdown file")
    args = parser.parse_args()
    quendral = os.path.abspath(args.quendral)
    cache = os.path.abspath(args.cache)
    os.makedirs(cache, exist_ok=True)
    k = min(8, cores())
    out = [f"Cores: {k} of {cores()} (taskset).", "",
           f"| entries | comparison | {RATIO_COLUMNS[0]} |",
           f"|---:|---|{RATIO_COLUMNS[1]}|"]
    for n in (int(s) for s in args.sizes.split(",")):
        folder = prepare(cache, n)
        tools = {name: pinned([quendral, name + ".txt"], k)
                 for name in ("hand", "unlisted", "version", "newest", "inside", "routed",
                              "hand-feed", "unlisted-feed")}
        # The page inside the folder is there from a run before, as it is
        # on a server.
        measure(tools["inside"], folder)
        r = bench(tools, folder, args.runs, memory=None)
        for name in ("unlisted", "version", "hand-feed", "unlisted-feed"):
            if not same_file(os.path.join(folder, "page-hand.htm"),
                             os.path.join(folder, f"page-{name}.htm")):
                sys.exit(f"the {name} page differs from the hand-listed one in {folder}")
        for name, label in (("unlisted", "heading and unlisted=1 / listed by hand"),
                            ("version", "the same, unlisted_order=version / listed by hand"),
                            ("newest", "the same, unlisted_order=newest / listed by hand"),
                            ("routed", "four sections by pattern, version-desc, [describe] / "
                             "listed by hand"),
                            ("inside", "page inside the folder / page elsewhere")):
            out.append(ratio_row(f"{n:,}", label, r[name], r["hand"]))
        out.append(ratio_row(f"{n:,}", "listed by hand, a feed of 20 / without", r["hand-feed"],
                             r["hand"]))
        out.append(ratio_row(f"{n:,}", "unlisted=1, a feed of 20 / without", r["unlisted-feed"],
                             r["unlisted"]))
    write_tables(out, args.output)


if __name__ == "__main__":
    main()
