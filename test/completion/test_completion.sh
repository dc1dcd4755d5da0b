#!/usr/bin/env bash
# Runs the bash and fish completions against a fixture known_hosts and checks
# what they offer; checks that the zsh completion parses and loads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.ssh"
cat > "$home/.ssh/known_hosts" <<'HOSTS'
alpha,192.0.2.7 ssh-ed25519 K1
# alpha-comment ssh-rsa K2
|1|c2FsdA==|aGFzaA== ssh-rsa K3
@cert-authority *.lab.test ssh-rsa K4
@revoked beta ssh-rsa K5
  [alpha]:2222,alpine ssh-rsa K6

alpha,gamma.lab.test ecdsa-sha2-nistp256 K7
HOSTS

failures=0
passes=0
expect_in() {
  local user_home=$1 name=$2 want=$3
  shift 3
  local got
  got=$(HOME="$user_home" bash --norc --noprofile -c '
    source "$1/completions/khprune.bash"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    _khprune
    printf "%s\n" "${COMPREPLY[@]}"' bash "$root" "$@" | sort | paste -sd' ' -)
  if [[ $got == "$want" ]]; then
    echo "ok   bash: $name"
    passes=$((passes + 1))
  else
    echo "FAIL bash: $name: want [$want] got [$got]"
    failures=$((failures + 1))
  fi
}

expect() { expect_in "$home" "$@"; }

expect "hosts for the target" "192.0.2.7 [alpha]:2222 alpha alpine gamma.lab.test" khprune ""
expect "hosts by prefix" "alpha alpine" khprune al
expect "a bracketed pattern whole" "[alpha]:2222" khprune "[al"
expect "options by prefix" "--show --strict" khprune --s
expect "options once the target is there" "--dry-run --force --help --index --nobackup --show --strict --version -h" khprune --force alpha ""
mkdir "$home/empty"
expect_in "$home/empty" "no known_hosts, no hosts" "" khprune ""

# fish: the candidates `complete -C` offers, descriptions cut off.
expect_fish() {
  local user_home=$1 name=$2 want=$3 line=$4
  local got
  got=$(HOME="$user_home" fish --no-config -c "source '$root/completions/khprune.fish'; complete -C '$line'" |
        cut -f1 | sort | paste -sd' ' -)
  if [[ $got == "$want" ]]; then
    echo "ok   fish: $name"
    passes=$((passes + 1))
  else
    echo "FAIL fish: $name: want [$want] got [$got]"
    failures=$((failures + 1))
  fi
}

if command -v fish >/dev/null; then
  expect_fish "$home" "hosts for the target" "192.0.2.7 [alpha]:2222 alpha alpine gamma.lab.test" "khprune "
  expect_fish "$home" "hosts by prefix" "alpha alpine" "khprune al"
  expect_fish "$home" "options by prefix" "--show --strict" "khprune --s"
  expect_fish "$home" "no hosts once the target is there" "" "khprune --force alpha "
  expect_fish "$home/empty" "no known_hosts, no hosts" "" "khprune "
else
  echo "FAIL fish: not installed"
  failures=$((failures + 1))
fi

if command -v zsh >/dev/null; then
  if zsh -n "$root/completions/_khprune" &&
     zsh -f -c "fpath=('$root/completions' \$fpath); autoload -U compinit && compinit -u -D && autoload -U _khprune && whence -w _khprune" | grep -q function; then
    echo "ok   zsh: _khprune parses and loads"
    passes=$((passes + 1))
  else
    echo "FAIL zsh: _khprune"
    failures=$((failures + 1))
  fi
else
  echo "SKIP zsh: not installed"
fi
echo "completion: $passes passed, $failures failed"
exit $((failures > 0))
