# A preview on this machine alone, for scripts that use the program as its users do: an sshd
# on loopback that knows one throwaway key, the test edge (with a throwaway CA) in front of
# it, and a sign-in made through the edge's approval page as a browser would make it. Sourced
# by scripts/demo and the package and release checks. Everything lives in $sandbox_work,
# removed on exit; every process started is recorded in sandbox_pids and stopped by its
# process id.

sandbox_work=$(mktemp -d)
sandbox_pids=()
sandbox_cleanup() {
  for pid in "${sandbox_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sandbox_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$sandbox_work"
}
trap sandbox_cleanup EXIT

# Waits until a file holds a line matching a pattern, for at most 20 seconds.
wait_for_line() {
  for _ in $(seq 200); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}

# A loopback port that nothing listens on right now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# The service inside the preview: sets sshd_port, and ssh_options for a client that logs in
# with the throwaway key.
start_sshd() {
  local dir=$sandbox_work/ssh
  mkdir -p /run/sshd "$dir"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  sshd_port=$(free_port)
  cat >"$dir/sshd_config" <<SSHD
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile none
UsePAM no
PermitRootLogin prohibit-password
StrictModes no
AuthorizedKeysFile $dir/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
LogLevel ERROR
SSHD
  /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>"$sandbox_work/sshd.log" &
  sandbox_pids+=($!)
  ssh_options=(-F /dev/null -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no
    -o BatchMode=yes -o LogLevel=ERROR -i "$dir/user_key")
}

# The preview's edge, signing users in to p1.test and carrying box.p1.test:22 to the sshd:
# start_edge EDGE_PROGRAM. Sets edge (its HOST:PORT) and edge_ca (the PEM file of its CA).
start_edge() {
  "$1" --dir "$sandbox_work/edge" --route "box.p1.test:22=127.0.0.1:$sshd_port" \
    >"$sandbox_work/edge.out" 2>&1 &
  sandbox_pids+=($!)
  wait_for_line "$sandbox_work/edge.out" '^listening on '
  edge=$(sed -n 's/^listening on //p' "$sandbox_work/edge.out")
  edge_ca=$sandbox_work/edge/ca.pem
}

# sign_in PROGRAM: "PROGRAM login p1.test --edge-ip $edge", whose output goes to standard
# error, with Allow pressed on the approval page once the program waits; returns the
# program's status. $sandbox_say, when set, names a function that is told what the browser
# shows.
sign_in() {
  local log
  log=$(mktemp "$sandbox_work/login.XXXXXX")
  "$1" login p1.test --edge-ip "$edge" 2> >(tee "$log" >&2) &
  local login_pid=$!
  sandbox_pids+=("$login_pid")
  wait_for_line "$log" 'Waiting'
  local url code page shown attempt
  url=$(grep -o 'https://[^ ]*' "$log" | head -1)
  code=$(sed -n 's/^Check that it shows the code \([^,]*\),.*/\1/p' "$log")
  # The browser reaches p1.test at the edge's address, as the preview's DNS name would lead it.
  local browser=(curl -sS --fail --cacert "$edge_ca" --connect-to "p1.test:443:$edge")
  page=$("${browser[@]}" "$url")
  shown=$(printf '%s' "$page" | sed -n 's/.*<strong id="code">\([^<]*\)<.*/\1/p')
  attempt=$(printf '%s' "$page" | sed -n 's/.*name="attempt" value="\([^"]*\)".*/\1/p')
  [[ -z ${sandbox_say:-} ]] ||
    "$sandbox_say" "in the browser: $url shows the code $shown (the terminal shows $code); pressing Allow"
  [[ "$shown" == "$code" ]]
  "${browser[@]}" -o /dev/null --data "attempt=$attempt&decision=allow" "https://p1.test/__qv/approve"
  wait "$login_pid"
}
