# fish completion for khprune: options, and for the target the plain host
# patterns of the known_hosts that khprune reads (hashed entries, markers and
# comments left out).

function __khprune_known_hosts
    # khprune takes the home folder from the user database, not from $HOME; so
    # does this. Without getent the user database cannot be asked, and $HOME
    # is the best guess left.
    set -l file ~/.ssh/known_hosts
    if command -q getent
        set -l home (getent passwd (id -u) 2>/dev/null | string split -f 6 :)
        test -n "$home"; or set home .
        set file $home/.ssh/known_hosts
    end
    test -r $file; or return 0
    awk '$0 !~ /^[ \t]*(#|@|$)/ {
           n = split($1, patterns, ",")
           for (i = 1; i <= n; i++)
             if (patterns[i] != "" && substr(patterns[i], 1, 3) != "|1|") print patterns[i]
         }' $file 2>/dev/null | sort -u
end

# True while no word after the command is the target yet (the word after
# -f is its file, not the target).
function __khprune_needs_target
    set -l file_next 0
    for word in (commandline -opc)[2..-1]
        if test $file_next = 1
            set file_next 0
            continue
        end
        if contains -- $word -f --file
            set file_next 1
            continue
        end
        string match -q -- '-*' $word; or return 1
    end
    # Right after -f a file is wanted, not a host.
    test $file_next = 0
end

complete -c khprune -f
complete -c khprune -n __khprune_needs_target -a '(__khprune_known_hosts)' -d 'known host'
complete -c khprune -l dry-run -d 'Show what would be removed without modifying the file'
complete -c khprune -l strict -d 'Remove only entries that exactly match the given IP or hostname'
complete -c khprune -l show -d 'Display all matching entries found in known_hosts'
complete -c khprune -l index -d 'Interactively select lines to remove by index'
complete -c khprune -l force -d 'Skip confirmation before removing entries'
complete -c khprune -l nobackup -d 'Do not create a backup of known_hosts'
complete -c khprune -s f -l file -r -F -d 'Work on FILE alone instead of the files ssh reads'
complete -c khprune -s h -l help -d 'Show this help message and exit'
complete -c khprune -l version -d 'Show program version and exit'
