# bash completion for khprune: options, and for the target the plain host
# patterns of the known_hosts that khprune reads (hashed entries, markers and
# comments left out).

# khprune takes the home folder from the user database, not from $HOME; so
# does this. Without getent the user database cannot be asked, and $HOME is
# the best guess left.
_khprune_known_hosts_file() {
  local home
  if command -v getent >/dev/null 2>&1; then
    home=$(getent passwd "$(id -u)" 2>/dev/null | cut -d: -f6)
    printf '%s\n' "${home:-.}/.ssh/known_hosts"
  else
    printf '%s\n' "$HOME/.ssh/known_hosts"
  fi
}

_khprune_known_hosts() {
  local file
  file=$(_khprune_known_hosts_file)
  [[ -r $file ]] || return 0
  awk '$0 !~ /^[ \t]*(#|@|$)/ {
         n = split($1, patterns, ",")
         for (i = 1; i <= n; i++)
           if (patterns[i] != "" && substr(patterns[i], 1, 3) != "|1|") print patterns[i]
       }' "$file" 2>/dev/null | sort -u
}

# Readline cuts words at ':', so "[web1]:2222" and "2001:db8::7" reach us in
# pieces. Without the bash-completion library, the words are taken again from
# the line itself, split at blanks only.
_khprune_words_whole() {
  local line=${COMP_LINE:0:COMP_POINT}
  read -ra words <<<"$line"
  [[ $line == *[[:blank:]] || ${#words[@]} -eq 0 ]] && words+=("")
  cword=$((${#words[@]} - 1))
  cur=${words[cword]}
}

_khprune() {
  local cur words cword
  if declare -F _get_comp_words_by_ref >/dev/null; then
    _get_comp_words_by_ref -n : cur words cword
  else
    _khprune_words_whole
  fi
  local options="--dry-run --strict --show --index --force --nobackup -f --file -h --help --version"
  # After -f comes the known-hosts file to work on: file names.
  local previous=
  ((cword > 0)) && previous=${words[cword - 1]}
  if [[ $previous == -f || $previous == --file ]]; then
    # As file names: a folder gets its slash, odd characters their quotes.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
  fi
  local i have_target=
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} == -f || ${words[i]} == --file ]]; then
      ((i++))
      continue
    fi
    [[ ${words[i]} == -* ]] || have_target=1
  done
  if [[ $cur == -* || -n $have_target ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi
  # A plain prefix test: compgen -W would expand what the file holds, and run
  # a "$(...)" written in it.
  local host
  COMPREPLY=()
  while IFS= read -r host; do
    [[ $host == "$cur"* ]] && COMPREPLY+=("$host")
  done < <(_khprune_known_hosts)
  # Readline puts a reply in place of the last piece only: leave out what
  # stands before its last ':'.
  if declare -F __ltrim_colon_completions >/dev/null; then
    __ltrim_colon_completions "$cur"
  elif [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
    local prefix=${cur%"${cur##*:}"}
    local j
    for j in "${!COMPREPLY[@]}"; do
      COMPREPLY[j]=${COMPREPLY[j]#"$prefix"}
    done
  fi
  return 0
}

complete -F _khprune khprune
