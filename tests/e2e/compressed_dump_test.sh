#!/usr/bin/env bash
# The database backup job of the real binary against the sandbox's sshd and MariaDB, with the
# server's PATH holding zstd and gzip, gzip only, neither, or a compressor that damages or cuts
# its output: the local dump always equals the file the server keeps, byte for byte, the output
# is the same lines, nothing compressed stays on the server and nothing but the dump locally.
# The SFTP server's log tells whether the dump came down the compressed stream (the file is
# only looked at) or was downloaded as it is (the file is read). A connection that dies during
# the stream ends the job with the dump's fatal line, and the server's dump still completes.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/compressed_dump_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')

# A database of a few MB, so that every pipe on the server fills many times over.
jobs_sql -e "CREATE DATABASE big; CREATE TABLE big.t (id INT PRIMARY KEY, name VARCHAR(80), note TEXT);
  INSERT INTO big.t SELECT seq, CONCAT('name ', seq * 7919 % 100003), REPEAT(CONCAT('note ', seq % 97, ' '), 1 + seq % 9)
    FROM big.seq_1_to_40000;
  GRANT SELECT, LOCK TABLES, SHOW VIEW, EVENT, TRIGGER ON big.* TO '$SANDBOX_DB_USER'@'localhost';" ||
  e2e_fail "the big database is not made"

jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "big", "dumps/"],
  [null, null, "shop", "dumps/"]
]}'

# The SFTP server logs every request it serves.
sftp_log=$work/sftp.log
printf '%s\n' "/usr/lib/openssh/sftp-server -e -l INFO 2>>'$sftp_log'" >"$SANDBOX_DIR/sftp-server-command"

# wrapper NAME BODY: an executable script $work/wrappers/NAME running BODY, which logs its use.
wrapper() {
  mkdir -p "$work/wrappers/$1"
  printf '#!/bin/sh\necho %s >>"%s/used"\n%s\n' "$1" "$work" "$2" >"$work/wrappers/$1/$3"
  chmod 755 "$work/wrappers/$1/$3"
  printf '%s' "$work/wrappers/$1/$3"
}
zstd_logged=$(wrapper zstd 'exec /usr/bin/zstd "$@"' zstd)
gzip_logged=$(wrapper gzip 'exec /usr/bin/gzip "$@"' gzip)
flip='import sys; d = sys.stdin.buffer.read(); i = len(d) // 2
sys.stdout.buffer.write(d[:i] + bytes([d[i] ^ 1]) + d[i + 1:])'
zstd_damaged=$(wrapper zstd-damaged "/usr/bin/zstd \"\$@\" | /usr/bin/python3 -c '$flip'" zstd)
gzip_cut=$(wrapper gzip-cut '/usr/bin/gzip "$@" | /usr/bin/head -c 100' gzip)

row() {
  printf -- '--------------------------\n--------------------------\n'
  printf 'MySQL User: backup\nMySQL Password: ********\nPath Save SQL: dumps/\nName Base: %s\n' "$1"
  printf -- '--------------------------\nbackup ok\n<progress>\nTéléchargement terminé: dumps/%s_STAMP.sql\n' "$1"
  printf 'Téléchargement terminé\n'
}

# case NAME USED HOW: one run of both rows; USED is the compressor expected to have run ("" for
# none), HOW "stream" or "download" for the way both dumps must have come down.
case_run() {
  local name=$1 used=$2 how=$3
  rm -rf "$SANDBOX_SERVER_HOME/backup"/* "$SANDBOX_RUN/dumps" "$work/used"
  : >"$sftp_log"
  jobs_run "$name" Enter
  expect_eq "$name: status" "$status" "0"
  expect_eq "$name: stderr" "$(tmux_stderr "$name")" ""
  expect_eq "$name: stdout" "$(jobs_normal "$name")" "$(
    jobs_head
    printf 'Données associées :\n'
    printf 'map[mysql_login:backup mysql_pasw:******** name_base:big path_save_sql:dumps/]\n'
    printf 'map[mysql_login: mysql_pasw:******** name_base:shop path_save_sql:dumps/]\n'
    row big
    row shop
    jobs_tail
  )"
  expect_eq "$name: compressors run" "$(sort -u "$work/used" 2>/dev/null)" "$used"
  local db remote local_copy
  for db in big shop; do
    remote=$(ls "$SANDBOX_SERVER_HOME"/backup/"$db"_*.sql 2>/dev/null)
    local_copy=$(ls "$SANDBOX_RUN"/dumps/"$db"_*.sql 2>/dev/null)
    [ -n "$remote" ] && [ -n "$local_copy" ] || {
      e2e_fail "$name: $db: no dump ('$remote', '$local_copy')"
      continue
    }
    cmp -s "$remote" "$local_copy" || e2e_fail "$name: $db: the local dump differs from the server's"
    tail -n 1 "$local_copy" | grep -q '^-- Dump completed' || e2e_fail "$name: $db: the dump is cut"
    if [ "$how" = stream ]; then
      grep -q "open \"[^\"]*/${remote##*/}\" flags READ" "$sftp_log" &&
        e2e_fail "$name: $db: the dump was downloaded as it is"
    else
      grep -q "open \"[^\"]*/${remote##*/}\" flags READ" "$sftp_log" ||
        e2e_fail "$name: $db: the dump was not downloaded as it is"
    fi
  done
  expect_eq "$name: left on the server" \
    "$(cd "$SANDBOX_SERVER_HOME/backup" && ls -A | sed -E 's/_[0-9]{8}_[0-9]{6}/_STAMP/' | sort -u)" \
    "$(printf 'big_STAMP.sql\nshop_STAMP.sql')"
  expect_eq "$name: left locally" \
    "$(cd "$SANDBOX_RUN/dumps" && ls -A | sed -E 's/_[0-9]{8}_[0-9]{6}/_STAMP/' | sort -u)" \
    "$(printf 'big_STAMP.sql\nshop_STAMP.sql')"
}

jobs_server_path zstd "$zstd_logged" "$gzip_logged"
case_run zstd zstd stream
jobs_expect_restores "zstd: big" "$(ls "$SANDBOX_RUN"/dumps/big_*.sql)" big restored_big

jobs_server_path gzip "$gzip_logged"
case_run gzip gzip stream

jobs_server_path neither
case_run neither "" download

jobs_server_path damaged "$zstd_damaged"
case_run damaged zstd-damaged download

jobs_server_path cut "$gzip_cut"
case_run cut gzip-cut download

jobs_server_path_reset
rm -f "$SANDBOX_DIR/sftp-server-command"

# --- The connection dies while the dump waits for a lock, its stream begun: the job ends with
# the dump's fatal line and leaves nothing locally; on the server the dump goes on to the end, as
# the compressor's output has nowhere to go and is drained.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "big", "cut/"]
]}'
rm -rf "$SANDBOX_SERVER_HOME/backup"/* "$SANDBOX_RUN/cut"
jobs_sql -e "LOCK TABLES big.t WRITE; SELECT SLEEP(60)" >/dev/null 2>&1 &
locker=$!
jobs_start gone Enter
waiting=0
end=$(tmux_deadline)
while tmux_before "$end"; do
  if jobs_sql -N -e "SELECT COUNT(*) FROM information_schema.processlist
      WHERE user = 'backup' AND state LIKE 'Waiting for table%'" | grep -q '^[1-9]'; then
    waiting=1
    break
  fi
  sleep 0.05
done
[ "$waiting" = 1 ] || e2e_fail "gone: the dump does not wait for the lock"
[ -d "$SANDBOX_RUN/cut" ] || e2e_fail "gone: no local file while the stream runs"
# The connection's own sshd process, a child of the listener (the session's commands run under
# it and stay).
listener=$(cat "$SANDBOX_DIR/sshd.pid")
for pid in $(ps -eo pid=,ppid=,args= | awk -v l="$listener" '$2 == l && $3 ~ /^sshd:/ {print $1}'); do
  kill -KILL "$pid"
done
status=$(tmux_wait_exit gone)
expect_eq "gone: status" "$status" "1"
expect_match "gone: stderr" "$(tmux_stderr gone)" \
  "^${E2E_STAMP}Failed to run commandBackup: Socket error: disconnected$"
[ ! -e "$SANDBOX_RUN/cut" ] || e2e_fail "gone: something is left locally: $(ls -A "$SANDBOX_RUN/cut")"
jobs_sql -e "KILL $(jobs_sql -N -e "SELECT id FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP%'")" 2>/dev/null
wait "$locker" 2>/dev/null
end=$(tmux_deadline)
while pgrep -f "mysqldump .*-u backup -- big" >/dev/null && tmux_before "$end"; do sleep 0.05; done
remote=$(ls "$SANDBOX_SERVER_HOME"/backup/big_*.sql 2>/dev/null)
if [ -n "$remote" ]; then
  tail -n 1 "$remote" | grep -q '^-- Dump completed' || e2e_fail "gone: the server's dump is cut"
  jobs_expect_restores "gone: the server's dump" "$remote" big restored_gone
else
  e2e_fail "gone: the server has no dump"
fi

e2e_finish
