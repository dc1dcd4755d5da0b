#!/usr/bin/env bash
# On a fresh Debian 12 with only the packages the test command installs,
# every program its suites call is there: a minimal root made with
# mmdebstrap, the test command's package list installed in it (from this
# machine's apt cache where it has them), and each program looked for.
# A missing package fails here, not on someone else's machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# The package list, as scripts/test-all installs it.
packages=$(sed -n '/^packages=(/,/)/p' "$root/scripts/test-all" | tr -d '()' |
           sed 's/^packages=//' | tr -s ' \n' '\n' | grep -v '^$' | paste -sd, -)
# What the suites, the lint and the package checks run, by name.
programs=(
  cmake ctest cpack make g++ gcc pkg-config clang clang++
  x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-windres
  x86_64-w64-mingw32-objdump
  clang-format clang-tidy cppcheck git python3
  unshare setpriv mount umount chroot ip strace chattr getent id awk cut sort
  ssh sshd ssh-keygen wine wineserver setarch
  bash zsh fish man groff mandoc
  dpkg dpkg-query dpkg-deb dpkg-buildpackage dpkg-source dpkg-checkbuilddeps apt-get
  lintian autopkgtest hardening-check mmdebstrap
  rpm rpmbuild rpmlint rpm2cpio cpio unzip file sha256sum gzip tar
)
free_kib=$(df -Pk /var/tmp | awk 'NR == 2 { print $4 }')
if ((free_kib < 12 * 1024 * 1024)); then
  echo "skipped: a fresh Debian 12 with the test command's packages needs 12 GiB in /var/tmp," \
       "$((free_kib / 1024 / 1024)) GiB are free"
  exit 0
fi
work=$(mktemp -d /var/tmp/khprune-fresh-XXXXXX)
trap 'rm -rf "$work"' EXIT
started=$SECONDS
mirror=http://deb.debian.org
if ! mmdebstrap --quiet --variant=minbase --include="$packages,python3" \
       --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
       --setup-hook='sync-in /var/cache/apt/archives/ /var/cache/apt/archives/' \
       bookworm "$work/root" \
       "deb $mirror/debian bookworm main" "deb $mirror/debian bookworm-updates main" \
       "deb $mirror/debian-security bookworm-security main" >"$work/mmdebstrap.log" 2>&1; then
  echo "FAIL mmdebstrap could not make the fresh root; its output:"
  tail -40 "$work/mmdebstrap.log"
  exit 1
fi
missing=()
for program in "${programs[@]}"; do
  chroot "$work/root" /bin/sh -c "command -v '$program'" >/dev/null || missing+=("$program")
done
if ((${#missing[@]})); then
  echo "FAIL on a fresh Debian 12 with the test command's packages, these are missing: ${missing[*]}"
  exit 1
fi
echo "ok   a fresh Debian 12 with the test command's packages has all ${#programs[@]} programs" \
     "the suites call ($((SECONDS - started)) s)"
