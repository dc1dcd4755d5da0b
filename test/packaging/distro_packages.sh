#!/usr/bin/env bash
# Builds the packages from the release tarball of the last commit as each
# distribution's packager does, and checks them:
#   distro_packages.sh OUT
# - Debian: the 3.0 (quilt) source package, with the tarball byte for byte
#   as its .orig.tar.gz, and the binary package (dpkg-buildpackage), twice
#   in two folders for the same .deb; lintian --pedantic with no tag left;
#   the autopkgtests against the built .deb with the null runner, in a
#   throwaway root (the runner installs what it tests); and the binary
#   package built under the nocheck profile where GTest is not installed;
# - Fedora: the source and binary RPMs (rpmbuild -ba, with a stand-in for
#   Fedora's CMake macros that this system's rpm lacks); rpmlint with no
#   error or warning on the RPM recipe and both RPMs.
# OUT receives the .deb and the RPM. A tool that fails fails the script,
# with its output shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d -t khprune-distro-XXXXXX)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
failed=()

# Runs a step with its output kept in a log that is shown when it fails.
step() {
  local name=$1
  shift
  local log="$work/$name.log"
  local started=$SECONDS
  if "$@" >"$log" 2>&1; then
    echo "ok   $name ($((SECONDS - started)) s)"
    return 0
  fi
  echo "FAIL $name; its output:"
  cat "$log"
  failed+=("$name")
  return 1
}

tarball=$("$root/scripts/release-tarball" HEAD "$work/dist" | tail -1)
release=$(basename "$tarball" .tar.gz)
version=${release#khprune-}
revision=$(sed -n '1s/^khprune (\([^)]*\)).*/\1/p' "$root/debian/changelog")
deb=khprune_${revision}_amd64.deb

# As a packager starts: the release tarball as the .orig.tar.gz, unpacked,
# and the packaging beside it (the tarball leaves debian/ out).
debian_build() {
  local folder=$1
  mkdir -p "$folder"
  cp "$tarball" "$folder/khprune_$version.orig.tar.gz"
  tar -xzf "$folder/khprune_$version.orig.tar.gz" -C "$folder"
  cp -a "$root/debian" "$folder/$release/"
  # Debian's flags with fortify at the level Ubuntu's and Fedora's ask for.
  (cd "$folder/$release" &&
     DEB_CPPFLAGS_MAINT_STRIP=-D_FORTIFY_SOURCE=2 DEB_CPPFLAGS_MAINT_APPEND=-D_FORTIFY_SOURCE=3 \
       dpkg-buildpackage -us -uc -j"$jobs")
}

# The compiler's command lines in a build log carry the distribution's
# flags and none of the project's own: fortify at level 3 alone, and
# warnings that stay warnings.
flags_are_the_distributions() {
  local log=$1 compiles
  compiles=$(grep -E '(c\+\+|g\+\+).* -c .*\.cc' "$log" || true)
  if [[ -z $compiles ]]; then
    echo "no compiler command line in $log"
    return 1
  fi
  local wrong=0
  grep -q -- '_FORTIFY_SOURCE=3' <<<"$compiles" || { echo "no -D_FORTIFY_SOURCE=3"; wrong=1; }
  if grep -qE -- '-D_FORTIFY_SOURCE=2|-Werror( |$)' <<<"$compiles"; then
    echo "flags of the project's own: $(grep -oE -- '-D_FORTIFY_SOURCE=2|-Werror( |$)' <<<"$compiles" | sort -u | tr '\n' ' ')"
    wrong=1
  fi
  if grep -q 'redefined' "$log"; then
    echo "a flag redefined: $(grep -m1 'redefined' "$log")"
    wrong=1
  fi
  return $wrong
}

first=$work/debian
second=$work/debian-again-in-a-folder-with-a-longer-name
if step dpkg-buildpackage debian_build "$first"; then
  cp "$first/$deb" "$out/"
  step deb-flags flags_are_the_distributions "$work/dpkg-buildpackage.log" || true
  step lintian lintian --pedantic --display-experimental --display-info \
    --fail-on error,warning,info,pedantic,experimental "$first/khprune_${revision}_amd64.changes" || true
  if cmp -s "$first/khprune_$version.orig.tar.gz" "$tarball"; then
    echo "ok   the .orig.tar.gz is the release tarball"
  else
    echo "FAIL the .orig.tar.gz is not the release tarball"
    failed+=(orig)
  fi
  if step dpkg-buildpackage-again debian_build "$second"; then
    if cmp -s "$first/$deb" "$second/$deb"; then
      echo "ok   two builds in two folders give the same $deb: $(sha256sum <"$first/$deb" | cut -c1-64)"
    else
      echo "FAIL two builds in two folders give different packages:"
      diffoscope "$first/$deb" "$second/$deb" 2>/dev/null | head -40 || true
      failed+=("reproducible .deb")
    fi
  fi
  # Under the nocheck profile, where the tests' own Build-Depends are not
  # installed (removed in a throwaway root): the build needs none of them.
  step nocheck-build "$root/scripts/throwaway-root" bash -c '
    set -e
    folder=$1 tarball=$2 release=$3 jobs=$4 debian=$5
    mkdir -p "$folder"
    tar -xzf "$tarball" -C "$folder"
    cp -a "$debian" "$folder/$release/"
    dpkg --remove --force-depends libgtest-dev googletest
    cd "$folder/$release"
    dpkg-checkbuilddeps -Pnocheck
    DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -Pnocheck -j"$jobs"
    ls ../*.deb' nocheck "$work/nocheck" "$tarball" "$release" "$jobs" "$root/debian" || true
  # The null runner installs the package and its test dependencies on the
  # machine it runs on: here that is a throwaway root, gone with all it
  # installed when the tests end, so the machine is left as it was.
  autopkgtest_status=0
  step autopkgtest "$root/scripts/throwaway-root" autopkgtest --no-built-binaries \
    --output-dir "$work/autopkgtest" "$first/$deb" "$first/khprune_$revision.dsc" -- null ||
    autopkgtest_status=1
  if ((autopkgtest_status == 0)); then
    grep -E '^[a-z0-9-]+ +(PASS|FAIL|SKIP)' "$work/autopkgtest.log" || true
    grep -E '^(e2e-linux: |interactive completion: |khprune [0-9])' "$work/autopkgtest.log" || true
  fi
fi

top=$work/rpm
mkdir -p "$top/SOURCES"
cp "$tarball" "$top/SOURCES/"
if SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) step rpmbuild \
     rpmbuild -ba --nodeps --define "_topdir $top" --define "_smp_build_ncpus $jobs" \
     --load "$root/test/packaging/fedora-macros" "$root/packaging/khprune.spec"; then
  rpm=$(ls "$top"/RPMS/x86_64/khprune-"$version"-*.x86_64.rpm)
  cp "$rpm" "$out/"
  step rpm-flags flags_are_the_distributions "$work/rpmbuild.log" || true
  rpmlint_clean() {
    rpmlint -c "$root/test/packaging/rpmlint-fedora.toml" "$@" | tee /dev/stderr |
      grep -q ' 0 errors, 0 warnings'
  }
  step rpmlint rpmlint_clean "$root/packaging/khprune.spec" "$top"/SRPMS/*.src.rpm "$rpm" || true
fi

if ((${#failed[@]})); then
  echo "distribution packages: FAILED: ${failed[*]}"
  exit 1
fi
echo "distribution packages: all built and checked"
