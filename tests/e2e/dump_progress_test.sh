#!/usr/bin/env bash
# The line that shows a streamed dump arriving, with the real binary in tmux against the sandbox's
# sshd and MariaDB. With standard output the pane (a terminal), a dump whose compressed stream
# comes slowly shows a byte count that grows while it arrives, and once the job has ended the
# screen shows exactly the lines of a run whose standard output is a file; that file holds the
# lines of today, with nothing of the count.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/dump_progress_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
TMUX_WIDTH=120
TMUX_HEIGHT=60

# A database whose dump compresses to about a megabyte (hex digests do not compress far).
jobs_sql -e "CREATE DATABASE big; CREATE TABLE big.t (id INT PRIMARY KEY, digest CHAR(64));
  INSERT INTO big.t SELECT seq, SHA2(seq, 256) FROM big.seq_1_to_25000;
  GRANT SELECT, LOCK TABLES, SHOW VIEW, EVENT, TRIGGER ON big.* TO '$SANDBOX_DB_USER'@'localhost';" ||
  e2e_fail "the big database is not made"
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "big", "dumps/"]
]}'

# The server's zstd hands its output on 16 KiB at a time, 25 times a second, so that the stream
# takes seconds to arrive.
mkdir -p "$work/slow"
cat >"$work/slow/zstd" <<'SLOW'
#!/bin/sh
/usr/bin/zstd "$@" | /usr/bin/python3 -c '
import sys, time
while True:
    data = sys.stdin.buffer.read1(16384)
    if not data:
        break
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()
    time.sleep(0.04)
'
SLOW
chmod 755 "$work/slow/zstd"
jobs_server_path slow "$work/slow/zstd"

# The screen with the dump's time stamps as STAMP and the empty rows below the text removed.
screen_normal() { sed -E 's/_[0-9]{8}_[0-9]{6}\.sql/_STAMP.sql/g' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# --- Standard output the pane.
rm -rf "$SANDBOX_RUN/dumps" "$SANDBOX_SERVER_HOME/backup"/*
TMUX_PANE_STDOUT=1 jobs_start pane Enter
counts=()
last=
end=$(tmux_deadline)
while tmux_before "$end"; do
  screen=$(tmux_capture pane)
  count=$(printf '%s\n' "$screen" | sed -nE 's/^([0-9]+) bytes reçus, [0-9]+\.[0-9] [kMG]?B\/s$/\1/p' | tail -n 1)
  if [[ -n $count && $count != "$last" ]]; then
    counts+=("$count")
    last=$count
  fi
  [[ $screen == *"backup ok"* ]] && break
  sleep 0.05
done
status=$(tmux_wait_exit pane)
expect_eq "pane: status" "$status" "0"
expect_eq "pane: stderr" "$(tmux_stderr pane)" ""
((${#counts[@]} >= 2)) || e2e_fail "pane: the byte count did not change while the dump came: ${counts[*]}"
for ((i = 1; i < ${#counts[@]}; i++)); do
  ((counts[i] > counts[i - 1])) || e2e_fail "pane: the byte count went from ${counts[i - 1]} to ${counts[i]}"
done
pane_screen=$(tmux_capture pane | screen_normal)

# --- Standard output a file: the lines of today, whole.
rm -rf "$SANDBOX_RUN/dumps" "$SANDBOX_SERVER_HOME/backup"/*
jobs_run file Enter
expect_eq "file: status" "$status" "0"
expect_eq "file: stdout" "$(jobs_normal file)" "$(
  jobs_head
  printf 'Données associées :\n'
  printf 'map[mysql_login:backup mysql_pasw:******** name_base:big path_save_sql:dumps/]\n'
  printf -- '--------------------------\n--------------------------\n'
  printf 'MySQL User: backup\nMySQL Password: ********\nPath Save SQL: dumps/\nName Base: big\n'
  printf -- '--------------------------\nbackup ok\n<progress>\nTéléchargement terminé: dumps/big_STAMP.sql\n'
  printf 'Téléchargement terminé\n'
  jobs_tail
)"
expect_eq "file: the dump's count" "$(grep -ac 'reçus' "$(tmux_stdout_file file)")" "0"
cmp -s "$SANDBOX_SERVER_HOME"/backup/big_*.sql "$SANDBOX_RUN"/dumps/big_*.sql ||
  e2e_fail "file: the local dump differs from the server's"

# The screen after the pane's run: the banner, what the file's lines show on a terminal, and the
# line after the program.
expect_eq "pane: the screen after the job" "$pane_screen" "$(
  {
    printf '%s\n' "$TMUX_BANNER"
    tmux_stdout file | tmux_render
    printf '%s\n' "$TMUX_AFTER"
  } | screen_normal
)"

e2e_finish
