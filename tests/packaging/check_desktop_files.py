#!/usr/bin/env python3
"""The desktop entry and the AppStream metainfo name the same program: the metainfo's id is the
entry's file name without ".desktop", its launchable is that file, every scheme the entry
handles is a provided media type, and the entry's Exec runs the provided binary.
(desktop-file-validate and appstreamcli check each file alone; this checks them together.)

Usage: check_desktop_files.py DESKTOP_ENTRY METAINFO"""

import shlex
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def entry_keys(path):
    keys, group = {}, None
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            group = line.strip("[]")
        elif group == "Desktop Entry" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key.strip()] = value.strip()
    return keys


def main():
    entry_path, metainfo_path = Path(sys.argv[1]), Path(sys.argv[2])
    entry = entry_keys(entry_path)
    component = ET.parse(metainfo_path).getroot()
    problems = []

    desktop_id = entry_path.name
    component_id = component.findtext("id")
    if component_id + ".desktop" != desktop_id:
        problems.append("metainfo id %r is not the desktop entry's name %r without .desktop"
                        % (component_id, desktop_id))
    launchables = [l.text for l in component.findall("launchable[@type='desktop-id']")]
    if launchables != [desktop_id]:
        problems.append("launchable %r, expected [%r]" % (launchables, desktop_id))

    mimes = {m for m in entry.get("MimeType", "").split(";") if m}
    provided = {m.text for m in component.findall("provides/mediatype")}
    if not mimes:
        problems.append("the desktop entry handles no MIME type")
    if mimes != provided:
        problems.append("entry MimeType %s, metainfo provides %s" % (sorted(mimes), sorted(provided)))

    program = shlex.split(entry.get("Exec", ""))[:1]
    binaries = [b.text for b in component.findall("provides/binary")]
    if program != binaries:
        problems.append("entry runs %r, metainfo provides the binaries %r" % (program, binaries))

    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("desktop entry %s and metainfo %s agree (id, launchable, %s, %s)"
              % (desktop_id, metainfo_path.name, ", ".join(sorted(mimes)), program[0]))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
