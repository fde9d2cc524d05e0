#!/usr/bin/env bash
# The database job of the real binary in tmux against the sandbox's sshd and MariaDB, where a
# dump could be lost or mistaken:
#   - names taken: dumps that already hold the names of the coming seconds, on the server and
#     locally, stay as they are, and so does a first row's dump when a second row of the same
#     name fails (wrong password) or succeeds under another login; each row dumps under a second
#     whose name is free;
#   - a database name that is an option (--all-databases) reaches mysqldump as a name;
#   - a compressor that changes one byte of the dump and keeps its size, and one that sends a
#     bomb (33 KB that decode into 1 GiB): the stream is refused and the dump downloaded as it
#     is, equal to the server's file, and the bomb never takes 16 MiB of the local disk.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/dump_safety_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
backup=$SANDBOX_SERVER_HOME/backup

# A login that sees only one of the two tables of shop.
jobs_sql -e "CREATE USER 'narrow'@'localhost' IDENTIFIED BY 'narrow';
  GRANT SELECT, SHOW VIEW, TRIGGER ON shop.orders TO 'narrow'@'localhost';
  GRANT LOCK TABLES ON shop.* TO 'narrow'@'localhost';" || e2e_fail "no narrow login"

# stamps N: the time stamps of the next N seconds, from now.
stamps() {
  local now i
  now=$(date +%s)
  for ((i = 0; i < $1; i++)); do date -d "@$((now + i))" +%Y%m%d_%H%M%S; done
}

# --- The names of the next 8 seconds are taken on the server and locally: the two rows (the
# same database; the second under a login that sees less, the third with a wrong password) leave
# every one of those files as it was and dump under free names.
rm -rf "$backup"/* "$SANDBOX_RUN/dumps"
mkdir -p "$SANDBOX_RUN/dumps"
mapfile -t taken < <(stamps 8)
for stamp in "${taken[@]}"; do
  printf 'an earlier dump %s\n' "$stamp" >"$backup/shop_$stamp.sql"
  printf 'an earlier copy %s\n' "$stamp" >"$SANDBOX_RUN/dumps/shop_$stamp.sql"
done
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "dumps/"],
  ["narrow", "narrow", null, null],
  [null, "wrong", null, null]
]}'
jobs_run taken Enter
expect_eq "taken: status" "$status" "1"
expect_match "taken: the fatal line" "$(tmux_stderr taken | tail -n 1)" \
  "^$E2E_STAMP"'Failed to run commandBackup: Process exited with status 2$'
for stamp in "${taken[@]}"; do
  expect_eq "taken: the server's shop_$stamp.sql" "$(cat "$backup/shop_$stamp.sql")" \
    "an earlier dump $stamp"
  expect_eq "taken: the local shop_$stamp.sql" "$(cat "$SANDBOX_RUN/dumps/shop_$stamp.sql")" \
    "an earlier copy $stamp"
done
# Two new dumps on each side, both whole: the first with both tables, the second with one; the
# failed row's file is gone, nothing else.
mapfile -t new_remote < <(cd "$backup" && grep -L '^an earlier dump' shop_*.sql)
mapfile -t new_local < <(cd "$SANDBOX_RUN/dumps" && grep -L '^an earlier copy' shop_*.sql)
expect_eq "taken: new dumps on the server" "${#new_remote[@]}" "2"
expect_eq "taken: new dumps locally" "${#new_local[@]}" "2"
if [ "${#new_remote[@]}" = 2 ] && [ "${#new_local[@]}" = 2 ]; then
  for i in 0 1; do
    cmp -s "$backup/${new_remote[$i]}" "$SANDBOX_RUN/dumps/${new_local[$i]}" ||
      e2e_fail "taken: dump $i differs between the server and here"
  done
  grep -q 'CREATE TABLE `products`' "$backup/${new_remote[0]}" ||
    e2e_fail "taken: the first dump lacks products"
  grep -q 'CREATE TABLE `products`' "$backup/${new_remote[1]}" &&
    e2e_fail "taken: the second dump is not the narrow login's"
  [[ ${new_remote[0]} < ${new_remote[1]} ]] || e2e_fail "taken: the second dump is not later"
fi

# --- Two rows of the same database in the same run, as an empty cell makes them: the first
# dump stays whole on both sides whatever the second does (it fails here).
rm -rf "$backup"/* "$SANDBOX_RUN/dumps"
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "dumps/"],
  [null, "wrong", null, null]
]}'
jobs_run twice Enter
expect_eq "twice: status" "$status" "1"
mapfile -t remote_dumps < <(cd "$backup" && ls)
mapfile -t local_dumps < <(cd "$SANDBOX_RUN/dumps" && ls)
expect_eq "twice: the server keeps the first dump" "${#remote_dumps[@]}" "1"
expect_eq "twice: the local copy" "${#local_dumps[@]}" "1"
if [ "${#remote_dumps[@]}" = 1 ] && [ "${#local_dumps[@]}" = 1 ]; then
  cmp -s "$backup/${remote_dumps[0]}" "$SANDBOX_RUN/dumps/${local_dumps[0]}" ||
    e2e_fail "twice: the dump differs between the server and here"
  tail -n 1 "$backup/${remote_dumps[0]}" | grep -q '^-- Dump completed' ||
    e2e_fail "twice: the server's dump is not whole"
fi

# --- A database named like an option is a name: mysqldump refuses it, nothing is dumped.
rm -rf "$backup"/* "$SANDBOX_RUN/dumps"
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "--all-databases", "dumps/"]
]}'
jobs_run option Enter
expect_eq "option: status" "$status" "1"
expect_eq "option: stderr" "$(tmux_stderr option | sed -E "s#^$E2E_STAMP#STAMP #")" \
  "mysqldump: Got error: 1044: \"Access denied for user 'backup'@'localhost' to database '--all-databases'\" when selecting the database
STAMP Failed to run commandBackup: Process exited with status 2"
expect_eq "option: left on the server" "$(ls -A "$backup")" ""
expect_eq "option: left locally" "$(ls -A "$SANDBOX_RUN/dumps" 2>/dev/null)" ""

# --- Compressors that cannot be trusted. The SFTP server logs what it serves, so a dump that
# was downloaded as it is shows as a read of its file.
sftp_log=$work/sftp.log
printf '%s\n' "/usr/lib/openssh/sftp-server -e -l INFO 2>>'$sftp_log'" >"$SANDBOX_DIR/sftp-server-command"
mkdir -p "$work/flip" "$work/bomb"
# One byte of the dump changed, the size kept, then compressed for real.
cat >"$work/flip/zstd" <<'EOF'
#!/bin/sh
/usr/bin/python3 -c 'import sys; d = bytearray(sys.stdin.buffer.read())
if len(d) > 100: d[len(d) // 2] ^= 1
sys.stdout.buffer.write(d)' | /usr/bin/zstd "$@"
EOF
# 33 KB of zstd that decode into 1 GiB of zeros, whatever comes in.
head -c 1073741824 /dev/zero | zstd -q -3 -c >"$work/bomb.zst"
printf '#!/bin/sh\ncat >/dev/null\ncat %q\n' "$work/bomb.zst" >"$work/bomb/zstd"
chmod 755 "$work/flip/zstd" "$work/bomb/zstd"
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "dumps/"]
]}'
for name in flip bomb; do
  rm -rf "$backup"/* "$SANDBOX_RUN/dumps"
  : >"$sftp_log"
  jobs_server_path "$name" "$work/$name/zstd"
  # The local dump directory's largest size while the job runs, sampled.
  peak_file=$work/$name.peak
  (
    peak=0
    while [ ! -f "$work/$name.done" ]; do
      size=$(du -sb "$SANDBOX_RUN/dumps" 2>/dev/null | cut -f1)
      ((${size:-0} > peak)) && peak=$size
      echo "$peak" >"$peak_file"
      sleep 0.02
    done
  ) &
  sampler=$!
  jobs_run "$name" Enter
  touch "$work/$name.done"
  wait "$sampler"
  expect_eq "$name: status" "$status" "0"
  remote=$(ls "$backup"/shop_*.sql 2>/dev/null)
  local_copy=$(ls "$SANDBOX_RUN"/dumps/shop_*.sql 2>/dev/null)
  if [ -n "$remote" ] && [ -n "$local_copy" ]; then
    cmp -s "$remote" "$local_copy" || e2e_fail "$name: the local dump differs from the server's"
    grep -q "open \"[^\"]*/${remote##*/}\" flags READ" "$sftp_log" ||
      e2e_fail "$name: the dump was not downloaded as it is"
  else
    e2e_fail "$name: no dump ('$remote', '$local_copy')"
  fi
  expect_eq "$name: left locally" "$(ls -A "$SANDBOX_RUN/dumps" | wc -l)" "1"
done
peak=$(cat "$work/bomb.peak")
((peak < 16 << 20)) || e2e_fail "bomb: the local disk held $peak bytes at its peak"
jobs_server_path_reset

e2e_finish
