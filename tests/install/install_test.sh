#!/usr/bin/env bash
# Installs the build into an empty prefix and runs the installed programs from there: every
# program's --version, the bundled example built and shown by the installed builder and viewer,
# the updater's scripts beside it, and a manual page per program.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kivanto-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install"; }

programs=(kivanto-builder kivanto-routes kivanto-show kivanto-updater)
expected_bin="$(printf '%s\n' "${programs[@]}" manage_auto_update.ps1 queue_hotsync.ps1 | sort)"
[ "$(ls "$prefix/bin" | sort)" = "$expected_bin" ] || fail "bin holds: $(ls "$prefix/bin" | tr '\n' ' ')"
for script in manage_auto_update.ps1 queue_hotsync.ps1; do
  cmp -s "$prefix/bin/$script" "$source/src/updater/resources/$script" || fail "$script differs from its source"
done

for program in "${programs[@]}"; do
  out=$("$prefix/bin/$program" --version) || fail "$program --version exited with $?"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || fail "no manual page $page"
  head -n 40 "$page" | grep -q "^\.TH \"\?${program^^}\"\? " || fail "$page has no title line"
  grep -qF "$program $version" "$page" || fail "$page does not name the version"
  grep -qF -- '\-\-version' "$page" || fail "$page does not list --version"
done
[ "$(ls "$prefix/share/man/man1" | sort)" = "$(printf '%s.1\n' "${programs[@]}" | sort)" ] ||
  fail "man1 holds: $(ls "$prefix/share/man/man1" | tr '\n' ' ')"
grep -qF -- '\-\-validate\-pdb' "$prefix/share/man/man1/kivanto-builder.1" || fail "builder page lacks --validate-pdb"
grep -qF -- '\-\-update\-now' "$prefix/share/man/man1/kivanto-updater.1" || fail "updater page lacks --update-now"

# The example, as README's set-up runs it, but with the installed programs and without the
# network: the proxy is a closed local port, so the stored holiday copy serves.
cp -r "$source/examples" "$work/example"
cd "$work/example"
out=$(https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 no_proxy= NO_PROXY= \
      "$prefix/bin/kivanto-builder" --config kivanto.json --output dist/KivantoData.pdb) ||
  fail "the installed builder failed on the example"
[ "$(printf '%s\n' "$out" | head -n 1)" = "Wrote dist/KivantoData.pdb" ] || fail "builder printed: $out"
"$prefix/bin/kivanto-builder" --validate-pdb dist/KivantoData.pdb | grep -q '^Validated ' ||
  fail "the installed builder did not validate the example"
shown=$("$prefix/bin/kivanto-show" dist/KivantoData.pdb) || fail "the installed viewer failed on the example"
printf '%s\n' "$shown" | grep -qxF '  Station: 六本木' || fail "the installed viewer did not show the example's first route"
"$prefix/bin/kivanto-updater" --help | grep -q '^usage: kivanto-updater ' || fail "the installed updater's help"
echo "installed and ran ${#programs[@]} programs from $prefix"
