#!/usr/bin/env bash
# Starts the updater's setup window as a user would (no options, a private state folder), on a
# virtual X display with an accessibility bus, and shows what a screen reader and the eye get:
# the accessibility tree (roles, names, sizes), the window manager's size hints and a screenshot.
# Then it closes the window by its "閉じる" button and checks the exit status 0; a second run with
# a broken kivanto.json must show the "KivantoTokyo" error box and end with status 1.
#
#   bash tools/window-check.sh [--updater PATH] [--out DIR] [--scale FACTOR] [--press NAME]...
#
# --press presses the named button (any window of the program, through its accessibility
# action) after the first look, then looks again; repeat it for a sequence, and leave no dialog
# open at the end. Files in DIR (default: a new folder under /tmp): tree.txt, window.png,
# press-N.txt and press-N.png for each press, hints.txt, broken-tree.txt, broken.png.
#
# A developer tool, not part of the test command. Needs (Debian): xvfb x11-utils imagemagick
# python3-pyatspi at-spi2-core dbus-x11.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
updater="$repo/build/dev/src/updater/kivanto-updater"
out=""
scale=1
presses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --updater) updater=$(realpath "$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --press) presses+=("$2"); shift 2 ;;
    *) echo "usage: window-check.sh [--updater PATH] [--out DIR] [--scale FACTOR] [--press NAME]..." >&2; exit 2 ;;
  esac
done
for tool in Xvfb dbus-run-session xwininfo xprop import /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "window-check: $tool is missing (see the header of this script)" >&2; exit 2; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "window-check: at-spi2-core is missing" >&2; exit 2; }
[ -x "$updater" ] || { echo "window-check: no updater at $updater (build it first)" >&2; exit 2; }
out=${out:-$(mktemp -d /tmp/kivanto-window-check.XXXXXX)}
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d /tmp/kivanto-window-check-work.XXXXXX)

# The accessibility helper: `look APP FILE` writes the tree, `press APP NAME` presses a button,
# `wait-for APP ROLE NAME` waits until such an element shows.
cat >"$work/a11y.py" <<'PY'
import sys, time
import pyatspi

def application(name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.3)
    sys.exit(f"window-check: {name} did not show up on the accessibility bus")

def walk(node, depth=0):
    yield node, depth
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)

def describe(node):
    parts = [f"[{node.getRoleName()}]", repr(node.name)]
    if node.description:
        parts.append(f"desc={node.description!r}")
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        parts.append(f"{box.width}x{box.height}+{box.x}+{box.y}")
    except NotImplementedError:
        pass
    states = node.getState()
    for state, word in ((pyatspi.STATE_SHOWING, "showing"), (pyatspi.STATE_ENABLED, "enabled"),
                        (pyatspi.STATE_FOCUSED, "focused"), (pyatspi.STATE_SELECTED, "selected"),
                        (pyatspi.STATE_CHECKED, "checked")):
        if states.contains(state):
            parts.append(word)
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            parts.append("labelled-by=" + ",".join(repr(relation.getTarget(i).name)
                                                   for i in range(relation.getNTargets())))
    return " ".join(parts)

def find(app, role, name):
    for node, _ in walk(app):
        if node.getRoleName() == role and node.name == name and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
    return None

command, app_name = sys.argv[1], sys.argv[2]
app = application(app_name)
if command == "look":
    time.sleep(1)
    with open(sys.argv[3], "w") as tree:
        for node, depth in walk(app):
            tree.write("  " * depth + describe(node) + "\n")
elif command == "press":
    button = find(app, "push button", sys.argv[3])
    if button is None:
        sys.exit(f"window-check: no button {sys.argv[3]!r} shows")
    button.queryAction().doAction(0)
elif command == "wait-for":
    end = time.time() + 30
    while find(app, sys.argv[3], sys.argv[4]) is None:
        if time.time() > end:
            sys.exit(f"window-check: no {sys.argv[3]} {sys.argv[4]!r} showed")
        time.sleep(0.3)
PY

# One run of the updater on its own display and buses; the steps come from `$steps`.
cat >"$work/session.sh" <<'SH'
set -u
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
sleep 1
"$UPDATER" >"$WORK/updater.out" 2>&1 &
app=$!
a11y() { /usr/bin/python3 "$WORK/a11y.py" "$@"; }
name=$(basename "$UPDATER")
failed=0
eval "$STEPS" || failed=1
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  echo "window-check: the updater did not end" >&2
  kill "$app"
  failed=1
fi
wait "$app"
echo $? >"$WORK/status"
kill "$launcher" 2>/dev/null
exit $failed
SH

run() {  # run STATE_SETUP STEPS
  local home state display_file display xvfb status=0
  home=$(mktemp -d "$work/home.XXXXXX")
  state=$(mktemp -d "$work/localappdata.XXXXXX")
  eval "$1"
  display_file="$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 1 50); do [ -s "$display_file" ] && break; sleep 0.1; done
  display=:$(cat "$display_file")
  env -i PATH="$PATH" HOME="$home" LOCALAPPDATA="$state" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_SCALE_FACTOR="$scale" LANG=C.UTF-8 \
    UPDATER="$updater" WORK="$work" OUT="$out" STEPS="$2" PRESSES="$(printf '%s\n' "${presses[@]+"${presses[@]}"}")" \
    dbus-run-session -- bash "$work/session.sh" 2>>"$work/session.err" || status=1
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null || true
  rm -f "$display_file"
  return $status
}

failures=0

steps='a11y look "$name" "$OUT/tree.txt"
import -window root "$OUT/window.png"
window=$(xwininfo -root -tree | grep -F "\"KivantoTokyo / キヴァント\"" | head -1 | awk "{print \$1}")
{ xwininfo -id "$window" | grep -E "Width|Height"; xprop -id "$window" WM_NAME WM_NORMAL_HINTS; } >"$OUT/hints.txt"
n=0
while IFS= read -r press; do
  [ -n "$press" ] || continue
  n=$((n + 1))
  a11y press "$name" "$press"
  sleep 1
  a11y look "$name" "$OUT/press-$n.txt"
  import -window root "$OUT/press-$n.png"
done <<<"$PRESSES"
a11y press "$name" "閉じる"'
if run ':' "$steps"; then
  status=$(cat "$work/status")
  echo "window: $(sed -n 2p "$out/tree.txt" | sed 's/^ *//')"
  echo "closed by 閉じる: exit status $status (expected 0)"
  [ "$status" = 0 ] || failures=$((failures + 1))
else
  echo "window-check: the window run failed (see $work/session.err)" >&2
  failures=$((failures + 1))
fi

steps='a11y wait-for "$name" alert KivantoTokyo
a11y look "$name" "$OUT/broken-tree.txt"
import -window root "$OUT/broken.png"
a11y press "$name" OK'
if run 'mkdir -p "$state/Pellaro/KivantoTokyo"; printf "{\"version\": 1," >"$state/Pellaro/KivantoTokyo/kivanto.json"' "$steps"; then
  status=$(cat "$work/status")
  echo "broken kivanto.json: $(grep -m1 -F '[alert]' "$out/broken-tree.txt" | sed 's/^ *//')"
  echo "broken kivanto.json: exit status $status (expected 1)"
  [ "$status" = 1 ] || failures=$((failures + 1))
else
  echo "window-check: the broken-configuration run failed (see $work/session.err)" >&2
  failures=$((failures + 1))
fi

echo "output: $out"
if [ $failures -eq 0 ]; then
  rm -rf "$work"
  echo "window-check: ok"
else
  echo "window-check: $failures check(s) failed; work files kept in $work" >&2
  exit 1
fi
