#!/usr/bin/env bash
# Start-up of the real binary in tmux: .env loading (missing, broken, byte-order mark, comments,
# references), the environment winning over .env, and the fatal line with its exit status.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/startup_test.XXXXXX")
trap 'tmux_cleanup; rm -rf "$work"' EXIT

# Ids 3, 4 and 5: no menu position reaches a record, so no pick ever starts a session.
hosts='User a
User b
User c
Host web1
  HostName 192.0.2.10
  Port 22
  User deploy
Host web2
  HostName 192.0.2.11
  User admin
'
records='{3 web1 192.0.2.10 22 deploy}
{4 web2 192.0.2.11  admin}'

n=0
# run DIR [VAR=value...] -- [ARG...]: starts sitepull in DIR under the session $name.
run() {
  local dir=$1 vars=()
  shift
  while [[ $# -gt 0 && $1 != -- ]]; do
    vars+=("$1")
    shift
  done
  shift
  name=run$((n++))
  tmux_start "$name" "$dir" "${vars[@]}" -- "$SITEPULL" "$@"
}
# finish: waits for the end and leaves $status, $out and $err.
finish() {
  status=$(tmux_wait_exit "$name")
  out=$(tmux_stdout "$name")
  err=$(tmux_stderr "$name")
  tmux_kill "$name"
}
# Accepts the first entry of the host menu once it shows.
pick_first() {
  tmux_wait_for "$name" "Search: _" && tmux_send "$name" Enter
}

stamp="^${E2E_STAMP}Error loading \\.env file\$"

# A .env that cannot be loaded ends the program with the fatal line, even when the environment
# holds every setting.
fatal_cases=(
  "missing|"
  "byte-order mark|$(printf '\xEF\xBB\xBFPATH_SSH_CONF=hosts')"
  "syntax error|PATH_SSH_CONF=hosts
BROKEN LINE"
  "quote never closed|PATH_SSH_CONF=\"hosts"
  "directory|"
)
for entry in "${fatal_cases[@]}"; do
  what=${entry%%|*}
  content=${entry#*|}
  dir="$work/fatal-${what// /-}"
  mkdir -p "$dir"
  printf '%s' "$hosts" >"$dir/hosts"
  case $what in
    missing) ;;
    directory) mkdir "$dir/.env" ;;
    *) printf '%s\n' "$content" >"$dir/.env" ;;
  esac
  run "$dir" PATH_SSH_CONF=hosts PATH_SSH=k PATH_FOLDER_EXEL=x SHEET_SELECT=s --
  finish
  expect_eq "$what: status" "$status" "1"
  expect_eq "$what: stdout" "$out" ""
  expect_match "$what: stderr" "$err" "$stamp"
done

# Successful loads: what reaches PATH_SSH_CONF decides which host file is read.
mkdir -p "$work/ok/conf"
printf '%s' "$hosts" >"$work/ok/conf/hosts"
printf 'User z\nHost other\n  HostName 198.51.100.7\n  User x\n' >"$work/ok/env-hosts"
ok_cases=(
  "plain definition|PATH_SSH_CONF=conf/hosts||$records"
  "export prefix, double quotes, trailing comment|export PATH_SSH_CONF=\"conf/hosts\" # hosts
SHEET_SELECT=Feuil1 # the sheet||$records"
  "unquoted value and comment|PATH_SSH_CONF: conf/hosts #comment||$records"
  "reference to an earlier line|DIR=conf
PATH_SSH_CONF=\${DIR}/hosts||$records"
  "reference to a later line is empty|PATH_SSH_CONF=\${DIR}/hosts
DIR=conf||Error reading file: open /hosts: no such file or directory
You didn't select anything! no choices to choose from"
  "the environment wins|PATH_SSH_CONF=conf/hosts|PATH_SSH_CONF=env-hosts|{1 other 198.51.100.7  x}"
  "an empty environment value wins|PATH_SSH_CONF=conf/hosts|PATH_SSH_CONF=|Error reading file: open : no such file or directory
You didn't select anything! no choices to choose from"
  "the process environment is not expanded|PATH_SSH_CONF=\$HOME/conf/hosts|HOME=$work/ok|Error reading file: open /conf/hosts: no such file or directory
You didn't select anything! no choices to choose from"
)
for entry in "${ok_cases[@]}"; do
  IFS='|' read -r -d '' what content env want <<<"$entry"
  want=${want%$'\n'}
  printf '%s\n' "$content" >"$work/ok/.env"
  vars=()
  [[ -n $env ]] && vars=("$env")
  run "$work/ok" "${vars[@]}" --
  if [[ $want == '{'* ]]; then
    pick_first || e2e_fail "$what: no menu"
    if [[ $want == '{1 other'* ]]; then
      want+=$'\n'"You have selected: '"$'\x01'" other', which is the index 0"
    else
      want+=$'\n'"You have selected: '"$'\x03'" web1', which is the index 0"
    fi
  fi
  finish
  expect_eq "$what: status" "$status" "0"
  expect_eq "$what: stdout" "$out" "$want"
  expect_eq "$what: stderr" "$err" ""
done

e2e_finish
