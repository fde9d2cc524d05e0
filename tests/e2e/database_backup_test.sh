#!/usr/bin/env bash
# The database backup job of the real binary in tmux against the sandbox's sshd and MariaDB: the
# whole standard output of a run over several rows, the dumps on the server and their downloads,
# each dump loaded back into a fresh database, the password kept off the terminal and off the
# server's process list, a wrong password and a dump killed halfway (neither leaves its file on
# the server), and the other two ways out of the action menu.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/database_backup_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')

# Texts that must never show: the password and a piece of it that no other text holds.
expect_no_password() {
  local what=$1 text=$2
  [[ $text != *"$SANDBOX_DB_PASSWORD"* && $text != *"cr;et"* ]] || e2e_fail "$what shows the password"
}

# --- Three rows: the second reuses the login and password, the third reuses the database name
# and saves into a directory that does not exist yet.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql", "path_site_serveur"],
  ["backup", '"$password_json"', "shop", "dumps/", "www/site1"],
  [null, null, "blog", "dumps/"],
  [null, null, null, "dumps/again/"]
]}'
rm -rf "$SANDBOX_SERVER_HOME/backup"/* "$SANDBOX_RUN/dumps"
jobs_run rows Enter
expect_eq "rows: status" "$status" "0"
row() {
  printf -- '--------------------------\n--------------------------\n'
  printf 'MySQL User: %s\nMySQL Password: ********\nPath Save SQL: %s\nName Base: %s\n' "$1" "$2" "$3"
  printf -- '--------------------------\nbackup ok\n<progress>\nTéléchargement terminé: %s\n' "$4"
  printf 'Téléchargement terminé\n'
}
expect_eq "rows: stdout" "$(jobs_normal rows)" "$(
  jobs_head
  printf 'Données associées :\n'
  printf 'map[mysql_login:backup mysql_pasw:******** name_base:shop path_save_sql:dumps/ path_site_serveur:www/site1]\n'
  printf 'map[mysql_login: mysql_pasw:******** name_base:blog path_save_sql:dumps/]\n'
  printf 'map[mysql_login: mysql_pasw:******** name_base: path_save_sql:dumps/again/]\n'
  row backup dumps/ shop dumps/shop_STAMP.sql
  row backup dumps/ blog dumps/blog_STAMP.sql
  row backup dumps/again/ blog dumps/again/blog_STAMP.sql
  jobs_tail
)"
expect_eq "rows: stderr" "$(tmux_stderr rows)" ""
expect_no_password "rows: stdout" "$(tmux_stdout rows | tr -d "\\0")"
expect_no_password "rows: stderr" "$(tmux_stderr rows)"

# The completion lines name the local files; each loads back into the same rows as its source.
# Every dump left on the server has a local copy with a stamp not earlier than its own (two rows
# that dump the same database within one second write the same remote file, so the remote dump
# of the first is replaced by the second's).
mapfile -t copies < <(tmux_stdout rows | tr -d '\0' | sed -n 's/^Téléchargement terminé: //p')
expect_eq "rows: downloads" "${#copies[@]}" "3"
for copy in "${copies[@]}"; do
  [[ $copy =~ ^(dumps/|dumps/again/)(shop|blog)_[0-9]{8}_[0-9]{6}\.sql$ ]] || {
    e2e_fail "rows: local name $copy"
    continue
  }
  jobs_expect_restores "rows: $copy" "$SANDBOX_RUN/$copy" "${BASH_REMATCH[2]}" restored
done
for remote in "$SANDBOX_SERVER_HOME"/backup/*.sql; do
  name=${remote##*/}
  db=${name%%_*}
  remote_stamp=${name#"${db}"_}
  remote_stamp=${remote_stamp%.sql}
  found=
  for copy in "${copies[@]}"; do
    [[ $copy == */"${db}"_*.sql ]] || continue
    copy_stamp=${copy##*/"${db}"_}
    copy_stamp=${copy_stamp%.sql}
    [[ ! $copy_stamp < $remote_stamp ]] && cmp -s "$remote" "$SANDBOX_RUN/$copy" && found=$copy
  done
  [ -n "$found" ] || e2e_fail "rows: the dump $name has no local copy"
done
remotes=$(cd "$SANDBOX_SERVER_HOME/backup" && ls | sed -E 's/_[0-9]{8}_[0-9]{6}\.sql$/_STAMP.sql/' | sort -u)
expect_eq "rows: dumps on the server" "$remotes" "$(printf 'blog_STAMP.sql\nshop_STAMP.sql')"

# --- A password with blanks at both ends, a line feed and a trailing backslash.
password2_json=$(printf '%s' "$SANDBOX_DB_PASSWORD2" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["'"$SANDBOX_DB_USER2"'", '"$password2_json"', "blog", "lines/"]
]}'
jobs_run lines Enter
expect_eq "lines: status" "$status" "0"
expect_eq "lines: stderr" "$(tmux_stderr lines)" ""
for dump in "$SANDBOX_RUN"/lines/blog_*.sql; do
  jobs_expect_restores "lines" "$dump" blog restored_lines
done

# --- Twelve rows on one connection, on a server that allows ten sessions at a time: every row's
# session and SFTP client are closed when its work ends.
rows='["mysql_login", "mysql_pasw", "name_base", "path_save_sql"], ["backup", '"$password_json"', "blog", "many/0/"]'
for i in $(seq 1 11); do rows="$rows, [null, null, null, \"many/$i/\"]"; done
jobs_sheet '{"jobs": ['"$rows"']}'
jobs_run many Enter
expect_eq "many: status" "$status" "0"
expect_eq "many: rows done" "$(tmux_stdout many | tr -d '\0' | grep -c '^backup ok$')" "12"
expect_eq "many: dumps" "$(cd "$SANDBOX_RUN" && ls many/*/blog_*.sql | wc -l)" "12"

# --- The password stays off the server's process list while a dump runs. A write lock held on
# one of the tables keeps the dump waiting; the process list is sampled meanwhile.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "locked/"]
]}'
# lock_shop WHAT / unlock_shop: a write lock on one of shop's tables, held by a session of the
# server's root until unlock_shop ends it.
lock_shop() {
  jobs_sql -e "LOCK TABLES shop.products WRITE; SELECT SLEEP(60)" >/dev/null 2>&1 &
  locker=$!
  locker_id=
  local end
  end=$(tmux_deadline)
  while [ -z "$locker_id" ] && tmux_before "$end"; do
    locker_id=$(jobs_sql -N -e "SELECT id FROM information_schema.processlist
        WHERE info LIKE 'SELECT SLEEP%'")
    sleep 0.05
  done
  [ -n "$locker_id" ] || e2e_fail "$1: the lock is not held"
}
unlock_shop() {
  jobs_sql -e "KILL $locker_id" 2>/dev/null
  wait "$locker" 2>/dev/null
}
lock_shop locked
jobs_start locked Enter
samples=$work/ps-samples
: >"$samples"
waiting=0
end=$(tmux_deadline)
while tmux_before "$end"; do
  ps -eo args >>"$samples"
  if jobs_sql -N -e "SELECT COUNT(*) FROM information_schema.processlist
      WHERE user = 'backup' AND state LIKE 'Waiting for table%'" | grep -q '^[1-9]'; then
    ps -eo args >>"$samples"
    waiting=1
    break
  fi
  sleep 0.05
done
expect_eq "locked: the dump waited for the lock" "$waiting" "1"
expect_eq "locked: the dump in the process list" "$(grep -E '^mysqldump .*-u backup .*shop$' "$samples" | sort -u)" \
  "mysqldump --defaults-extra-file=/dev/stdin -u backup -- shop"
expect_no_password "locked: the process list" "$(cat "$samples")"
unlock_shop
status=$(tmux_wait_exit locked)
expect_eq "locked: status" "$status" "0"
expect_match "locked: stdout" "$(jobs_normal locked)" "Téléchargement terminé: locked/shop_STAMP.sql"
expect_no_password "locked: stdout" "$(tmux_stdout locked | tr -d "\\0")"

# --- A dump killed while it waits for the lock: the file the shell made for it is on the server
# meanwhile, and is gone once the program has ended with the dump's fatal line.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "killed/"]
]}'
rm -rf "$SANDBOX_SERVER_HOME/backup"/*
lock_shop killed
jobs_start killed Enter
dump_pid=
end=$(tmux_deadline)
while [ -z "$dump_pid" ] && tmux_before "$end"; do
  if jobs_sql -N -e "SELECT COUNT(*) FROM information_schema.processlist
      WHERE user = 'backup' AND state LIKE 'Waiting for table%'" | grep -q '^[1-9]'; then
    dump_pid=$(ps -eo pid=,args= | sed -n 's/^ *\([0-9]*\) mysqldump .*-u backup -- shop$/\1/p')
  fi
  sleep 0.05
done
expect_eq "killed: the dump's file while it waits" \
  "$(cd "$SANDBOX_SERVER_HOME/backup" && ls -A | sed -E 's/_[0-9]{8}_[0-9]{6}\.sql$/_STAMP.sql/')" \
  "shop_STAMP.sql"
if [[ $dump_pid =~ ^[0-9]+$ ]]; then
  kill -KILL "$dump_pid"
else
  e2e_fail "killed: no single waiting dump to kill: '$dump_pid'"
fi
status=$(tmux_wait_exit killed)
unlock_shop
expect_eq "killed: status" "$status" "1"
# The shell that ran the dump says so, before the fatal line.
expect_match "killed: stderr" "$(tmux_stderr killed)" \
  "^Killed"$'\n'"${E2E_STAMP}Failed to run commandBackup: Process exited with status 137( from signal KILL)?$"
expect_eq "killed: dumps left on the server" "$(ls -A "$SANDBOX_SERVER_HOME/backup")" ""
[ ! -e "$SANDBOX_RUN/killed" ] || e2e_fail "killed: something was downloaded"

# --- A wrong password: mysqldump ends with status 2, its message is shown and the process ends
# with the fatal line. The
# empty file that the shell's redirection made for it is removed from the server first.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", "wrong", "shop", "wrong/"],
  [null, null, "blog", "wrong/"]
]}'
rm -rf "$SANDBOX_SERVER_HOME/backup"/*
jobs_run wrong Enter
expect_eq "wrong: dumps left on the server" "$(ls -A "$SANDBOX_SERVER_HOME/backup")" ""
expect_eq "wrong: status" "$status" "1"
expect_eq "wrong: stdout" "$(jobs_normal wrong)" "$(
  jobs_head
  printf 'Données associées :\n'
  printf 'map[mysql_login:backup mysql_pasw:******** name_base:shop path_save_sql:wrong/]\n'
  printf 'map[mysql_login: mysql_pasw:******** name_base:blog path_save_sql:wrong/]\n'
  printf -- '--------------------------\n--------------------------\n'
  printf 'MySQL User: backup\nMySQL Password: ********\nPath Save SQL: wrong/\nName Base: shop\n'
  printf -- '--------------------------\n'
)"
expect_match "wrong: stderr" "$(tmux_stderr wrong)" \
  "^mysqldump: Got error: 1045: \"Access denied for user 'backup'@'localhost' \\(using password: YES\\)\" when trying to connect"$'\n'"${E2E_STAMP}Failed to run commandBackup: Process exited with status 2$"
[ ! -e "$SANDBOX_RUN/wrong" ] || e2e_fail "wrong: something was downloaded"

# --- "backup" on the server is a plain file: the folder command fails all the same, so the menu
# shows, and the dump cannot be written into it.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "nofolder/"]
]}'
mv "$SANDBOX_SERVER_HOME/backup" "$work/backup.saved"
echo "not a folder" >"$SANDBOX_SERVER_HOME/backup"
jobs_run nofolder Enter
rm "$SANDBOX_SERVER_HOME/backup"
mv "$work/backup.saved" "$SANDBOX_SERVER_HOME/backup"
expect_eq "nofolder: status" "$status" "1"
expect_match "nofolder: stdout" "$(jobs_normal nofolder)" $'Name Base: shop\n--------------------------$'
expect_match "nofolder: stderr" "$(tmux_stderr nofolder)" \
  "^/bin/sh: [0-9]+: cannot create backup/shop_[0-9_]+\\.sql: Directory nonexistent"$'\n'"${E2E_STAMP}Failed to run commandBackup: Process exited with status 2$"

# --- "Check serveur apache" runs no job; cancelling the action menu ends without the final line.
jobs_sheet '{"jobs": [["name_base"], ["shop"]]}'
jobs_run apache Down Down Enter
expect_eq "apache: status" "$status" "0"
expect_eq "apache: stdout" "$(jobs_normal apache)" "$(
  jobs_head
  jobs_tail
)"
jobs_run cancel Escape
expect_eq "cancel: status" "$status" "0"
expect_eq "cancel: stdout" "$(jobs_normal cancel)" "$(
  jobs_head
  printf "You didn't select anything!\n"
)"
expect_eq "cancel: stderr" "$(tmux_stderr cancel)" ""

e2e_finish
