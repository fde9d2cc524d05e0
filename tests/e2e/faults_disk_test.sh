#!/usr/bin/env bash
# Local file system failures under the jobs of the real binary, in tmux against the sandbox's
# sshd and MariaDB: a disk that fills up in the middle of a file (a 1 MiB tmpfs; site job and
# database job), a read-only directory (a read-only bind mount), an immutable directory
# (chattr +i), a path under a plain file and a directory standing where a file goes. Each ends
# with the download failure line naming the operation, the local path and the system's text,
# status 1; what was copied before stays, nothing of the file being written is left (neither
# under its name nor as its temporary file), nothing after it is written. The mounts and the immutable flag need root; without it those cases are skipped.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/faults_disk_test.XXXXXX")
mounts=()
immutable=()
cleanup() {
  local path
  for path in "${immutable[@]}"; do chattr -i "$path" 2>/dev/null; done
  for path in "${mounts[@]}"; do umount "$path" 2>/dev/null || umount -l "$path" 2>/dev/null; done
  tmux_cleanup
  faults_sandbox_stop
  rm -rf "$work"
}
trap cleanup EXIT
faults_sandbox_start db || e2e_no_sandbox
root=0
[ "$(id -u)" -eq 0 ] && root=1
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')

# The remote tree: small files, a directory and a 3 MiB file in the middle of the listing.
remote=$SANDBOX_SERVER_HOME/www/disk
mkdir -p "$remote/sub"
for i in 0 1 2 3 4 5; do head -c 4000 /dev/urandom >"$remote/s$i.bin"; done
printf 'sub\n' >"$remote/sub/inner.txt"
mapfile -t order < <(faults_tree order "$remote")
mapfile -t top_files < <(printf '%s\n' "${order[@]}" | sed -n 's/^f \([^/]*\)$/\1/p')
big=${top_files[${#top_files[@]} / 2]}
head -c $((3 << 20)) /dev/urandom >"$remote/$big"

site_sheet() { faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/disk", "'"$1"'"], ["www/site2", "copy2"]]}'; }
db_sheet() {
  faults_sheet '{"jobs": [
    ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
    ["backup", '"$password_json"', "shop", "'"$1"'"],
    [null, null, "blog", null]
  ]}'
}
run() {
  rm -rf "$SANDBOX_SERVER_HOME/backup"/*
  status=
  faults_start "$1" "${@:2}" && status=$(tmux_wait_exit "$1")
  expect_eq "$1: status" "$status" "1"
}
# The site job's second row never runs; the database job's second dump is never made.
second_row_absent() {
  [ ! -e "$SANDBOX_RUN/copy2" ] || e2e_fail "$1: the second row ran"
}
remote_dumps() { (cd "$SANDBOX_SERVER_HOME" && ls backup); }

# site_case NAME LOCAL FAILING partial|absent MESSAGE: a site job into LOCAL that fails at FAILING.
site_case() {
  local name=$1 local=$2 failing=$3 mode=$4 message=$5
  site_sheet "$local"
  run "$name" Down Enter
  faults_expect_fatal "$name: stderr" "$name" "Erreur lors du téléchargement: $message"
  if [ -n "$failing" ]; then
    faults_tree check "$remote" "$SANDBOX_RUN/$local" "$failing" "$mode" || e2e_fail "$name: the copy"
    expect_eq "$name: completion lines" "$(faults_completed "$name")" \
      "$(faults_completions "$remote" "$local" "$failing")"
  fi
  second_row_absent "$name"
}

if ((root)); then
  # --- The disk fills up in the middle of the large file.
  mkdir -p "$SANDBOX_RUN/full"
  mount -t tmpfs -o size=1m,mode=755 tmpfs "$SANDBOX_RUN/full" && mounts+=("$SANDBOX_RUN/full")
  site_case full_site full/site "$big" absent "write full/site/$big: no space left on device"

  # --- The disk is full when the dump arrives: it cannot be decoded as it streams, the download
  # that follows creates its temporary file, its first write fails, and nothing is left.
  mkdir -p "$SANDBOX_RUN/full2"
  mount -t tmpfs -o size=1m,mode=755 tmpfs "$SANDBOX_RUN/full2" && mounts+=("$SANDBOX_RUN/full2")
  head -c $((2 << 20)) /dev/zero >"$SANDBOX_RUN/full2/filler" 2>/dev/null
  db_sheet full2/dumps/
  run full_db Enter
  faults_expect_fatal "full_db: stderr" full_db \
    "Erreur lors du téléchargement: write full2/dumps/shop_STAMP.sql: no space left on device"
  # The directory made for the dump goes too, when nothing was written into it.
  [ ! -e "$SANDBOX_RUN/full2/dumps" ] || e2e_fail "full_db: left locally: $(ls -A "$SANDBOX_RUN/full2/dumps")"
  expect_match "full_db: the server keeps its dump" "$(remote_dumps)" '^shop_[0-9]{8}_[0-9]{6}\.sql$'
  expect_eq "full_db: the last lines" "$(jobs_normal full_db | tail -n 2)" \
    "$(printf 'backup ok\n<progress>')"

  # --- A read-only directory (a read-only bind mount): the local directory cannot be made.
  mkdir -p "$SANDBOX_RUN/ro"
  mount --bind "$SANDBOX_RUN/ro" "$SANDBOX_RUN/ro" && mounts+=("$SANDBOX_RUN/ro") &&
    mount -o remount,ro,bind "$SANDBOX_RUN/ro"
  site_case readonly ro/site "" "" "mkdir ro/site: read-only file system"
  [ -z "$(ls -A "$SANDBOX_RUN/ro")" ] || e2e_fail "readonly: something was written"

  # --- An immutable directory (chattr +i): the directory exists, the first file cannot be made.
  mkdir -p "$SANDBOX_RUN/locked"
  if chattr +i "$SANDBOX_RUN/locked" 2>/dev/null; then
    immutable+=("$SANDBOX_RUN/locked")
    first=${order[0]}
    op=open
    [ "${first%% *}" = d ] && op=mkdir
    site_case immutable locked "" "" "$op locked/${first#? }: operation not permitted"
    [ -z "$(ls -A "$SANDBOX_RUN/locked")" ] || e2e_fail "immutable: something was written"
  else
    echo "skipped: the immutable directory (chattr +i is not supported where the test runs)" >&2
  fi
else
  echo "skipped: the full disk, the read-only and the immutable directory (they need root)" >&2
fi

# --- A path under a plain file: the directory cannot be made (site job and database job); the
# error names the part of the path that is no directory.
printf 'a plain file\n' >"$SANDBOX_RUN/plain"
site_case plain_site plain/site "" "" "mkdir plain: not a directory"
db_sheet plain/
run plain_db Enter
faults_expect_fatal "plain_db: stderr" plain_db "Erreur lors du téléchargement: mkdir plain: not a directory"
expect_eq "plain_db: the file is untouched" "$(cat "$SANDBOX_RUN/plain")" "a plain file"
expect_match "plain_db: the server keeps its dump" "$(remote_dumps)" '^shop_[0-9]{8}_[0-9]{6}\.sql$'

# --- A directory where the large file goes: the files before it are copied, it cannot be opened.
rm -rf "$SANDBOX_RUN/copy"
mkdir -p "$SANDBOX_RUN/copy/$big"
site_sheet copy
run directory Down Enter
faults_expect_fatal "directory: stderr" directory \
  "Erreur lors du téléchargement: open copy/$big: is a directory"
rmdir "$SANDBOX_RUN/copy/$big"
faults_tree check "$remote" "$SANDBOX_RUN/copy" "$big" absent || e2e_fail "directory: the copy"
expect_eq "directory: completion lines" "$(faults_completed directory)" \
  "$(faults_completions "$remote" copy "$big")"
second_row_absent directory

e2e_finish
