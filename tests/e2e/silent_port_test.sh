#!/usr/bin/env bash
# Long: a connect time limit of 30 seconds.
# A server that accepts the TCP connection and never sends a byte (tests/e2e/lib/stall_relay.py
# --silent), picked in the host menu of the real binary in tmux: the program gives up 30 seconds
# after the dial began, with one fatal line that names the address and says it timed out, and
# exit status 1, well within 35 seconds.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/silent_port_test.XXXXXX")
trap 'faults_relay_stop; tmux_cleanup; faults_sandbox_stop; rm -rf "$work"' EXIT
faults_sandbox_start || e2e_no_sandbox
faults_relay silent 0 --silent
port=$relay_port

faults_env=(PATH_SSH_CONF=silent)
tmux_start silent "$SANDBOX_RUN" HOME="$SANDBOX_HOME" "${faults_env[@]}" -- "$SITEPULL"
e2e_host_menu silent
started=$(tmux_deadline 0)
tmux_send silent Enter
status=$(tmux_wait_exit silent)
took=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000000))
expect_eq "status" "$status" "1"
faults_expect_fatal "stderr" silent \
  "Failed to dial: ssh: handshake failed: 127.0.0.1:$port: timed out after 30 s"
((took >= 29 && took < 35)) || e2e_fail "the program ended after $took s, not after 30 s"
expect_eq "stdout" "$(tmux_stdout silent | tr -d '\0')" "$(
  printf '{0 silent 127.0.0.1 %s %s}\ndebut de connection\n%s\n%s\n' "$port" "$SANDBOX_USER" \
    "$SANDBOX_KEY" "$SANDBOX_KEY"
)"

e2e_finish
