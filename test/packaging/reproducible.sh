#!/usr/bin/env bash
# Builds the Windows zip twice from the last commit, in two different
# folders, time zones and umasks, with SOURCE_DATE_EPOCH taken from that
# commit, and checks that the two are byte for byte the same. (The .deb's two builds are in
# distro_packages.sh.)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t khprune-repro-XXXXXX)
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
jobs=$(nproc)
# The second build in another folder, time zone and umask.
build() {
  local copy=$1 zone=$2 mask=$3
  (
    umask "$mask"
    export TZ=$zone
    git clone -q "$root" "$work/$copy"
    cd "$work/$copy"
    cmake --preset windows -DBUILD_TESTING=OFF >/dev/null
    cmake --build --preset windows -j "$jobs" --target khprune >/dev/null
    (cd build/windows && cpack -G ZIP >/dev/null)
  )
}
build first UTC 022
build second-with-a-longer-name Asia/Tokyo 077
package=build/windows/khprune-1.0.0-win64.zip
a=$(sha256sum <"$work/first/$package")
b=$(sha256sum <"$work/second-with-a-longer-name/$package")
if [[ $a == "$b" ]]; then
  echo "ok   $(basename "$package") is the same in both builds: ${a%% *}"
  exit 0
fi
echo "FAIL $(basename "$package") differs between the builds"
exit 1
