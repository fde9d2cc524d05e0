#!/usr/bin/env bash
# Passphrase-protected keys (Ed25519, ECDSA, RSA in OpenSSH's format) with the real binary in
# tmux against the sandbox's sshd: through a real ssh-agent that holds the key, with no prompt;
# an agent that holds only another key is not used, and the passphrase is asked for instead; the
# prompt on the terminal, whose passphrase shows nowhere (screen, output, files, process list);
# a wrong passphrase three times; a signal at the prompt, which leaves the terminal as it was.
# With no terminal at all (an unattended run as cron starts it) and no agent, the refusal comes
# after the lines that say how to use the key.
set -uo pipefail
# Wide enough that the prompt and what follows it stand on one line of the screen.
TMUX_WIDTH=250
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/sandbox.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/passphrase_keys_test.XXXXXX")
agent_pid=
trap 'tmux_cleanup; e2e_sandbox_stop; [ -n "$agent_pid" ] && kill "$agent_pid"; rm -rf "$work"' EXIT
e2e_sandbox_start || e2e_no_sandbox
P=$SANDBOX_PORT
U=$SANDBOX_USER

passphrase='Zq7 secret;pass-phrase'
# protected NAME KEYGEN-OPTIONS: a key with the passphrase, accepted by the server, and its
# unencrypted copy NAME.plain for the agent.
protected() {
  ssh-keygen -q $2 -N "$passphrase" -C "$1" -f "$work/$1" </dev/null
  cp "$work/$1" "$work/$1.plain"
  ssh-keygen -q -p -P "$passphrase" -N '' -f "$work/$1.plain" >/dev/null </dev/null
  cat "$work/$1.pub" >>"$SANDBOX_AUTHORIZED_KEYS"
}
types=("ed25519|-t ed25519" "ecdsa|-t ecdsa -b 256" "rsa|-t rsa -b 3072")
for t in "${types[@]}"; do protected "${t%%|*}" "${t#*|}"; done
protected other "-t ed25519"

agent_sock=$work/agent.sock
agent_pid=$(ssh-agent -a "$agent_sock" | sed -n 's/^SSH_AGENT_PID=\([0-9]*\);.*/\1/p')
[[ $agent_pid =~ ^[0-9]+$ ]] || e2e_fail "ssh-agent does not start"
agent_holds() { # KEY...: the agent holds exactly these keys
  SSH_AUTH_SOCK=$agent_sock ssh-add -q -D 2>/dev/null
  local key
  for key in "$@"; do SSH_AUTH_SOCK=$agent_sock ssh-add -q "$work/$key.plain" 2>/dev/null; done
}

# start NAME KEY [VAR=value...]: sitepull with PATH_SSH=KEY, the sandbox's host accepted. The
# server has no backup folder, so no action menu follows a connection.
start() {
  local name=$1 key=$2
  shift 2
  rm -rf "$SANDBOX_SERVER_HOME/backup"
  connections=$(grep -c "Connection from" "$SANDBOX_SSHD_LOG")
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" PATH_SSH="$work/$key" "$@" -- "$SITEPULL"
  tmux_wait_for "$name" "Search: _" >/dev/null || e2e_fail "$name: no host menu"
  tmux_send "$name" Enter
}
# The prompt as the screen shows it (a capture drops the blank that ends it).
prompt_for() { printf "Enter passphrase for key '%s':" "$work/$1"; }
# wait_prompts NAME N: waits until the screen shows the prompt N times.
wait_prompts() {
  local end
  end=$(tmux_deadline)
  while tmux_before "$end"; do
    (($(tmux_capture "$1" | grep -c "Enter passphrase for key") >= $2)) && return 0
    sleep 0.05
  done
  e2e_fail "$1: the prompt did not show $2 time(s)"
  tmux_capture "$1" >&2
  return 1
}
connected() { # NAME KEY: the whole standard output of a run that connected
  expect_eq "$1: stdout" "$(tmux_stdout "$1" | cat -v)" "$(
    printf '{0 sandbox 127.0.0.1 %s %s}\ndebut de connection\n%s\n%s\nConnection ok \n\n' \
      "$P" "$U" "$work/$2" "$work/$2"
    printf "You have selected: '^@ sandbox', which is the index 0"
  )"
  expect_eq "$1: stderr" "$(tmux_stderr "$1")" ""
}
refused() { # NAME MESSAGE: the run ended with the fatal MESSAGE, before any connection
  expect_eq "$1: status" "$status" "1"
  local err
  err=$(tmux_stderr "$1")
  expect_match "$1: fatal line" "$err" "^$E2E_STAMP"
  expect_eq "$1: fatal message" "${err:20}" "$2"
  expect_eq "$1: no connection made" "$(grep -c "Connection from" "$SANDBOX_SSHD_LOG")" "$connections"
}
# Where the passphrase must never be: the screen, the output, the files of the run.
no_passphrase() {
  local what=$1 text=$2
  [[ $text != *"$passphrase"* && $text != *"secret;pass"* ]] || e2e_fail "$what shows the passphrase"
}

# --- Through the agent: the key signs in without a prompt.
for t in "${types[@]}"; do
  key=${t%%|*}
  agent_holds other "$key"
  start "agent-$key" "$key" SSH_AUTH_SOCK="$agent_sock"
  status=$(tmux_wait_exit "agent-$key")
  expect_eq "agent-$key: status" "$status" "0"
  connected "agent-$key" "$key"
  [[ $(tmux_capture "agent-$key") != *"Enter passphrase"* ]] || e2e_fail "agent-$key: a prompt showed"
  grep -q "Accepted publickey for $U from 127.0.0.1 .* $(ssh-keygen -lf "$work/$key.pub" | cut -d' ' -f2)" \
    "$SANDBOX_SSHD_LOG" || e2e_fail "agent-$key: not signed in with the key itself"
done

# --- An agent that holds only another key (one the server accepts) is not used: the passphrase
# is asked for; end of input there ends the program with the refusal of old.
agent_holds other
start agent-other ed25519 SSH_AUTH_SOCK="$agent_sock"
wait_prompts agent-other 1
expect_eq "agent-other: the prompt" "$(tmux_capture agent-other | grep "Enter passphrase")" \
  "$(prompt_for ed25519)"
tmux_send agent-other C-d
status=$(tmux_wait_exit agent-other)
refused agent-other "Failed to key: ssh: this private key is passphrase protected"

# --- The prompt on the terminal, no agent: the passphrase typed with echo off. The process list
# is sampled while the prompt waits and once the passphrase is in.
for t in "${types[@]}"; do
  key=${t%%|*}
  name=prompt-$key
  start "$name" "$key"
  wait_prompts "$name" 1
  ps -eo args >"$work/ps-$key"
  tmux_type "$name" "$passphrase"
  tmux_send "$name" Enter
  ps -eo args >>"$work/ps-$key"
  status=$(tmux_wait_exit "$name")
  expect_eq "$name: status" "$status" "0"
  connected "$name" "$key"
  screen=$(tmux_capture "$name")
  [[ $screen == *"$(prompt_for "$key")"* ]] || e2e_fail "$name: no prompt on the screen"
  no_passphrase "$name: the screen" "$screen"
  no_passphrase "$name: stdout" "$(tmux_stdout "$name" | tr -d '\0')"
  no_passphrase "$name: stderr" "$(tmux_stderr "$name")"
  no_passphrase "$name: the process list" "$(grep -v 'tmux' "$work/ps-$key")"
  grep -rlaF -e "$passphrase" "$work" "$SANDBOX_DIR" "$(tmux_state "$name")" 2>/dev/null |
    grep -v "/ps-" && e2e_fail "$name: a file holds the passphrase"
done

# --- A wrong passphrase three times: told twice to try again, then the fatal line.
start wrong ecdsa
for try in 1 2 3; do
  wait_prompts wrong "$try"
  tmux_type wrong "not it $try"
  tmux_send wrong Enter
done
status=$(tmux_wait_exit wrong)
refused wrong "Failed to key: ssh: wrong passphrase, three tries"
expect_eq "wrong: the terminal" "$(tmux_capture wrong | grep -E "passphrase")" "$(
  prompt_for ecdsa
  printf '\nWrong passphrase, try again.\n'
  prompt_for ecdsa
  printf '\nWrong passphrase, try again.\n'
  prompt_for ecdsa
)"

# --- A signal while the prompt waits, echo off: the program ends by that signal and leaves the
# terminal in the modes it found (tests/e2e/lib/watched_run.py records both).
for signal in INT TERM HUP; do
  name=signal-$signal
  mkdir -p "$work/$name"
  rm -rf "$SANDBOX_SERVER_HOME/backup"
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" PATH_SSH="$work/ed25519" -- \
    python3 "$SOURCE_DIR/tests/e2e/lib/watched_run.py" "$work/$name" plain "$SITEPULL"
  tmux_wait_for "$name" "Search: _" >/dev/null || e2e_fail "$name: no host menu"
  tmux_send "$name" Enter
  wait_prompts "$name" 1
  kill "-$signal" "$(cat "$work/$name/pid")"
  end=$(tmux_deadline)
  while [ ! -f "$work/$name/stty.after" ] && tmux_before "$end"; do sleep 0.05; done
  expect_eq "$name: status" "$(cat "$work/$name/status" 2>/dev/null)" \
    "$((128 + $(kill -l "$signal")))"
  grep -q ' echo ' "$work/$name/stty.before" || e2e_fail "$name: no echo before the program"
  expect_eq "$name: terminal modes" "$(cat "$work/$name/stty.after" 2>/dev/null)" \
    "$(cat "$work/$name/stty.before")"
done

# --- No terminal and no agent: an unattended run in a session of its own, standard input from
# /dev/null. The lines that say how to use the key, then the fatal line of old; no connection.
connections=$(grep -c "Connection from" "$SANDBOX_SSHD_LOG")
(cd "$SANDBOX_RUN" && setsid -w env -i PATH="$PATH" HOME="$SANDBOX_HOME" LANG=C.UTF-8 \
  PATH_SSH="$work/ed25519" "$SITEPULL" --host sandbox --job site \
  </dev/null >"$work/no-terminal.out" 2>"$work/no-terminal.err")
status=$?
expect_eq "no-terminal: status" "$status" "1"
expect_eq "no-terminal: the hint" "$(head -n 3 "$work/no-terminal.err")" "$(
  printf 'The key %s is protected by a passphrase, and there is no terminal to ask it on.\n' \
    "$work/ed25519"
  printf 'No agent is reachable: SSH_AUTH_SOCK is not set.\n'
  printf 'Load the key into ssh-agent (ssh-add %s) and run sitepull with SSH_AUTH_SOCK set, or run it from a terminal.' \
    "$work/ed25519"
)"
fatal=$(tail -n +4 "$work/no-terminal.err")
expect_match "no-terminal: fatal line" "$fatal" "^$E2E_STAMP"
expect_eq "no-terminal: fatal message" "${fatal:20}" \
  "Failed to key: ssh: this private key is passphrase protected"
expect_eq "no-terminal: no connection made" "$(grep -c "Connection from" "$SANDBOX_SSHD_LOG")" \
  "$connections"

e2e_finish
