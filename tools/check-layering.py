#!/usr/bin/env python3
"""Fails when a project include points against the layering of src/.

The libraries stack one way only: core at the bottom; html and network on core; each timetable
source on those; the configuration reader (providers), which applies every source's address rules,
on the sources; the builder and the route entries on that; the front ends (kivanto-routes,
kivanto-show, the updater) on top, none of them reaching into another. Inside the updater, platform
sits below core, core below the window's services (without Qt), those below the window, and the
program on all of them. Qt is the window's alone: no other folder includes a Qt header. A source
includes no other, so a sixth source can be added without touching the five. Run from anywhere;
prints one line per offending include and exits 1 when there is any.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
QT_INCLUDE = re.compile(r'^\s*#\s*include\s+<(Q[A-Za-z]*(?:/[A-Za-z]+)?)>')

# Folder (relative to src/) -> layer. Higher layers may include lower ones.
LAYERS = {
    "core": 0,
    "html": 1,
    "network": 1,
    "sources": 2,
    "providers": 3,
    "builder": 4,
    "entries": 4,
    "routes": 5,
    "show": 5,
    "updater": 5,
}
UPDATER_LAYERS = {"platform": 0, "core": 1, "services": 2, "gui": 3, "main": 4, "resources": 0}


def component(relative: pathlib.PurePosixPath):
    """The library a path of src/ belongs to: ("sources", "gtfs"), ("updater", "core"), ("core", "")."""
    parts = relative.parts
    top = parts[0]
    if top in ("sources", "updater") and len(parts) > 2:
        return top, parts[1]
    return top, ""


def allowed(source, target):
    (s_top, s_sub), (t_top, t_sub) = source, target
    if s_top not in LAYERS or t_top not in LAYERS:
        return False, "unknown folder"
    if s_top == t_top:
        if s_top == "sources" and s_sub != t_sub:
            return False, "a source includes another source"
        if s_top == "updater" and UPDATER_LAYERS.get(t_sub, 9) > UPDATER_LAYERS.get(s_sub, 9):
            return False, "the updater's lower layer includes a higher one"
        return True, ""
    if LAYERS[t_top] < LAYERS[s_top]:
        return True, ""
    if LAYERS[t_top] == LAYERS[s_top]:
        return False, "sibling libraries include each other"
    return False, "a lower layer includes a higher one"


def main() -> int:
    failures = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h", ".cc") or not path.is_file():
            continue
        source = component(pathlib.PurePosixPath(path.relative_to(SRC).as_posix()))
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            qt = QT_INCLUDE.match(line)
            if qt and source != ("updater", "gui"):
                failures.append(f"{path.relative_to(ROOT)}:{number}: a Qt header outside the window: {qt.group(1)}")
            match = INCLUDE.match(line)
            if not match:
                continue
            target_path = pathlib.PurePosixPath(match.group(1))
            if len(target_path.parts) < 2 or not (SRC / target_path).exists():
                continue  # a file of the same folder, or a generated header
            ok, why = allowed(source, component(target_path))
            if not ok:
                failures.append(f"{path.relative_to(ROOT)}:{number}: {why}: {match.group(1)}")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
