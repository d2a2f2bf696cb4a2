#!/usr/bin/env bash
# Packs an installed tree (cmake --install ... --prefix STAGE) into a release
# archive and its debug archive, reproducibly:
#
#   scripts/package-release.sh STAGE NAME tar.gz|zip OUT
#
# makes OUT/NAME.tar.gz (or .zip) and OUT/NAME-debug.tar.gz (or .zip). Both
# hold one folder NAME/, so the debug archive unpacks over the release:
#  - every ELF and PE file under bin/ and lib/ is stripped; its debug
#    information goes to FILE.debug in the debug archive, and the stripped
#    file names it in a debug link (.gnu_debuglink, with its CRC), so that a
#    debugger reading a crash report finds it beside the file;
#  - NAME/SHA256SUMS lists the checksum of every other file of the release;
#  - files are taken in name order, owned by 0:0, with modes 644 or 755 and
#    the time SOURCE_DATE_EPOCH (which must be set), and gzip writes no name
#    or time: the same tree gives the same bytes.
set -euo pipefail

usage() {
  echo "usage: $0 STAGE NAME tar.gz|zip OUT  (with SOURCE_DATE_EPOCH set)" >&2
  exit 2
}
[ $# -eq 4 ] || usage
stage=$1 name=$2 format=$3 out=$4
case "$format" in tar.gz | zip) ;; *) usage ;; esac
[ -d "$stage" ] || { echo "package-release: no folder $stage" >&2; exit 1; }
epoch=${SOURCE_DATE_EPOCH:?package-release: set SOURCE_DATE_EPOCH (seconds since 1970 UTC)}
export LC_ALL=C TZ=UTC

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pyrtessel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
release=$work/release/$name
debug=$work/debug/$name
mkdir -p "$release" "$debug"
cp -R "$stage"/. "$release"/

# The binutils that read the file's format.
binutils_prefix() {
  case "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" in
  7f454c46) echo "" ;;                      # ELF
  4d5a*) echo "x86_64-w64-mingw32-" ;;      # PE (MZ)
  *) return 1 ;;
  esac
}

split_debug() {
  local file=$1 relative=$2 prefix strip_mode
  prefix=$(binutils_prefix "$file") || return 0
  mkdir -p "$(dirname "$debug/$relative")"
  "${prefix}objcopy" --only-keep-debug "$file" "$debug/$relative.debug"
  case "$file" in
  *.so | *.so.* | *.dll) strip_mode=--strip-unneeded ;; # keep what the loader needs
  *) strip_mode=--strip-all ;;
  esac
  "${prefix}objcopy" "$strip_mode" "$file"
  # The link holds the debug file's base name and CRC.
  (cd "$(dirname "$debug/$relative")" &&
    "${prefix}objcopy" --add-gnu-debuglink="$(basename "$relative").debug" "$file")
}

for folder in bin lib; do
  [ -d "$release/$folder" ] || continue
  while IFS= read -r relative; do
    split_debug "$release/$relative" "$relative"
  done < <(cd "$release" && find "$folder" -type f | sort)
done

normalise() {
  local tree=$1
  find "$tree" -type d -exec chmod 755 {} +
  find "$tree" -type f -perm /111 -exec chmod 755 {} +
  find "$tree" -type f \( ! -perm /111 -o -name '*.debug' \) -exec chmod 644 {} +
  find "$tree" -exec touch -h -d "@$epoch" {} +
}

(cd "$release" && find . -type f | sed 's|^\./||' | sort | xargs -d '\n' sha256sum) \
  >"$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$release/SHA256SUMS"
normalise "$work/release"
normalise "$work/debug"

pack() {
  local root=$1 archive=$2
  rm -f "$archive"
  if [ "$format" = tar.gz ]; then
    tar -C "$root" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
      --mtime="@$epoch" -cf - "$name" | gzip -9n >"$archive"
  else
    # Without extra fields: no owners and no Unix times, only the DOS time.
    (cd "$root" && find "$name" -type f | sort | zip -X -D -q -9 "$archive" -@)
  fi
}
pack "$work/release" "$out/$name.$format"
pack "$work/debug" "$out/$name-debug.$format"
echo "package-release: $out/$name.$format, $out/$name-debug.$format"
