#!/usr/bin/env bash
# Builds the .deb, the RPM and the Windows zip twice from the last commit, in
# two different folders, with SOURCE_DATE_EPOCH taken from that commit, and
# checks that each pair is byte for byte the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t khprune-repro-XXXXXX)
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
jobs=$(nproc)
for copy in first second-with-a-longer-name; do
  git clone -q "$root" "$work/$copy"
  (
    cd "$work/$copy"
    cmake --preset package >/dev/null
    cmake --build --preset package -j "$jobs" >/dev/null
    (cd build/package && cpack -G "DEB;RPM" >/dev/null)
    cmake --preset windows -DBUILD_TESTING=OFF >/dev/null
    cmake --build --preset windows -j "$jobs" --target khprune >/dev/null
    (cd build/windows && cpack -G ZIP >/dev/null)
  )
done
failed=0
for package in build/package/khprune_1.0.0_amd64.deb build/package/khprune-1.0.0-1.x86_64.rpm \
               build/windows/khprune-1.0.0-win64.zip; do
  a=$(sha256sum < "$work/first/$package")
  b=$(sha256sum < "$work/second-with-a-longer-name/$package")
  if [[ $a == "$b" ]]; then
    echo "ok   $(basename "$package") is the same in both builds: ${a%% *}"
  else
    echo "FAIL $(basename "$package") differs between the builds"
    failed=1
  fi
done
exit $failed
