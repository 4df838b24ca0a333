#!/usr/bin/env python3
"""The feed of new releases, as a subscriber's reader sees it: a folder of
uploads with hostile names and entries with markup, "&", letters beyond
ASCII and control characters, each file of its own time; a run with
"feed"; then the feed

- validated against the Atom schema (RFC 4287's RELAX NG, with xmllint
  --relaxng where it is installed), and the schema's two rules that xmllint
  does not check;
- read by Python's feedparser: no error, the newest files in order, each
  title the file's name as the page shows it, no id twice;
- each entry's link fetched through nginx on 127.0.0.1: that file's bytes;
- not rewritten by a run over unchanged files, and new where a file
  changed: the changed file first, under a new id.

Exits 77 (skipped) where feedparser or nginx is missing.
"""
import argparse
import html
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "browser"))
from upload_names_test import NAMES, expect, free_port, nginx, shown, start_nginx  # noqa: E402

SKIPPED = 77
# Entries of the filespec: the author's text, markup and all.
LISTED = [
    (b"notes & news.txt", b"What is <b>new</b> &amp; fixed"),
    ("Gr\u00fc\u00dfe.pdf".encode(), b"F\xc3\xbcr alle"),
    (b"tools<1>.zip", b""),
]
# All but the three oldest: the hostile names among them.
ENTRIES = len(NAMES) + len(LISTED) - 3
TEMPLATE = (b"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>Downloads &amp;\n"
            b"  tools</title>\n</head><body>\n<table>\n****1\n</table>\n</body></html>\n")


def run(quendral, work):
    result = subprocess.run([quendral, "list.txt"], cwd=work, capture_output=True,
                            env={"LC_ALL": "C", "TZ": "UTC0"}, check=False)
    expect(result.returncode == 0 and result.stdout == b"Filespec parsed OK\r\n", result)
    expect(result.stderr == b"", result.stderr)


def make_site(work, port):
    files = os.path.join(os.fsencode(work), b"files")
    os.makedirs(files)
    # Each file a time of its own, a second and some nanoseconds apart:
    # the newest last, the plain names oldest.
    everything = list(reversed(NAMES)) + [name for name, _ in LISTED]
    times = {}
    for i, name in enumerate(everything):
        path = os.path.join(files, name)
        with open(path, "wb") as f:
            f.write(b"file %d\n" % i)
        times[name] = 1_700_000_000_000_000_000 + i * 1_000_000_123
        os.utime(path, ns=(times[name], times[name]))
    with open(os.path.join(work, "template.htm"), "wb") as f:
        f.write(TEMPLATE)
    listed = b"".join(name + (b"|" + text if text else b"") + b"\r\n" for name, text in LISTED)
    with open(os.path.join(work, "list.txt"), "wb") as f:
        f.write(b"[options]\r\ntemplate=template.htm\r\npage=index.html\r\ntargetdir=files\r\n"
                b"serverdir=files\r\nunlisted=1\r\nfeed=files/releases.atom\r\n"
                b"feed_url=http://127.0.0.1:%d/index.html\r\nfeed_entries=%d\r\n"
                b"[files]\r\nReleases\r\n" % (port, ENTRIES) + listed)
    return times


def check_schema(feed_path):
    if shutil.which("xmllint") is None:
        print("xmllint not installed: the schema is not checked")
        return
    checked = subprocess.run(["xmllint", "--noout", "--relaxng", os.path.join(HERE, "atom.rng"),
                              feed_path], capture_output=True, check=False)
    expect(checked.returncode == 0, checked.stderr.decode(errors="replace"))


def check_read(feedparser, feed_path, times, port):
    parsed = feedparser.parse(feed_path)
    expect(not parsed.bozo, f"feedparser: {parsed.get('bozo_exception')!r}")
    expect(parsed.version == "atom10", parsed.version)
    # The template's <title> is HTML, and so is the feed's.
    expect(parsed.feed.title_detail.type == "text/html", parsed.feed.title_detail)
    expect(html.unescape(parsed.feed.title) == "Downloads & tools", parsed.feed.title)
    expect(parsed.feed.get("author"), "the feed has no author")
    newest = sorted(times, key=times.get, reverse=True)[:ENTRIES]
    # Readers strip a title's blanks at either end.
    titles = [entry.title for entry in parsed.entries]
    expected = [shown(name).strip() for name in newest]
    expect(titles == expected, (titles, expected))
    ids = [entry.id for entry in parsed.entries]
    expect(len(set(ids)) == len(ids), f"an id twice: {ids}")
    stamps = [entry.updated_parsed for entry in parsed.entries]
    expect(stamps == sorted(stamps, reverse=True), stamps)
    expect(parsed.feed.updated_parsed == stamps[0], "the feed's time is not its newest entry's")
    described = {name.decode(): text.decode() for name, text in LISTED if text}
    for entry in parsed.entries:
        expect(entry.link.startswith(f"http://127.0.0.1:{port}/files/"), entry.link)
        expect(any(link.rel == "alternate" for link in entry.links), "no alternate link")
        if entry.title in described:
            expect(entry.summary == described[entry.title],  # HTML, as on the page
                   entry.summary)
    return parsed


def check_links(parsed, times, work):
    contents = {}
    for name in times:
        with open(os.path.join(os.fsencode(work), b"files", name), "rb") as f:
            contents[shown(name).strip()] = f.read()
    for entry in parsed.entries:
        with urllib.request.urlopen(entry.link, timeout=10) as answer:
            got = answer.read()
        expect(got == contents[entry.title], (entry.link, got))
        expect(int(entry.links[0].length) == len(got), entry.links[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    args = parser.parse_args()
    try:
        import feedparser
    except ImportError:
        print("skipped: python3-feedparser not installed")
        return SKIPPED
    if nginx() is None:
        print("skipped: nginx not installed")
        return SKIPPED
    quendral = os.path.abspath(args.quendral)
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)  # nginx's worker reads it as nobody
        port = free_port()
        times = make_site(work, port)
        run(quendral, work)
        feed_path = os.path.join(work, "files", "releases.atom")
        with open(os.path.join(work, "index.html"), "rb") as f:
            expect(b"releases.atom" not in f.read(), "the feed is an upload on the page")
        check_schema(feed_path)
        parsed = check_read(feedparser, feed_path, times, port)
        server = start_nginx(work, port)
        try:
            check_links(parsed, times, work)
        finally:
            server.send_signal(signal.SIGQUIT)
            server.wait(timeout=10)

        before = os.stat(feed_path)
        run(quendral, work)
        after = os.stat(feed_path)
        expect((after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns),
               "a run over unchanged files wrote the feed again")

        changed = NAMES[5]  # one the feed tells of
        path = os.path.join(os.fsencode(work), b"files", changed)
        with open(path, "ab") as f:
            f.write(b"a new build\n")
        times[changed] = max(times.values()) + 1_000_000_000
        os.utime(path, ns=(times[changed], times[changed]))
        run(quendral, work)
        check_schema(feed_path)
        again = check_read(feedparser, feed_path, times, port)
        expect(again.entries[0].title == shown(changed).strip(), again.entries[0].title)
        expect(again.entries[0].id not in {entry.id for entry in parsed.entries},
               "a changed file kept its id")
    print(f"{ENTRIES} newest of {len(times)} files: valid Atom, read in order, "
          "each link fetched its file through nginx")
    return 0


if __name__ == "__main__":
    sys.exit(main())
