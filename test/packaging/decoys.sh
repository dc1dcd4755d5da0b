#!/usr/bin/env bash
# Every test reaches only the tree and its build. In a throwaway root, a
# decoy khprune and decoy completions are installed where the system and
# the shells look for them; the suites that run khprune or load its
# completion must still pass there and never touch a decoy (each one
# leaves a mark when it is run or loaded).
#
#     test/packaging/decoys.sh BUILD-FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/linux}
if [[ -z ${KHPRUNE_AMONG_DECOYS:-} ]]; then
  exec env KHPRUNE_AMONG_DECOYS=1 scripts/throwaway-root "$0" "$@"
fi
mark=/var/tmp/khprune-decoy-touched
rm -f "$mark"
decoy_program="#!/bin/sh
echo \"\$0 \$*\" >> $mark
echo 'an installed khprune, not the build' >&2
exit 3
"
for program in /usr/bin/khprune /usr/local/bin/khprune; do
  mkdir -p "${program%/*}"
  printf '%s' "$decoy_program" > "$program"
  chmod 755 "$program"
done
bash_decoy="echo \"bash loaded \${BASH_SOURCE[0]}\" >> $mark
complete -W DECOY khprune
"
for file in /usr/share/bash-completion/completions/khprune /etc/bash_completion.d/khprune; do
  mkdir -p "${file%/*}"
  printf '%s' "$bash_decoy" > "$file"
done
for file in /usr/share/zsh/vendor-completions/_khprune /usr/local/share/zsh/site-functions/_khprune \
            /usr/share/zsh/functions/Completion/Unix/_khprune; do
  mkdir -p "${file%/*}"
  printf '#compdef khprune\nprint "zsh loaded %s" >> %s\ncompadd DECOY\n' "$file" "$mark" > "$file"
done
for file in /usr/share/fish/vendor_completions.d/khprune.fish /usr/share/fish/completions/khprune.fish \
            /etc/fish/completions/khprune.fish /usr/local/share/fish/vendor_completions.d/khprune.fish; do
  mkdir -p "${file%/*}"
  printf 'echo "fish loaded %s" >> %s\ncomplete -c khprune -a DECOY\n' "$file" "$mark" > "$file"
done

failed=()
python3 test/completion/interactive.py || failed+=(completion)
python3 test/e2e/driver.py --platform linux --program "$build/khprune" \
  --stand-in-ssh "$build/test/stand_in/ssh" || failed+=(e2e)
python3 test/journey/ssh_journey.py --program "$build/khprune" || failed+=(journey)
if [[ -e $mark ]]; then
  echo "a decoy was run or loaded:"
  cat "$mark"
  failed+=("decoys touched")
fi
if ((${#failed[@]})); then
  echo "among decoys, FAILED: ${failed[*]}"
  exit 1
fi
echo "among decoys: the suites passed and touched none"
