#!/usr/bin/env python3
"""Loads the example page that quendral makes into headless Chromium through
Selenium, at 1280 px and as a 390 px wide phone, and checks what the browser
built of it: the section header rows, the file rows, their links, size and
date cells, the column headings; no horizontal scrolling at either width;
a contrast of at least 4.5:1 for every text. Saves a screenshot at each width.

Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import argparse
import calendar
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
# 2004-03-05 12:00 UTC: the same day in every time zone of the world but a few.
MTIME = calendar.timegm((2004, 3, 5, 12, 0, 0))
EXPECTED_SECTIONS = ["Releases", "Documentation", "Samples"]
EXPECTED_FILES = ["quendral-1.00-src.tar.gz", "quendral-1.00-win64.zip", "manual.txt",
                  "CHANGES.txt", "sample-filespec.txt"]
EXPECTED_HEADINGS = ["File and size", "Changed", "Description"]

# The contrast of every piece of text against the background it is drawn on
# (the nearest ancestor with an opaque background), by the WCAG formula.
CONTRAST_SCRIPT = """
function channels(color) { return color.match(/[\\d.]+/g).map(Number); }
function luminance(color) {
  const [r, g, b] = channels(color).slice(0, 3).map(v => {
    v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function background(element) {
  for (; element; element = element.parentElement) {
    const c = channels(getComputedStyle(element).backgroundColor);
    if (c.length < 4 || c[3] > 0) return getComputedStyle(element).backgroundColor;
  }
  return 'rgb(255, 255, 255)';
}
const low = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const element = node.parentElement;
  if (!node.textContent.trim() || element.closest('thead') && getComputedStyle(
      element.closest('thead')).position === 'absolute') continue;
  const a = luminance(getComputedStyle(element).color), b = luminance(background(element));
  const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  if (ratio < 4.5) low.push(node.textContent.trim().slice(0, 40) + ': ' + ratio.toFixed(2));
}
return low;
"""


def expect(condition, what):
    if not condition:
        sys.exit(f"FAIL: {what!r}")


def size_label(size):
    if size < 10000:
        return f"{size} bytes"
    if size < 10000000:
        return f"{size // 1024}KB"
    return f"{size // 1048576}MB"


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1280,900"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root otherwise
    options.binary_location = shutil.which("chromium")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def check_page(driver, example):
    from selenium.webdriver.common.by import By

    headers = [e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "td.sectionheader")]
    expect(headers == EXPECTED_SECTIONS, headers)
    headings = [e.get_attribute("textContent") for e in
                driver.find_elements(By.CSS_SELECTOR, "thead th[scope=col]")]
    expect(headings == EXPECTED_HEADINGS, headings)
    links = driver.find_elements(By.CSS_SELECTOR, "td.odd a")
    expect([a.get_attribute("href").split("/example/")[-1] for a in links] ==
           [f"files/{name}" for name in EXPECTED_FILES], [a.get_attribute("href") for a in links])
    for a, name in zip(links, EXPECTED_FILES):
        cell = a.find_element(By.XPATH, "..").get_attribute("textContent").strip()
        size = os.path.getsize(os.path.join(example, "files", name))
        # The two &nbsp entities render as two no-break spaces.
        expect(cell == f"{name}\u00a0\u00a0{size_label(size)}", (cell, name))
    dates = [e.get_attribute("textContent").strip() for e in
             driver.find_elements(By.CSS_SELECTOR, "td.even")]
    expect(dates == ["5/Mar/2004"] * len(EXPECTED_FILES), dates)
    low = driver.execute_script(CONTRAST_SCRIPT)
    expect(low == [], f"contrast below 4.5:1: {low}")


def check_no_horizontal_scrolling(driver, width):
    scroll, client = driver.execute_script(
        "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
    # The layout viewport is the device's width only where the viewport meta works.
    expect(client == width, f"layout width {client} at a {width} px wide window")
    expect(scroll <= client, f"scrolls sideways at {width} px: content {scroll} px wide")


def screenshot(driver, path, width, mobile):
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": mobile})
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    driver.save_screenshot(path)
    with open(path, "rb") as f:
        expect(f.read(8) == b"\x89PNG\r\n\x1a\n", "no PNG screenshot")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quendral", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--screenshots", required=True, help="folder for the two screenshots")
    args = parser.parse_args()

    try:
        import selenium  # noqa: F401
    except ImportError:
        print("skipped: python3-selenium not installed")
        return SKIPPED
    if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
        print("skipped: chromium or chromium-driver not installed")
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

        driver = start_browser(os.path.join(work, "profile"))
        try:
            for width, mobile, name in ((1280, False, "desktop"), (390, True, "phone")):
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                       {"width": width, "height": 844, "deviceScaleFactor": 1,
                                        "mobile": mobile})
                driver.get(page)
                check_page(driver, example)
                check_no_horizontal_scrolling(driver, width)
                screenshot(driver, os.path.join(args.screenshots, f"example-page-{name}.png"),
                           width, mobile)
        finally:
            driver.quit()
    print(f"rendered {len(EXPECTED_SECTIONS)} section headers and {len(EXPECTED_FILES)} file rows "
          f"at 1280 px and 390 px; screenshots in {args.screenshots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
