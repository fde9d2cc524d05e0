#!/usr/bin/env bash
# A refused host key, with the real binary in tmux against the sandbox's sshd: a server that
# known_hosts does not list and one whose listed key has changed. Standard error holds the lines
# that say why (the server key's SHA256 fingerprint as ssh-keygen -lf prints it, the file searched
# and the command that adds the key, or the file and line of the known key) and then the fatal
# line of old; the status is 1, and known_hosts is byte for byte what it was.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/sandbox.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/known_hosts_test.XXXXXX")
trap 'tmux_cleanup; e2e_sandbox_stop; rm -rf "$work"' EXIT
e2e_sandbox_start || e2e_no_sandbox
P=$SANDBOX_PORT

# The fingerprint of a public key file as ssh-keygen -lf prints it: "256 SHA256:... c (ED25519)".
fingerprint() { ssh-keygen -lf "$1" | cut -d' ' -f2; }
server=$(fingerprint "$SANDBOX_DIR/host_ed25519_key.pub")
ssh-keygen -q -t ed25519 -N '' -f "$work/old_key" </dev/null
old=$(fingerprint "$work/old_key.pub")
[[ $server == SHA256:* && $old == SHA256:* && $server != "$old" ]] ||
  e2e_fail "the fingerprints: '$server' '$old'"

home_with() { # NAME CONTENT: a home whose known_hosts holds CONTENT as it is; prints its path
  local home=$work/$1
  mkdir -p "$home/.ssh"
  printf '%s' "$2" >"$home/.ssh/known_hosts"
  echo "$home"
}
unknown_home=$(home_with unknown "# no line for the sandbox
other.example $(cut -d' ' -f1,2 "$work/old_key.pub")
")
changed_home=$(home_with changed "# the sandbox, with a key it no longer has
[127.0.0.1]:2 $SANDBOX_HOST_KEY_PUB
[127.0.0.1]:$P $(cut -d' ' -f1,2 "$work/old_key.pub")
")

compare="Compare that fingerprint with the server's own (ssh-keygen -lf on its host key); only when they are equal, add the key with:"
cases=(
  # name|home|the lines before the fatal line (\n between)|the fatal line's refusal
  "unknown|$unknown_home|The host key of [127.0.0.1]:$P is not in $unknown_home/.ssh/known_hosts.
The server shows ED25519 key $server.
$compare
  ssh-keyscan -p $P 127.0.0.1 >> $unknown_home/.ssh/known_hosts|knownhosts: key is unknown"
  "changed|$changed_home|The host key of [127.0.0.1]:$P has changed: it is not the key that $changed_home/.ssh/known_hosts lists.
The server shows ED25519 key $server.
$changed_home/.ssh/known_hosts:3 holds ED25519 key $old.|knownhosts: key mismatch"
)
for c in "${cases[@]}"; do
  IFS='|' read -r -d '' name home lines refusal <<<"$c"
  refusal=${refusal%$'\n'}
  before=$(cat "$home/.ssh/known_hosts"; echo x)
  tmux_start "$name" "$SANDBOX_RUN" HOME="$home" -- "$SITEPULL"
  tmux_wait_for "$name" "Search: _" || e2e_fail "$name: no host menu"
  tmux_send "$name" Enter
  status=$(tmux_wait_exit "$name")
  expect_eq "$name: status" "$status" "1"
  err=$(tmux_stderr "$name")
  expect_eq "$name: the lines before the fatal line" "${err%$'\n'*}" "$lines"
  fatal=${err##*$'\n'}
  expect_match "$name: fatal line" "$fatal" "^$E2E_STAMP"
  expect_eq "$name: fatal message" "${fatal:20}" "Failed to dial: ssh: handshake failed: $refusal"
  expect_eq "$name: known_hosts unchanged" "$(cat "$home/.ssh/known_hosts"; echo x)" "$before"
  # The fingerprint shown is the server's own, and the command shown adds the very key.
  [[ $err == *"ED25519 key $server."* ]] || e2e_fail "$name: not the server's fingerprint"
  if [[ $name == unknown ]]; then
    command=$(printf '%s\n' "$err" | sed -n 's/^  ssh-keyscan/ssh-keyscan/p')
    added=$(cd "$work" && eval "${command%% >>*}" 2>/dev/null | grep ssh-ed25519 | cut -d' ' -f2,3)
    expect_eq "$name: what the command adds" "$added" "$SANDBOX_HOST_KEY_PUB"
  fi
done

e2e_finish
