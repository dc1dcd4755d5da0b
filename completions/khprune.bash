# bash completion for khprune: options, and for the target the plain host
# patterns of ~/.ssh/known_hosts (hashed entries, markers and comments left out).

_khprune_known_hosts() {
  local file="$HOME/.ssh/known_hosts"
  [[ -r $file ]] || return 0
  awk '$0 !~ /^[ \t]*(#|@|$)/ {
         n = split($1, patterns, ",")
         for (i = 1; i <= n; i++)
           if (patterns[i] != "" && substr(patterns[i], 1, 3) != "|1|") print patterns[i]
       }' "$file" 2>/dev/null | sort -u
}

_khprune() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local options="--dry-run --strict --show --index --force --nobackup -h --help --version"
  local i have_target=
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -* ]] || have_target=1
  done
  if [[ $cur == -* || -n $have_target ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi
  local IFS=$'\n'
  mapfile -t COMPREPLY < <(compgen -W "$(_khprune_known_hosts)" -- "$cur")
  # ':' splits words for readline; complete "[host]:port" as one word anyway.
  if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
    local prefix=${cur%"${cur##*:}"}
    local j
    for j in "${!COMPREPLY[@]}"; do
      COMPREPLY[j]=${COMPREPLY[j]#"$prefix"}
    done
  fi
  return 0
}

complete -F _khprune khprune
