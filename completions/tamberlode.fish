# fish completion for tamberlode: the commands, their flags, and the stored sign-ins for
# logout, --via and login, as `tamberlode status` lists them (the file itself is the
# program's business: its format may change, its listing stays).

# The preview domain and address of each sign-in; a status line reads
# "DOMAIN  via HOST  as EMAIL  until ...".
function __tamberlode_signins
    for line in (tamberlode status 2>/dev/null)
        set -l fields (string split -n ' ' -- $line)
        if test "$fields[2]" = via
            printf '%s\n' $fields[1] $fields[3]
        end
    end
end

set -l commands login connect forward status logout version help
complete -c tamberlode -f
complete -c tamberlode -n "not __fish_seen_subcommand_from $commands" -a login -d 'Sign in through the browser'
complete -c tamberlode -n "not __fish_seen_subcommand_from $commands" -a connect -d 'Pipe stdin/stdout to a service (SSH ProxyCommand)'
complete -c tamberlode -n "not __fish_seen_subcommand_from $commands" -a forward -d 'Listen locally and forward each connection'
complete -c tamberlode -n "not __fish_seen_subcommand_from $commands" -a status -d 'List sign-ins'
complete -c tamberlode -n "not __fish_seen_subcommand_from $commands" -a logout -d 'Sign out'
complete -c tamberlode -n "not __fish_seen_subcommand_from $commands" -a version -d 'Print the version'
complete -c tamberlode -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the usage'

complete -c tamberlode -n '__fish_seen_subcommand_from login' -l edge-ip -x -d 'Connect to this address instead of resolving the host'
complete -c tamberlode -n '__fish_seen_subcommand_from login' -a '(__tamberlode_signins)' -d 'Sign-in'
complete -c tamberlode -n '__fish_seen_subcommand_from connect forward' -l via -x -a '(__tamberlode_signins)' -d 'The preview address to go through'
complete -c tamberlode -n '__fish_seen_subcommand_from logout' -a '--all (__tamberlode_signins)' -d 'Sign-in'
