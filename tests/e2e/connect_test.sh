#!/usr/bin/env bash
# The SSH connection of the real binary in tmux against the sandbox's sshd: the printed lines of
# a connection, a record without HostName (the local machine) and with a bracketed IPv6 address,
# a server with several host keys of which known_hosts lists one, and the fatal line of every way
# the connection can fail, with the known_hosts file left as it was and no network traffic at all
# when the key cannot be used.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/sandbox.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/connect_test.XXXXXX")
trap 'tmux_cleanup; e2e_sandbox_stop; "$SOURCE_DIR/scripts/sandbox" stop "$work/several" >/dev/null 2>&1; rm -rf "$work"' EXIT
e2e_sandbox_start || e2e_no_sandbox
P=$SANDBOX_PORT
U=$SANDBOX_USER
K=$SANDBOX_KEY

# Client homes: the sandbox's (its server under [127.0.0.1]:PORT), one that also lists the
# server under ::1, one that lists it under the empty name (a record without HostName), and one
# whose known_hosts lists nothing.
home_with() { # NAME LINE...: a home whose known_hosts holds the lines; prints its path
  local home=$work/$1
  shift
  mkdir -p "$home/.ssh"
  printf '%s\n' "$@" >"$home/.ssh/known_hosts"
  echo "$home"
}
both_home=$(home_with both-home "[127.0.0.1]:$P $SANDBOX_HOST_KEY_PUB" "[::1]:$P $SANDBOX_HOST_KEY_PUB")
noname_home=$(home_with noname-home "[]:$P $SANDBOX_HOST_KEY_PUB")
empty_home=$work/empty-home
mkdir -p "$empty_home/.ssh"
: >"$empty_home/.ssh/known_hosts"

# A second server with ECDSA and RSA host keys besides its Ed25519 one, which accepts our key;
# homes that list only its ECDSA key, only its RSA key (on a line typed rsa-sha2-512, as some
# tools write it) and, under its address only, its Ed25519 key.
ssh-keygen -q -t ecdsa -b 256 -N '' -f "$work/host_ecdsa" </dev/null
ssh-keygen -q -t rsa -b 2048 -N '' -f "$work/host_rsa" </dev/null
SANDBOX_SSHD_OPTIONS="HostKey $work/host_ecdsa
HostKey $work/host_rsa" "$SOURCE_DIR/scripts/sandbox" start "$work/several" >/dev/null || {
  echo "the second sandbox does not start" >&2
  exit 1
}
P2=$(source "$work/several/env.sh" && echo "$SANDBOX_PORT")
server_home2=$(source "$work/several/env.sh" && echo "$SANDBOX_SERVER_HOME")
cat "$K.pub" >>"$(source "$work/several/env.sh" && echo "$SANDBOX_AUTHORIZED_KEYS")"
ecdsa_home=$(home_with ecdsa-home "[127.0.0.1]:$P2 $(cut -d' ' -f1,2 "$work/host_ecdsa.pub")")
rsa_home=$(home_with rsa-home "[127.0.0.1]:$P2 rsa-sha2-512 $(cut -d' ' -f2 "$work/host_rsa.pub")")

ssh-keygen -q -t ed25519 -N '' -f "$work/stranger" </dev/null

date_re="^$E2E_STAMP"

# run NAME HOME HOSTS [VAR=value...]: runs sitepull in $work/NAME with HOSTS as its host file,
# accepts the first host and waits for the end; $status holds the exit status. No backup folder
# on the server, so no action menu follows a connection.
n=0
run() {
  name=$1
  local home=$2 hosts=$3
  shift 3
  local dir=$work/$name
  mkdir -p "$dir"
  printf '%s\n' "$hosts" >"$dir/hosts"
  printf 'PATH_SSH_CONF=hosts\n' >"$dir/.env"
  rm -rf "$SANDBOX_SERVER_HOME/backup" "$server_home2/backup"
  tmux_start "$name" "$dir" HOME="$home" "$@" -- "$SITEPULL"
  tmux_wait_for "$name" "Search: _" || e2e_fail "$name: no host menu"
  tmux_send "$name" Enter
  status=$(tmux_wait_exit "$name")
}

# expect_stdout FORMAT [ARG...]: the whole standard output of the last run equals what printf
# makes of FORMAT and ARG... (NUL bytes shown as ^@ when they differ).
expect_stdout() {
  # shellcheck disable=SC2059
  printf "$@" >"$work/$name.want"
  expect_eq "$name: stdout" "$(cat -v "$(tmux_stdout_file "$name")")" "$(cat -v "$work/$name.want")"
}

host_block() { # HOSTNAME PORT USER: one host "sandbox", a line left out when its value is "-"
  printf 'Host sandbox\n'
  [[ $1 != - ]] && printf '  HostName %s\n' "$1"
  [[ $2 != - ]] && printf '  Port %s\n' "$2"
  [[ $3 != - ]] && printf '  User %s\n' "$3"
}

# --- Connections that work: the path twice, "Connection ok ", the empty output line.
ok_cases=(
  # name       home                HostName   Port  User
  "ok          $SANDBOX_HOME       127.0.0.1  $P    $U"
  "no-hostname $noname_home        -          $P    $U"
  "ecdsa-only  $ecdsa_home         127.0.0.1  $P2   $U"
  "rsa-only    $rsa_home           127.0.0.1  $P2   $U"
)
if [[ $SANDBOX_IPV6 == 1 ]]; then ok_cases+=("ipv6        $both_home          [::1]      $P    $U"); fi
for c in "${ok_cases[@]}"; do
  read -r case home host port user <<<"$c"
  sum=$(sha256sum "$home/.ssh/known_hosts")
  run "$case" "$home" "$(host_block "$host" "$port" "$user")" PATH_SSH="$K"
  expect_eq "$name: status" "$status" "0"
  shown_host=$host
  [[ $host == - ]] && shown_host=""
  expect_stdout "{0 sandbox %s %s %s}\ndebut de connection\n%s\n%s\nConnection ok \n\n%b\n" \
    "$shown_host" "$port" "$user" "$K" "$K" "You have selected: '\0 sandbox', which is the index 0"
  expect_eq "$name: stderr" "$(tmux_stderr "$name")" ""
  expect_eq "$name: known_hosts unchanged" "$(sha256sum "$home/.ssh/known_hosts")" "$sum"
done

# --- Failures: the lines printed before, then one fatal log line and status 1.
hs="ssh: handshake failed: "
fail_cases=(
  # name|home|HostName|Port|User|PATH_SSH|fatal message
  "empty-key-path|$SANDBOX_HOME|127.0.0.1|$P|$U||Failed to buffer: open : no such file or directory"
  "no-port|$SANDBOX_HOME|127.0.0.1|-|$U|$K|Failed to dial: dial tcp 127.0.0.1:0: connect: connection refused"
  "bare-ipv6|$both_home|::1|$P|$U|$K|Failed to dial: dial tcp: address ::1:$P: too many colons in address"
  "unknown-host|$empty_home|127.0.0.1|$P|$U|$K|Failed to dial: ${hs}knownhosts: key is unknown"
  # The name dialled is looked up, never the address it reached.
  "by-name-address-listed|$SANDBOX_HOME|localhost|$P|$U|$K|Failed to dial: ${hs}knownhosts: key is unknown"
  "no-hostname-addresses-listed|$both_home|-|$P|$U|$K|Failed to dial: ${hs}knownhosts: key is unknown"
  "key-refused|$SANDBOX_HOME|127.0.0.1|$P|$U|$work/stranger|Failed to dial: ${hs}ssh: unable to authenticate, attempted methods [none publickey], no supported methods remain"
  # The empty login name is sent as it is; sshd knows no such user.
  "empty-user|$SANDBOX_HOME|127.0.0.1|$P|-|$K|Failed to dial: ${hs}ssh: unable to authenticate, attempted methods [none publickey], no supported methods remain"
)
for c in "${fail_cases[@]}"; do
  IFS='|' read -r case home host port user key message <<<"$c"
  sum=$(sha256sum "$home/.ssh/known_hosts")
  connections=$(grep -c "Connection from" "$SANDBOX_SSHD_LOG")
  run "$case" "$home" "$(host_block "$host" "$port" "$user")" PATH_SSH="$key"
  expect_eq "$name: status" "$status" "1"
  shown_host=$host shown_port=$port shown_user=$user
  [[ $host == - ]] && shown_host=""
  [[ $port == - ]] && shown_port=""
  [[ $user == - ]] && shown_user=""
  expect_stdout '{0 sandbox %s %s %s}\ndebut de connection\n%s\n%s\n' \
    "$shown_host" "$shown_port" "$shown_user" "$key" "$key"
  # The fatal line ends standard error; the lines that explain a refused host key stand before
  # it (tests/e2e/known_hosts_test.sh).
  err=$(tmux_stderr "$name")
  err=${err##*$'\n'}
  expect_match "$name: stderr" "$err" "$date_re"
  expect_eq "$name: fatal message" "${err:20}" "$message"
  expect_eq "$name: known_hosts unchanged" "$(sha256sum "$home/.ssh/known_hosts")" "$sum"
  if [[ $case == empty-user ]]; then
    grep -q "Invalid user  from 127.0.0.1" "$SANDBOX_SSHD_LOG" || e2e_fail "$name: no empty user name reached sshd"
  fi
  if [[ $case == empty-key-path ]]; then
    expect_eq "$name: no connection made" "$(grep -c "Connection from" "$SANDBOX_SSHD_LOG")" \
      "$connections"
  fi
done

# --- A server that accepts and never answers: the program waits for it (there is no time
# limit) until the user ends it with Ctrl-C, which closes the connection.
cat >"$work/silent.py" <<'PY'
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
listener.settimeout(120)
client, _ = listener.accept()
client.settimeout(120)
while client.recv(4096):
    pass
open(sys.argv[2], "w").write("closed")
PY
python3 "$work/silent.py" "$work/silent.port" "$work/silent.closed" &
silent_pid=$!
wait_file() { # FILE: waits (bounded) until FILE exists
  local end
  end=$(tmux_deadline)
  while tmux_before "$end"; do
    [[ -e $1 ]] && return 0
    sleep 0.05
  done
  return 1
}
if wait_file "$work/silent.port"; then
  name=silent
  dir=$work/silent
  mkdir -p "$dir"
  printf '%s\n' "$(host_block 127.0.0.1 "$(cat "$work/silent.port")" "$U")" >"$dir/hosts"
  printf 'PATH_SSH_CONF=hosts\n' >"$dir/.env"
  tmux_start silent "$dir" HOME="$SANDBOX_HOME" PATH_SSH="$K" -- "$SITEPULL"
  tmux_wait_for silent "Search: _" || e2e_fail "silent: no host menu"
  tmux_send silent Enter
  end=$(tmux_deadline)
  until [[ $(grep -c '' "$(tmux_stdout_file silent)" 2>/dev/null) -ge 4 ]] || ! tmux_before "$end"; do
    sleep 0.05
  done
  expect_stdout '{0 sandbox 127.0.0.1 %s %s}\ndebut de connection\n%s\n%s\n' \
    "$(cat "$work/silent.port")" "$U" "$K" "$K"
  [[ ! -e $work/silent.closed && ! -e $(tmux_state silent)/status ]] ||
    e2e_fail "silent: the program did not wait for the server"
  tmux_send silent C-c
  wait_file "$work/silent.closed" || e2e_fail "silent: Ctrl-C did not end the program"
else
  e2e_fail "silent: the fake server did not start"
fi
kill "$silent_pid" 2>/dev/null
wait "$silent_pid" 2>/dev/null

e2e_finish
