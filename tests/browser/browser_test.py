#!/usr/bin/env python3
"""Loads the example page that quendral makes into headless Chromium and
checks what the browser built of it: the section header rows, the file rows,
their links, size and date cells. Saves a screenshot of the page.

Exits 77 (skipped) when no Chromium is found.
"""
import argparse
import calendar
import os
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

SKIPPED = 77
# 2004-03-05 12:00 UTC: the same day in every time zone of the world but a few.
MTIME = calendar.timegm((2004, 3, 5, 12, 0, 0))
EXPECTED_SECTIONS = ["Releases", "Documentation", "Samples"]
EXPECTED_FILES = ["quendral-1.00-src.tar.gz", "quendral-1.00-win64.zip", "manual.txt",
                  "CHANGES.txt", "sample-filespec.txt"]


def expect(condition, what):
    if not condition:
        sys.exit(f"FAIL: {what!r}")


def find_chromium():
    for name in (os.environ.get("QUENDRAL_CHROMIUM"), "chromium", "chromium-browser",
                 "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def chromium_command(chromium, profile):
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    return command


class RenderedTable(HTMLParser):
    """Collects the cells of the rendered DOM by class."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.cells = []  # (class, text, hrefs)
        self._cell = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "td":
            self._cell = [attrs.get("class", ""), "", []]
        elif tag == "a" and self._cell is not None:
            self._cell[2].append(attrs.get("href"))

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self.cells.append((self._cell[0], self._cell[1].strip(), self._cell[2]))
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell[1] += data


def size_label(size):
    if size < 10000:
        return f"{size} bytes"
    if size < 10000000:
        return f"{size // 1024}KB"
    return f"{size // 1048576}MB"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()

    chromium = find_chromium()
    if chromium is None:
        print("skipped: chromium not found")
        return SKIPPED

    with tempfile.TemporaryDirectory() as work:
        example = os.path.join(work, "example")
        shutil.copytree(args.examples, example)
        for name in os.listdir(os.path.join(example, "files")):
            os.utime(os.path.join(example, "files", name), (MTIME, MTIME))
        run = subprocess.run([args.quendral, "filespec.txt"], cwd=example, capture_output=True,
                             env={"LC_ALL": "C", "TZ": "UTC0"}, check=False)
        expect(run.returncode == 0 and run.stdout.endswith(b"Filespec parsed OK\r\n"), run)
        page = "file://" + os.path.join(example, "downloads.html")

        profile = os.path.join(work, "profile")
        dom = subprocess.run(chromium_command(chromium, profile) + ["--dump-dom", page],
                             capture_output=True, text=True, timeout=120, check=True).stdout
        table = RenderedTable()
        table.feed(dom)

        headers = [text for cls, text, _ in table.cells if cls == "sectionheader"]
        expect(headers == EXPECTED_SECTIONS, headers)
        links = [(text, hrefs) for cls, text, hrefs in table.cells if cls == "odd" and hrefs]
        expect([hrefs for _, hrefs in links] == [[f"files/{name}"] for name in EXPECTED_FILES], links)
        for (text, _), name in zip(links, EXPECTED_FILES):
            size = os.path.getsize(os.path.join(example, "files", name))
            # The two &nbsp entities render as two no-break spaces.
            expect(text == f"{name}\u00a0\u00a0{size_label(size)}", (text, name))
        dates = [text for cls, text, _ in table.cells if cls == "even"]
        expect(dates == ["5/Mar/2004"] * len(EXPECTED_FILES), dates)

        os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
        subprocess.run(chromium_command(chromium, profile) +
                       ["--hide-scrollbars", "--window-size=1000,520",
                        f"--screenshot={os.path.abspath(args.screenshot)}", page],
                       capture_output=True, timeout=120, check=True)
        with open(args.screenshot, "rb") as f:
            expect(f.read(8) == b"\x89PNG\r\n\x1a\n", "no PNG screenshot")
    print(f"rendered {len(headers)} section headers and {len(links)} file rows; "
          f"screenshot {args.screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
