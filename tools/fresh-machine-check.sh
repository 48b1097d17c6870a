#!/usr/bin/env bash
# Runs the README's two commands (the example build and the test suite) as root on a fresh,
# minimal Debian 12 tree, to show that tools/setup.sh installs everything the project needs at
# build, test and run time. Run it before changing the set-up.
#
#   sudo bash tools/fresh-machine-check.sh [--keep] [WORK_FOLDER]
#
# Needs root (debootstrap, chroot, mounts), debootstrap itself and the network. The Debian mirror
# is the one this machine's apt sources use for bookworm. The tree is built with
# `debootstrap --variant=minbase bookworm`; the working tree of this repository (tracked files
# and new files that are not ignored) and the shared sample data beside it are copied in. Logs
# and timings go to WORK_FOLDER/logs (default: a new folder under /var/tmp), which is removed at
# the end unless --keep is given or a command failed.
set -euo pipefail

keep=false
if [ "${1:-}" = "--keep" ]; then
  keep=true
  shift
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /var/tmp/kivanto-fresh.XXXXXX)}
root="$work/root"
logs="$work/logs"
mkdir -p "$logs"

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine-check: run as root (debootstrap and chroot need it)" >&2
  exit 2
fi
command -v debootstrap >/dev/null || { echo "fresh-machine-check: debootstrap is not installed" >&2; exit 2; }

# The mirror that serves bookworm here: deb822 .sources files first, then one-line lists.
mirror() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # Stanzas are separated by blank lines; take the URIs of the first one whose Suites name bookworm.
    awk 'BEGIN { RS = ""; FS = "\n" }
         {
           uris = ""; suites = ""
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
             if ($i ~ /^Suites:/) { suites = " " $i " " }
           }
           if (uris != "" && suites ~ /[ \t]bookworm[ \t]/) { split(uris, u, /[ \t]+/); print u[1]; exit }
         }' "$file"
  done | head -n 1 || true
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { if ($(i + 1) == "bookworm") print $i; break } }' "$file"
  done | head -n 1 || true
}
mirror_url=$(mirror | head -n 1 || true)
if [ -z "$mirror_url" ]; then
  echo "fresh-machine-check: no bookworm mirror found in this machine's apt sources" >&2
  exit 2
fi

mounted=()
cleanup() {
  local status=$?
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  if [ "$status" -eq 0 ] && [ "$keep" = false ]; then
    rm -rf "$root"
  else
    echo "fresh-machine-check: the tree stays in $root, the logs in $logs" >&2
  fi
}
trap cleanup EXIT

seconds() { date +%s; }
step() {  # step NAME COMMAND...: runs the command, logging its output and duration
  local name=$1
  shift
  local start
  start=$(seconds)
  echo "== $name"
  if "$@" >"$logs/$name.log" 2>&1; then
    echo "   ok in $(($(seconds) - start)) s"
  else
    local status=$?
    echo "   FAILED (status $status) after $(($(seconds) - start)) s; last lines of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" | sed 's/^/   | /'
    return "$status"
  fi
}

echo "mirror: $mirror_url"
echo "work folder: $work"
total_start=$(seconds)

step debootstrap debootstrap --variant=minbase bookworm "$root" "$mirror_url"

# The project as it stands in this working tree, and its sample data, where the build expects them.
mkdir -p "$root/src/kivanto" "$root/src/shared"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  tar --null --no-recursion -T - -cf - 2>/dev/null) | tar -xf - -C "$root/src/kivanto"
if [ -d "$repo/../shared/data" ]; then cp -a "$repo/../shared/data" "$root/src/shared/data"; fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A new machine of this kind comes with the trust anchors and settings of its network (a proxy's
# certificate authority, where it has one) as it comes with its apt mirror: they are the machine's,
# not the project's, so they come along. The system bundle includes them once tools/setup.sh has
# installed ca-certificates.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi
machine_environment=()
for name in NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR https_proxy HTTPS_PROXY http_proxy HTTP_PROXY no_proxy NO_PROXY; do
  if [ -n "${!name:-}" ]; then machine_environment+=("$name=${!name}"); fi
done

for fs in proc sys dev dev/pts; do
  mkdir -p "$root/$fs"
  case "$fs" in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    dev) mount --bind /dev "$root/dev" ;;
    dev/pts) mount -t devpts devpts "$root/dev/pts" ;;
  esac
  mounted+=("$root/$fs")
done
mkdir -p "$root/dev/shm"

# The README's two commands, as root, in a clean environment. The parallel level only keeps the
# machine usable for others meanwhile; it changes nothing the commands do.
in_tree() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb "${machine_environment[@]}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
    bash -c "cd /src/kivanto && $1"
}
status=0
step run-example in_tree "bash tools/run-example.sh" || status=1
step test-suite in_tree "bash tools/test.sh" || status=1

echo "total: $(($(seconds) - total_start)) s"
if [ "$status" -eq 0 ]; then echo "fresh-machine-check: both commands succeeded"; fi
exit "$status"
