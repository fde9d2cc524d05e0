#!/usr/bin/env bash
# A failed dump of the real binary in tmux against the sandbox's sshd and MariaDB: mysqldump's own
# message (a wrong password, an unknown database) stands on standard error before the fatal line,
# on the streamed path (the server has zstd or gzip) and on the plain one (it has neither), and
# the password shows in no output.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/dump_errors_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
json() { printf '%s' "$1" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))'; }

wrong_password="wr0ng;pw'zz"
denied="mysqldump: Got error: 1045: \"Access denied for user 'backup'@'localhost' (using password: YES)\" when trying to connect"
# The backup account may see only its own databases, so the server words an unknown one so.
unknown="mysqldump: Got error: 1044: \"Access denied for user 'backup'@'localhost' to database 'nosuchdb'\" when selecting the database"

cases=(
  # name|server PATH (streamed: the usual one; plain: no compressor)|password|database|message
  "denied-streamed|streamed|$wrong_password|shop|$denied"
  "denied-plain|plain|$wrong_password|shop|$denied"
  "unknown-streamed|streamed|$SANDBOX_DB_PASSWORD|nosuchdb|$unknown"
  "unknown-plain|plain|$SANDBOX_DB_PASSWORD|nosuchdb|$unknown"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name path password database message <<<"$c"
  if [[ $path == plain ]]; then jobs_server_path "$name"; else jobs_server_path_reset; fi
  jobs_sheet '{"jobs": [
    ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
    ["backup", '"$(json "$password")"', '"$(json "$database")"', "out/"]
  ]}'
  rm -rf "${SANDBOX_SERVER_HOME:?}/backup"/*
  jobs_run "$name" Enter
  expect_eq "$name: status" "$status" "1"
  err=$(tmux_stderr "$name")
  expect_eq "$name: lines before the fatal line" "${err%$'\n'*}" "$message"
  last=${err##*$'\n'}
  expect_match "$name: fatal line" "$last" "^${E2E_STAMP}"
  expect_eq "$name: fatal message" "${last:20}" \
    "Failed to run commandBackup: Process exited with status 2"
  for stream in stdout stderr; do
    text=$("tmux_$stream" "$name" | tr -d '\0')
    [[ $text != *"$password"* && $text != *"cr;et"* && $text != *"0ng;pw"* ]] ||
      e2e_fail "$name: $stream shows the password"
  done
  expect_eq "$name: dumps left on the server" "$(ls -A "$SANDBOX_SERVER_HOME/backup")" ""
  [ ! -e "$SANDBOX_RUN/out" ] || e2e_fail "$name: something was downloaded"
done
jobs_server_path_reset

e2e_finish
