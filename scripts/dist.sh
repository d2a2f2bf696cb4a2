#!/usr/bin/env bash
# Release archives (make dist): builds the library and pyrtessel-host for
# Linux and for 64-bit Windows in build folders of their own, installs each,
# and packs them with scripts/package-release.sh into
#
#   dist/pyrtessel-VERSION-linux-x86_64.tar.gz        the install tree
#   dist/pyrtessel-VERSION-linux-x86_64-debug.tar.gz  its debug information
#   dist/pyrtessel-VERSION-win64.zip                  the Windows install tree
#   dist/pyrtessel-VERSION-win64-debug.zip            its debug information
#   dist/SHA256SUMS                                   the four archives' checksums
#
# SOURCE_DATE_EPOCH, unless set, is the time of the last commit: two runs on
# one commit give the same bytes. Then it checks what it made: the checksums,
# the unpacked Linux tool against its library, and, under wine, the loader
# test and the Windows tool against the DLL taken out of the zip.
#
# Environment: BUILD_DIST, BUILD_DIST_WIN (build folders), DIST (output
# folder), JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIST:-build-dist}
build_win=${BUILD_DIST_WIN:-build-dist-win}
dist=${DIST:-dist}
jobs=${JOBS:-$(nproc)}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "dist: not a git checkout; set SOURCE_DATE_EPOCH (seconds since 1970 UTC)" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
if git status --porcelain --untracked-files=no 2>/dev/null | grep -q .; then
  echo "dist: warning: uncommitted changes; the archives are not those of a commit" >&2
fi

step() { echo "dist: $*"; }

step "building for Linux in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYRTESSEL_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs" --target pyrtessel pyrtessel-host
# With the tests configured: the loader test is built, and wine-run made.
step "building for Windows in $build_win"
cmake -S . -B "$build_win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
cmake --build "$build_win" -j "$jobs" --target pyrtessel pyrtessel-host pyrtessel_loader_test

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
linux_name=pyrtessel-$version-linux-$(uname -m)
windows_name=pyrtessel-$version-win64

work=$(mktemp -d "${TMPDIR:-/tmp}/pyrtessel-dist.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/stage-linux" >/dev/null
cmake --install "$build_win" --prefix "$work/stage-win64" >/dev/null
rm -rf "$dist"
scripts/package-release.sh "$work/stage-linux" "$linux_name" tar.gz "$dist"
scripts/package-release.sh "$work/stage-win64" "$windows_name" zip "$dist"
(cd "$dist" && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
dist_path=$(cd "$dist" && pwd)

# --- checks -------------------------------------------------------------------
step "checking the archives"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS)
check=$work/check
mkdir -p "$check"
tar -C "$check" -xzf "$dist_path/$linux_name.tar.gz"
(cd "$check" && cmake -E tar xf "$dist_path/$windows_name.zip")
for name in "$linux_name" "$windows_name"; do
  (cd "$check/$name" && sha256sum --quiet -c SHA256SUMS)
done
dll=$check/$windows_name/bin/pyrtessel.dll
if x86_64-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_'; then
  echo "dist: $windows_name.zip holds a pyrtessel.dll with debug information" >&2
  exit 1
fi
x86_64-w64-mingw32-objdump -h "$dll" | grep -q '\.gnu_debuglink' ||
  { echo "dist: pyrtessel.dll has no debug link" >&2; exit 1; }

step "running the unpacked Linux pyrtessel-host"
"$check/$linux_name/bin/pyrtessel-host" info >/dev/null

step "running the loader test and pyrtessel-host.exe on the DLL from the zip (wine)"
wine_run=$build_win/wine-run
loader=$build_win/tests/windows/pyrtessel_loader_test.exe
wine_dll="Z:${dll//\//\\}"
status=0
"$wine_run" "$loader" "$wine_dll" || status=$?
if [ $status -eq 0 ]; then
  "$wine_run" "$check/$windows_name/bin/pyrtessel-host.exe" info >/dev/null || status=$?
fi
"$wine_run" --stop
if [ $status -ne 0 ]; then
  echo "dist: the DLL taken out of $windows_name.zip failed under wine" >&2
  exit 1
fi

step "pyrtessel.dll in the zip: $(stat -c %s "$dll") bytes (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
(cd "$dist" && ls -l -- *.tar.gz *.zip SHA256SUMS)
