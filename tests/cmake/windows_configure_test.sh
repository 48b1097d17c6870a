#!/usr/bin/env bash
# The project's CMake files configured for a Windows target (the mingw-w64 cross compilers, every
# library a stand-in: tests/cmake/windows/stand-ins.cmake), read back through CMake's file API:
# the Windows platform layer is selected and the POSIX one left out, the program is
# KivantoUpdater.exe with its icon and version record, and the program, the two scripts and the
# package step are installed. The Windows layer and the resource compile for that target. Then the
# package step (cmake/WindowsPackage.cmake) on a real Windows program and DLL built here, with a
# stand-in windeployqt: the DLLs are gathered and the package list names exactly the package.
#   tests/cmake/windows_configure_test.sh WORK_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?work folder}
rm -rf "$work"
build="$work/build"
mkdir -p "$build/.cmake/api/v1/query"
touch "$build/.cmake/api/v1/query/codemodel-v2"
# nlohmann-json is headers only: the Debian package's folder alone stands for the Windows one.
mkdir -p "$work/include"
ln -s /usr/include/nlohmann "$work/include/nlohmann"
wine=$(command -v wine64 || command -v wine)
cmake -S "$source_dir" -B "$build" -G Ninja --toolchain "$source_dir/tests/cmake/windows/stand-ins.cmake" \
  -DKIVANTO_BENCH=OFF -DCMAKE_BUILD_TYPE=Release -DKIVANTO_WITHOUT_ICU=ON \
  -DKIVANTO_STAND_IN_JSON_INCLUDE="$work/include" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
  >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  exit 1
}
python3 - "$build" "$source_dir" <<'PY'
import glob, json, os, sys
build, source = sys.argv[1], sys.argv[2]
reply = os.path.join(build, ".cmake/api/v1/reply")
index = json.load(open(sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]))
model = json.load(open(os.path.join(reply, index["reply"]["codemodel-v2"]["jsonFile"])))
config = model["configurations"][0]
targets = {t["name"]: json.load(open(os.path.join(reply, t["jsonFile"]))) for t in config["targets"]}
failures = 0
def check(condition, what):
    global failures
    print(("ok: " if condition else "FAILED: ") + what)
    failures += 0 if condition else 1
def sources(target):
    return [s["path"] for s in targets[target]["sources"]]
check(sources("kivanto_updater_platform") == ["src/updater/platform/windows/windows_platform.cpp"],
      "the platform library is windows_platform.cpp alone: %s" % sources("kivanto_updater_platform"))
check(not any("posix_platform" in p for t in targets for p in sources(t)), "no target builds posix_platform.cpp")
updater = targets["kivanto-updater"]
check(updater["nameOnDisk"] == "KivantoUpdater.exe", "the program is %s" % updater["nameOnDisk"])
rc = [s for s in updater["sources"] if s["path"].endswith("KivantoUpdater.rc")]
groups = updater.get("compileGroups", [])
check(len(rc) == 1 and "compileGroupIndex" in rc[0] and groups[rc[0]["compileGroupIndex"]]["language"] == "RC",
      "the icon and version record are compiled into it by the resource compiler")
check(not any(p.endswith(".rc") for t in targets if t not in ("kivanto-updater", "windows_platform_test") for p in sources(t)),
      "no other program carries the updater's resources (the platform test reads them back)")
directories = {d["source"]: d for d in config["directories"]}
updater_dir = json.load(open(os.path.join(reply, directories["src/updater"]["jsonFile"])))
installers = updater_dir.get("installers", [])
def installed(kind):
    return [i for i in installers if i["type"] == kind]
program = [i for i in installed("target") if i.get("targetId", "").startswith("kivanto-updater::")]
check(len(program) == 1 and program[0]["destination"] == "bin", "KivantoUpdater.exe is installed into bin")
files = sorted(os.path.basename(p) for i in installed("file") if i["destination"] == "bin" for p in i["paths"])
check(files == ["manage_auto_update.ps1", "queue_hotsync.ps1"], "the two scripts are installed beside it: %s" % files)
check(len(installed("code")) == 1, "the package step follows them")
script = open(os.path.join(build, "src/updater/cmake_install.cmake")).read()
check("WindowsPackage.cmake" in script and "windeployqt-stand-in" in script and 'KIVANTO_PACKAGE_PROGRAM "KivantoUpdater.exe"' in script,
      "the package step runs Qt's windeployqt for KivantoUpdater.exe")
sys.exit(1 if failures else 0)
PY
# The Windows layer and the resources compile for the target, through the project's own rules.
ninja -C "$build" -j 4 src/updater/platform/CMakeFiles/kivanto_updater_platform.dir/windows/windows_platform.cpp.obj \
  src/updater/CMakeFiles/kivanto-updater.dir/resources/KivantoUpdater.rc.res >"$work/compile.log" 2>&1 || {
  cat "$work/compile.log"
  exit 1
}
echo "ok: windows_platform.cpp and KivantoUpdater.rc compile for the Windows target"

# A Windows build's own tests, built by the project's rules and run by ctest (under Wine here).
ninja -C "$build" -j 4 windows_platform_test updater_windows_test >"$work/tests-build.log" 2>&1 || {
  cat "$work/tests-build.log"
  exit 1
}
prefix="$work/wine-prefix"
mkdir -p "$prefix"
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true' EXIT
# The compiler's runtime DLLs, found where Windows would find them beside the program.
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthreads=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
if ! WINEPREFIX="$prefix" WINEPATH="$(winepath -w "$runtime" 2>/dev/null);$(winepath -w "$pthreads" 2>/dev/null)" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
    ctest --test-dir "$build" --output-on-failure >"$work/tests-run.log" 2>&1 ||
   ! grep -q "100% tests passed, 0 tests failed out of 2" "$work/tests-run.log"; then
  cat "$work/tests-run.log"
  exit 1
fi
echo "ok: the Windows build's tests (WindowsPlatform, UpdaterOnWindows) build and pass"

# The UCRT64 toolchain file looks for libraries in the MSYS2 tree only: with an empty one, the
# first dependency is missing rather than taken from this machine.
mkdir -p "$work/msys64/ucrt64"
if cmake -S "$source_dir" -B "$work/ucrt64-build" -G Ninja --toolchain "$source_dir/cmake/toolchains/msys2-ucrt64.cmake" \
    -DKIVANTO_MSYS2_ROOT="$work/msys64" >"$work/ucrt64.log" 2>&1 ||
   ! grep -q "Could NOT find ICU\|Failed to find all ICU components" "$work/ucrt64.log"; then
  echo "FAILED: the UCRT64 toolchain file found ICU outside the MSYS2 tree"
  cat "$work/ucrt64.log"
  exit 1
fi
echo "ok: the UCRT64 toolchain file searches the MSYS2 tree only"

# The package step on a program that loads a DLL of "the toolchain" (libstand-in-1.dll, found in
# dlls/) and a Qt DLL and plugin that load a second one (libplugin-dep-1.dll).
package="$work/package"
dlls="$work/dlls"
mkdir -p "$package" "$dlls"
cc=x86_64-w64-mingw32-gcc
printf 'int plugin_dep(void) { return 2; }\n' >"$work/plugin_dep.c"
"$cc" -shared -o "$dlls/libplugin-dep-1.dll" "$work/plugin_dep.c" -Wl,--out-implib,"$work/libplugin-dep.dll.a"
printf 'int plugin_dep(void);\nint qt(void) { return plugin_dep(); }\n' >"$work/qt.c"
"$cc" -shared -o "$work/qt-stand-in.dll" "$work/qt.c" "$work/libplugin-dep.dll.a"
printf 'int stand_in(void) { return 1; }\n' >"$work/stand_in.c"
"$cc" -shared -o "$dlls/libstand-in-1.dll" "$work/stand_in.c" -Wl,--out-implib,"$work/libstand-in.dll.a"
printf 'int stand_in(void);\nint main(void) { return stand_in(); }\n' >"$work/main.c"
"$cc" -o "$package/KivantoUpdater.exe" "$work/main.c" "$work/libstand-in.dll.a"
cp "$source_dir/src/updater/resources/queue_hotsync.ps1" "$source_dir/src/updater/resources/manage_auto_update.ps1" \
  "$package/"
KIVANTO_STAND_IN_RECORD="$work/windeployqt-arguments" KIVANTO_STAND_IN_QT_DLL="$work/qt-stand-in.dll" \
  cmake -DKIVANTO_PACKAGE_DIR="$package" -DKIVANTO_PACKAGE_PROGRAM=KivantoUpdater.exe \
  "-DKIVANTO_PACKAGE_SCRIPTS=queue_hotsync.ps1;manage_auto_update.ps1" \
  -DKIVANTO_WINDEPLOYQT="$source_dir/tests/cmake/windows/windeployqt-stand-in" -DKIVANTO_DLL_DIRECTORIES="$dlls" \
  -DKIVANTO_OBJDUMP=x86_64-w64-mingw32-objdump \
  "-DKIVANTO_SYSTEM_DLLS=^(kernel32|msvcrt|ucrtbase|user32|advapi32)\\.dll$" \
  -P "$source_dir/cmake/WindowsPackage.cmake" >"$work/package.log" 2>&1 || {
  cat "$work/package.log"
  exit 1
}
expected='KivantoUpdater.exe
queue_hotsync.ps1
manage_auto_update.ps1
Qt6Core.dll
platforms/qwindows.dll
libplugin-dep-1.dll
libstand-in-1.dll
KivantoUpdater.files'
listed=$(cat "$package/KivantoUpdater.files")
if [ "$(sort <<<"$listed")" != "$(sort <<<"$expected")" ] || [ "$(head -1 <<<"$listed")" != KivantoUpdater.exe ]; then
  echo "FAILED: the package list:"
  printf '%s\n' "$listed"
  exit 1
fi
echo "ok: the package list names the program, the scripts, Qt's DLL and plugin and the DLLs they load"
for dll in libstand-in-1.dll libplugin-dep-1.dll; do
  cmp -s "$dlls/$dll" "$package/$dll" || { echo "FAILED: $dll not gathered beside the program"; exit 1; }
done
echo "ok: the DLLs are gathered beside the program"
grep -qx -- '--list' "$work/windeployqt-arguments" && grep -qx "$package/KivantoUpdater.exe" "$work/windeployqt-arguments" ||
  { echo "FAILED: windeployqt was not asked to list what it deploys for the program"; exit 1; }
echo "ok: windeployqt deploys for the installed program and lists what it placed"
