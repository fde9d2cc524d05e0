#!/usr/bin/env bash
# The SFTP server failing the jobs of the real binary, in tmux against the sandbox's sshd and
# MariaDB: the sftp-server gone before the client's handshake (both jobs: "Erreur connection: "),
# the real sftp-server killed when the listing or the dump's open is asked for (the download
# failure line), and a remote directory or file in the middle of a tree that the server may not
# read, a failing read on a file that was read ahead, and a server whose endless listings meet
# the walk's bound. Each ends with its one fatal line and
# status 1, with on disk what was copied before the failure and nothing after it.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/faults_server_test.XXXXXX")
trap 'tmux_cleanup; faults_sandbox_stop; chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work"' EXIT
faults_sandbox_start db || e2e_no_sandbox
link="python3 '$faults_root/tests/e2e/lib/sftp_link.py'"
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')

site_sheet() {
  faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["'"$1"'", "copy"], ["www/site2", "copy2"]]}'
}
db_sheet() {
  faults_sheet '{"jobs": [
    ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
    ["backup", '"$password_json"', "shop", "dumps/"],
    [null, null, "blog", null]
  ]}'
}
# What the site job prints up to its first row's download; the database job up to "backup ok".
site_until_download() {
  jobs_head
  printf 'Données associées :\n'
  printf 'map[path_save_site:copy path_site_serveur:%s]\n' "$1"
  printf 'map[path_save_site:copy2 path_site_serveur:www/site2]\n'
  printf -- '--------------------------\n--------------------------\nPath save site: copy\n'
  printf -- '--------------------------\n'
}
db_until_download() {
  jobs_head
  printf 'Données associées :\n'
  printf 'map[mysql_login:backup mysql_pasw:******** name_base:shop path_save_sql:dumps/]\n'
  printf 'map[mysql_login: mysql_pasw:******** name_base:blog]\n'
  printf -- '--------------------------\n--------------------------\n'
  printf 'MySQL User: backup\nMySQL Password: ********\nPath Save SQL: dumps/\nName Base: shop\n'
  printf -- '--------------------------\nbackup ok\n'
}
# run NAME KEY: one run of the job KEY selects, its status in $status.
run() {
  rm -rf "$SANDBOX_RUN/copy" "$SANDBOX_RUN/copy2" "$SANDBOX_RUN/dumps" "$SANDBOX_SERVER_HOME/backup"/*
  status=
  faults_start "$1" "${@:2}" && status=$(tmux_wait_exit "$1")
  expect_eq "$1: status" "$status" "1"
}
nothing_local() {
  local path
  for path in copy copy2 dumps; do
    [ ! -e "$SANDBOX_RUN/$path" ] || e2e_fail "$1: $path was written"
  done
}
# The dumps the server made (the database job dumps before it downloads).
remote_dumps() { (cd "$SANDBOX_SERVER_HOME" && ls backup); }

# --- An sftp-server that exits at once: the client's handshake finds the channel closed.
faults_sftp_server "exit 0"
site_sheet www/site1
run start_site Down Enter
expect_eq "start_site: stdout" "$(jobs_normal start_site)" "$(site_until_download www/site1)"
faults_expect_fatal "start_site: stderr" start_site "Erreur connection: sftp: the server closed the connection"
nothing_local start_site

db_sheet
run start_db Enter
expect_eq "start_db: stdout" "$(jobs_normal start_db)" "$(db_until_download)"
faults_expect_fatal "start_db: stderr" start_db "Erreur connection: sftp: the server closed the connection"
nothing_local start_db
expect_match "start_db: the dump stays on the server" "$(remote_dumps)" '^shop_[0-9]{8}_[0-9]{6}\.sql$'

# --- The real sftp-server, killed when the client asks for the listing (site job) or opens the
# dump (database job): the request gets no answer, the channel ends.
faults_sftp_server "exec $link --before 11 /usr/lib/openssh/sftp-server"
site_sheet www/site1
run listing Down Enter
expect_eq "listing: stdout" "$(jobs_normal listing)" "$(site_until_download www/site1)"
faults_expect_fatal "listing: stderr" listing \
  "Erreur lors du téléchargement: sftp: the server closed the connection"
nothing_local listing

faults_sftp_server "exec $link --before 3 /usr/lib/openssh/sftp-server"
db_sheet
# A server without compressors: the dump is opened and read over SFTP (python3 serves it).
jobs_server_path plain /usr/bin/python3
run open_dump Enter
jobs_server_path_reset
expect_eq "open_dump: stdout" "$(jobs_normal open_dump)" "$(db_until_download)"
faults_expect_fatal "open_dump: stderr" open_dump \
  "Erreur lors du téléchargement: sftp: the server closed the connection"
nothing_local open_dump
expect_match "open_dump: the dump stays on the server" "$(remote_dumps)" '^shop_[0-9]{8}_[0-9]{6}\.sql$'

# --- A directory, then a file, in the middle of a tree that the server may not read. The
# server's account must be one that permission bits deny: as root, sftp-server runs as nobody
# (setpriv; it starts in the login directory, so only the tree needs to be readable to all).
tree=$SANDBOX_SERVER_HOME/www/tree
for d in a b c d e f; do
  mkdir -p "$tree/$d/inner"
  printf '%s one\n' "$d" >"$tree/$d/one.txt"
  head -c 3000 /dev/urandom >"$tree/$d/inner/two.bin"
  printf '%s\n' "$d" >"$tree/$d.txt"
done
chmod -R a+rX "$tree"
server=/usr/lib/openssh/sftp-server
if [ "$(id -u)" -eq 0 ]; then
  server="setpriv --reuid=65534 --regid=65534 --clear-groups $server"
  command -v setpriv >/dev/null || server=
fi
if [ -z "$server" ]; then
  echo "skipped: unreadable remote entries (root, and no setpriv to run sftp-server as nobody)" >&2
else
  faults_sftp_server "exec $server"
  mapfile -t order < <(faults_tree order "$tree")
  # The middle one of the top-level directories, and the middle one of the top-level files.
  mapfile -t dirs < <(printf '%s\n' "${order[@]}" | sed -n 's/^d \([^/]*\)$/\1/p')
  mapfile -t files < <(printf '%s\n' "${order[@]}" | sed -n 's/^f \([^/]*\)$/\1/p')
  for what in dir file; do
    if [ $what = dir ]; then failing=${dirs[${#dirs[@]} / 2]}; else failing=${files[${#files[@]} / 2]}; fi
    name=denied_$what
    chmod a-rwx "$tree/$failing"
    site_sheet www/tree
    run $name Down Enter
    faults_expect_fatal "$name: stderr" $name \
      "Erreur lors du téléchargement: open www/tree/$failing: permission denied"
    faults_tree check "$tree" "$SANDBOX_RUN/copy" "$failing" absent || e2e_fail "$name: the copy"
    expect_eq "$name: completion lines" "$(faults_completed $name)" \
      "$(faults_completions "$tree" copy "$failing")"
    [ ! -e "$SANDBOX_RUN/copy2" ] || e2e_fail "$name: the second row ran"
    chmod u+rwX,go+rX "$tree/$failing"
  done
fi

# --- A read that fails on a file whose data, and that of the files after it, was asked for
# ahead: the files before it are complete, nothing of it or after it is left, and the failure is
# the one of its read. Our hostile server fails the tenth read (one read per small file).
ahead=$SANDBOX_SERVER_HOME/www/ahead
mkdir -p "$ahead"
for i in $(seq -w 1 20); do head -c $((500 + 37 * 10#$i)) /dev/urandom >"$ahead/f$i"; done
faults_sftp_server "exec '$BUILD_DIR/tests/platform/sftp/sftp_hostile_server' . status-read=4 status-at=10 msg=disk"
site_sheet www/ahead
run read_ahead Down Enter
faults_expect_fatal "read_ahead: stderr" read_ahead \
  'Erreur lors du téléchargement: read www/ahead/f10: sftp: "disk" (SSH_FX_FAILURE)'
expect_eq "read_ahead: local files" "$(cd "$SANDBOX_RUN/copy" && ls -A)" "$(printf 'f%02d\n' $(seq 1 9))"
for f in $(printf 'f%02d ' $(seq 1 9)); do
  cmp -s "$ahead/$f" "$SANDBOX_RUN/copy/$f" || e2e_fail "read_ahead: $f differs"
done
expect_eq "read_ahead: completion lines" "$(faults_completed read_ahead)" \
  "$(printf 'Téléchargement terminé: copy/f%02d\n' $(seq 1 9))"

# --- A server whose every directory lists a subdirectory first and then 40,000 files: the walk
# holds the listings on its way down and stops at its bound with a clear error.
faults_sftp_server "exec '$BUILD_DIR/tests/platform/sftp/sftp_hostile_server' . nested=40000"
site_sheet www/nest
run nested Down Enter
expect_match "nested: stderr" "$(cat "$(tmux_state nested)/stderr")" \
  'Erreur lors du téléchargement: sftp: the listing of "www/nest(/sub)+" does not fit in the 24 MiB that the walk may hold$'
expect_eq "nested: files written" "$(find "$SANDBOX_RUN/copy" -type f 2>/dev/null)" ""
faults_sftp_server

e2e_finish
