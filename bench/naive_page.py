#!/usr/bin/env python3
"""The same job as a user would script it: read the filespec, stat each
listed file, write the rows into the template's marker lines."""
import os
import sys
import time

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def sections(lines):
    result, current = {}, None
    for line in lines:
        if not line:
            continue
        if line.startswith("["):
            current = line[: line.index("]") + 1] if "]" in line else None
            result.setdefault(current, [])
        elif not line.startswith(";") and current is not None:
            result[current].append(line)
    return result


def size_label(n):
    if n < 10000:
        return f"{n} bytes"
    if n < 10000000:
        return f"{n // 1024}KB"
    return f"{n // 1048576}MB"


def rows(section, opts, out):
    if not section:
        return
    heading = section[0]
    out += [f"  <!-- New section:{heading} -->", "  <tr>",
            f'    <td valign="middle" class="sectionheader" colspan="3" width="25%">{heading}',
            "    </td>", "  </tr>"]
    for entry in section[1:]:
        fields = entry.split("|")
        name = fields[0]
        description = fields[1] if len(fields) > 1 else ""
        path = os.path.join(opts["targetdir"], name)
        try:
            st = os.stat(path)
        except OSError:
            print(f"OI! This file doesn't exist - {entry}")
            continue
        t = time.localtime(st.st_mtime)
        out += [f"  <!-- New file:{name} -->", "  <tr>",
                '    <td valign="middle" class="odd" width="25%">',
                f'    <a href="{opts.get("serverdir", "")}/{name}">{name}</a>&nbsp&nbsp'
                f"{size_label(st.st_size)}",
                "    </td>", '    <td align="center" valign="top" class="even" width="15%">',
                f"{t.tm_mday}/{MONTHS[t.tm_mon - 1]}/{t.tm_year:04d}", "    </td>",
                '    <td valign="top" class="odd" width="60%">', description, "    </td>",
                "  </tr>"]


def main():
    with open(sys.argv[1], encoding="latin-1", newline="") as f:
        filespec_sections = sections(f.read().splitlines())
    opts = {}
    for line in filespec_sections.get("[options]", []):
        key, _, value = line.partition("=")
        opts.setdefault(key.lower(), value)
    with open(opts["template"], encoding="latin-1", newline="") as f:
        template = f.read().splitlines()
    out = []
    names = {"****1": "[files]", "****2": "[files2]", "****3": "[files3]", "****4": "[files4]"}
    for line in template:
        marker = names.get(line[:5])
        if marker is None:
            out.append(line)
        else:
            rows(filespec_sections.get(marker, []), opts, out)
    with open(opts["page"], "w", encoding="latin-1", newline="") as f:
        f.write("\r\n".join(out) + "\r\n")
    print("Filespec parsed OK")


if __name__ == "__main__":
    main()
