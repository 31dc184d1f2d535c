# fish completion for tavik: the commands, their flags and the -server modes.

# The command word, lower-cased, or nothing before it is typed.
function __tavik_command
    set -l words (commandline -opc)
    if test (count $words) -ge 2
        string lower -- $words[2]
    end
end

# True when the command being completed is FORM (add or delete), in any of its spellings.
function __tavik_in -a form
    switch (__tavik_command)
        case a add
            test $form = add
        case d del delete
            test $form = delete
        case '*'
            return 1
    end
end

# The modes that -server takes by name; an address is typed out.
function __tavik_modes
    printf '%s\t%s\n' local "Only the machine's own DNS servers" gateway 'Only the default gateway'
end

function __tavik_first_argument
    test (count (commandline -opc)) -eq 2
end

complete -c tavik -f
complete -c tavik -n 'test (count (commandline -opc)) -eq 1' -a add -d 'Resolve names and pin their addresses'
complete -c tavik -n 'test (count (commandline -opc)) -eq 1' -a delete -d 'Remove managed lines'

complete -c tavik -n '__tavik_in add' -o host -x -d 'Comma-separated host names to resolve'
complete -c tavik -n '__tavik_in add' -o server -x -a '(__tavik_modes)' -d 'Where the addresses come from'
complete -c tavik -n '__tavik_in add' -o timeout -x -d 'Seconds each DNS query may take'
complete -c tavik -n '__tavik_in add' -o verbose -d 'Write the resolution trace'

complete -c tavik -n '__tavik_in delete; and __tavik_first_argument' -o host -x -d 'Comma-separated host names to remove'
complete -c tavik -n '__tavik_in delete; and __tavik_first_argument' -a all -d 'Empty the managed block'
