#!/usr/bin/env python3
"""Names that uploads bring, through the whole program: a folder of files
with hostile and awkward names, a run with "unlisted=1", then the page

- parsed with Python's HTML parser: one link a file, no element, attribute
  or comment that a name made, each href decoded is "files/" and the name's
  bytes, each link's text the name (U+FFFD for a control byte or a byte that
  is no part of UTF-8);
- with --browser, served by nginx on 127.0.0.1 and opened in headless
  Chromium: no dialog opens, the browser finds one link a file, and each
  link, fetched as the browser resolves it, returns that file's bytes.

Exits 77 (skipped) for --browser where nginx, Chromium, its driver or
Selenium is missing.
"""
import argparse
import html.parser
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIPPED = 77

NAMES = [
    b"<img src=x onerror=alert(1)>.zip",
    b"<script>alert(3)<",
    b"\"q\" onmouseover=\"alert(2)\".zip",
    b"x-->y.zip",
    b"it's & co.zip",
    b"line\nbreak.zip",
    b"tab\there.zip",
    b"latin1 \xe9t\xe9.txt",
    b"cut \xe2\x82.txt",
    b"#anchor.zip",
    b"what?.zip",
    b"100%.zip",
    b"%41 escaped.zip",
    b"  blanks  .zip",
    "café 😀.zip".encode(),
    "Ærøskøbing.tar.gz".encode(),
    b"x" * 196 + b".zip",
    b"plain-name_1.0~rc.zip",
]

TEMPLATE = (b"<!DOCTYPE html>\n<html><head><meta charset=\"windows-1252\"><title>t</title>"
            b"</head><body>\n<table>\n****1\n</table>\n</body></html>\n")
# Elements and attributes of the template and of the rows the program writes.
EXPECTED_TAGS = {"html", "head", "meta", "title", "body", "table", "tr", "td", "a"}
ROW_ATTRIBUTES = {"valign", "class", "colspan", "width", "align"}


def expect(condition, what):
    if not condition:
        sys.exit(f"FAIL: {what!r}")


def shown(name):
    """The text a name reads as on the page."""
    text = name.decode("utf-8", errors="replace")
    return "".join("\ufffd" if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f else c for c in text)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []      # (tag, attribute names)
        self.links = []     # [href, text]
        self.comments = []
        self.in_link = False

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, sorted(name for name, _ in attrs)))
        if tag == "a":
            self.links.append([dict(attrs).get("href"), ""])
            self.in_link = True

    def handle_endtag(self, tag):
        if tag == "a":
            self.in_link = False

    def handle_data(self, data):
        if self.in_link:
            self.links[-1][1] += data

    def handle_comment(self, data):
        self.comments.append(data)


def make_site(work, quendral):
    files = os.path.join(work, "files")
    os.makedirs(files)
    for i, name in enumerate(NAMES):
        with open(os.path.join(os.fsencode(files), name), "wb") as f:
            f.write(b"file %d\n" % i)
    with open(os.path.join(work, "template.htm"), "wb") as f:
        f.write(TEMPLATE)
    with open(os.path.join(work, "list.txt"), "wb") as f:
        f.write(b"[options]\r\ntemplate=template.htm\r\npage=index.html\r\ntargetdir=files\r\n"
                b"serverdir=files\r\nunlisted=1\r\n[files]\r\nUploads\r\n")
    run = subprocess.run([quendral, "list.txt"], cwd=work, capture_output=True,
                         env={"LC_ALL": "C", "TZ": "UTC0"}, check=False)
    expect(run.returncode == 0 and run.stdout == b"Filespec parsed OK\r\n", run)
    expect(run.stderr == b"", run.stderr)  # uploads are no mistakes
    with open(os.path.join(work, "index.html"), "rb") as f:
        return f.read()


def check_parsed(page_bytes):
    expect(all(b < 0x80 for b in page_bytes), "bytes beyond ASCII on the page")
    page = Page()
    page.feed(page_bytes.decode("ascii"))
    page.close()
    for tag, attributes in page.tags:
        expect(tag in EXPECTED_TAGS, f"element <{tag}> made by a name")
        if tag == "a":
            expect(attributes == ["href"], f"link attributes {attributes}")
        elif tag in ("tr", "td"):
            expect(set(attributes) <= ROW_ATTRIBUTES, f"<{tag}> attributes {attributes}")
    expect(len(page.links) == len(NAMES), f"{len(page.links)} links for {len(NAMES)} files")
    by_name = {}
    for href, text in page.links:
        name = urllib.parse.unquote_to_bytes(href)
        expect(name.startswith(b"files/"), href)
        by_name[name[len(b"files/"):]] = text
    for name in NAMES:
        expect(name in by_name, f"no link reaches {name!r}")
        expect(by_name[name] == shown(name), (by_name[name], shown(name)))
    rows = [c for c in page.comments if c.startswith(" New file:")]
    expect(len(rows) == len(NAMES), f"{len(rows)} row comments for {len(NAMES)} files")
    expect(len(page.comments) == len(NAMES) + 2,  # the rows', the section's, the banner
           f"{len(page.comments)} comments")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx():
    return shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin")


def start_nginx(work, port):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  types {{ text/html html; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port};
    root {work};
  }}
}}
""")
    server = subprocess.Popen([nginx(), "-p", work, "-c", conf],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return server
        except OSError:
            time.sleep(0.05)
    server.kill()
    sys.exit("FAIL: nginx did not start")


def check_in_browser(work):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from browser_test import start_browser
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.common.by import By

    port = free_port()
    server = start_nginx(work, port)
    driver = start_browser(os.path.join(work, "profile"))
    try:
        driver.get(f"http://127.0.0.1:{port}/index.html")
        time.sleep(0.5)  # a script the page ran would have opened its dialog by now
        try:
            text = driver.switch_to.alert.text
            sys.exit(f"FAIL: the page opened a dialog: {text!r}")
        except NoAlertPresentException:
            pass
        hrefs = [a.get_attribute("href") for a in driver.find_elements(By.CSS_SELECTOR, "a")]
        expect(len(hrefs) == len(NAMES), f"the browser found {len(hrefs)} links")
        contents = set()
        for href in hrefs:
            expect(href.startswith(f"http://127.0.0.1:{port}/files/"), href)
            with urllib.request.urlopen(href, timeout=10) as answer:
                contents.add(answer.read())
        expect(contents == {b"file %d\n" % i for i in range(len(NAMES))},
               "the links do not fetch each file once")
    finally:
        driver.quit()
        server.send_signal(signal.SIGQUIT)
        server.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--browser", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)  # nginx's worker reads it as nobody
        check_parsed(make_site(work, os.path.abspath(args.quendral)))
        if not args.browser:
            print(f"{len(NAMES)} hostile names parsed as text and links")
            return 0
        try:
            import selenium  # noqa: F401
        except ImportError:
            print("skipped: python3-selenium not installed")
            return SKIPPED
        for tool, path in (("nginx", nginx()), ("chromium", shutil.which("chromium")),
                           ("chromedriver", shutil.which("chromedriver"))):
            if path is None:
                print(f"skipped: {tool} not installed")
                return SKIPPED
        check_in_browser(work)
    print(f"{len(NAMES)} hostile names: no dialog, each link fetched its file through nginx")
    return 0


if __name__ == "__main__":
    sys.exit(main())
