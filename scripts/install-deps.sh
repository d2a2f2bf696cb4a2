#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when missing.
# Usage: scripts/install-deps.sh [native|windows|coverage]...
set -euo pipefail

native=(cmake ninja-build g++ gcc make libgtest-dev libgmock-dev googletest binutils
  libtomlplusplus-dev libcli11-dev libbenchmark-dev nlohmann-json3-dev pkgconf openocd sigrok-cli)
# The tool's header-only libraries come from the native group's packages.
windows=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 googletest libtomlplusplus-dev
  libcli11-dev zip)
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
fuzz=(clang libclang-rt-14-dev)
# Line and branch coverage (scripts/coverage.sh); gcov comes with gcc.
coverage=(gcovr)

wanted=()
for group in "${@:-native}"; do
  case "$group" in
  native) wanted+=("${native[@]}") ;;
  windows) wanted+=("${windows[@]}") ;;
  fuzz) wanted+=("${fuzz[@]}") ;;
  coverage) wanted+=("${coverage[@]}") ;;
  *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: not root; install these packages first: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# With recommended packages: wine's runtime libraries are among them.
apt-get install -y -q "${missing[@]}"
