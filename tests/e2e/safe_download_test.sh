#!/usr/bin/env bash
# No earlier copy lost and no failure reported as success, with the real binary in tmux against
# the sandbox's sshd (and MariaDB): a re-download of a site whose link is cut in the middle of a
# file (tests/e2e/lib/sftp_link.py), and one ended by Ctrl-C, SIGTERM or SIGHUP in the middle of
# a 4 GiB file, leave the earlier copy of that file and of everything after it untouched and no
# temporary file anywhere; a share that fails at close or at the flush (tests/e2e/lib/close_fails.c,
# preloaded) makes both jobs end with the write failure line and status 1, leaving nothing
# partial; and remote names holding terminal controls show escaped in the completion lines.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/safe_download_test.XXXXXX")
trap 'tmux_cleanup; faults_sandbox_stop; rm -rf "$work"' EXIT
faults_sandbox_start db || e2e_no_sandbox
cc -shared -fPIC -o "$work/close_fails.so" "$faults_root/tests/e2e/lib/close_fails.c" -ldl || {
  echo "the close shim does not build" >&2
  exit 1
}

# The remote tree: small files, a directory, and a 1 MiB file in the middle of the listing.
remote=$SANDBOX_SERVER_HOME/www/safe
mkdir -p "$remote/sub"
for i in 0 1 2 3 4 5 6; do head -c $((2000 + i * 1000)) /dev/urandom >"$remote/f$i.bin"; done
printf 'inner\n' >"$remote/sub/inner.txt"
mapfile -t order < <(faults_tree order "$remote")
mapfile -t top_files < <(printf '%s\n' "${order[@]}" | sed -n 's/^f \([^/]*\)$/\1/p')
big=${top_files[${#top_files[@]} / 2]}
head -c $((1 << 20)) /dev/urandom >"$remote/$big"
faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/safe", "copy"]]}'
copy=$SANDBOX_RUN/copy
earlier=$work/earlier

run() {
  status=
  faults_start "$1" "${@:2}" && status=$(tmux_wait_exit "$1")
}

# A first, complete copy, kept aside as "the earlier copy"; then every remote file changes.
run first Down Enter
expect_eq "first: status" "$status" "0"
diff -r "$remote" "$copy" >/dev/null || e2e_fail "first: the copy"
cp -a "$copy" "$earlier"
for entry in "${order[@]}"; do
  [ "${entry%% *}" = f ] && printf 'changed\n' >>"$remote/${entry#f }"
done

# same_as_earlier WHAT: the local copy is still exactly the earlier one, nothing added.
same_as_earlier() {
  diff -r "$earlier" "$copy" >/dev/null || e2e_fail "$1: the earlier copy changed"
  expect_eq "$1: temporary files left" "$(faults_no_part "$SANDBOX_RUN")" ""
}

# --- The link cut in the middle of the large file: the files before it are the new ones, the
# large file and everything after it stay as they were.
before=0
for entry in "${order[@]}"; do
  [ "${entry#? }" = "$big" ] && break
  [ "${entry%% *}" = f ] && before=$((before + $(stat -c %s "$remote/${entry#f }")))
done
faults_sftp_server "exec python3 '$faults_root/tests/e2e/lib/sftp_link.py' --bytes $((before + 500000)) /usr/lib/openssh/sftp-server"
run cut Down Enter
faults_sftp_server
expect_eq "cut: status" "$status" "1"
faults_expect_fatal "cut: stderr" cut \
  "Erreur lors du téléchargement: sftp: the connection closed in the middle of a packet"
reached=before
for entry in "${order[@]}"; do
  path=${entry#? }
  [ "$path" = "$big" ] && reached=after
  [ "${entry%% *}" = f ] || continue
  if [ "$reached" = before ]; then
    cmp -s "$remote/$path" "$copy/$path" || e2e_fail "cut: $path is not the new copy"
  else
    cmp -s "$earlier/$path" "$copy/$path" || e2e_fail "cut: $path is not the earlier copy"
  fi
done
expect_eq "cut: temporary files left" "$(faults_no_part "$SANDBOX_RUN")" ""
expect_eq "cut: completion lines" "$(faults_completed cut)" \
  "$(faults_completions "$remote" copy "$big")"

# --- Interrupted in the middle of a 4 GiB file: by Ctrl-C in the terminal, SIGTERM or SIGHUP.
# The status is the signal's, the earlier copy is whole, no temporary file stays.
rm -rf "$copy" && cp -a "$earlier" "$copy"
truncate -s 4G "$remote/$big"
for interrupt in "C-c 130" "TERM 143" "HUP 129"; do
  how=${interrupt% *}
  name=interrupt_$how
  name=${name//-/}
  run_status=
  faults_keep_status=0
  [ "$how" = C-c ] && faults_keep_status=1
  faults_start "$name" Down Enter || continue
  faults_wait_part "$copy/$big" $((1 << 20)) || e2e_fail "$name: the large file is not being copied"
  if [ "$how" = C-c ]; then
    tmux_send "$name" C-c
  else
    kill -"$how" "$(cat "$(faults_pid "$name")")"
  fi
  run_status=$(tmux_wait_exit "$name")
  expect_eq "$name: status" "$run_status" "${interrupt#* }"
  expect_eq "$name: stderr" "$(tmux_stderr "$name")" ""
  # The files before the large one were replaced by their new versions; put the earlier back.
  for entry in "${order[@]}"; do
    path=${entry#? }
    [ "$path" = "$big" ] && break
    [ "${entry%% *}" = f ] && cp "$earlier/$path" "$copy/$path"
  done
  same_as_earlier "$name"
done
faults_keep_status=0
truncate -s $((1 << 20)) "$remote/$big"

# --- A share that fails at the end of each file. close: the first file of the site job fails,
# whether or not an earlier copy stands; fdatasync (only called when an earlier copy is
# replaced): the same, while new files, not synced, all arrive. Each failure changes nothing
# under the copy and leaves nothing partial.
first_file=
for entry in "${order[@]}"; do
  [ "${entry%% *}" = f ] && first_file=${entry#f } && break
done
for shim in "close earlier" "close new" "fdatasync earlier" "fdatasync new"; do
  calls=${shim% *}
  name=${calls}_${shim#* }
  rm -rf "$copy"
  [ "${shim#* }" = earlier ] && cp -a "$earlier" "$copy"
  mkdir -p "$copy"
  faults_env=(LD_PRELOAD="$work/close_fails.so" FAULTS_CLOSE_DIR="$(realpath "$copy")"
    FAULTS_CLOSE_CALLS="$calls" ASAN_OPTIONS=verify_asan_link_order=0)
  run "$name" Down Enter
  faults_env=()
  if [ "$name" = fdatasync_new ]; then
    expect_eq "$name: status" "$status" "0"
    diff -r "$remote" "$copy" >/dev/null || e2e_fail "$name: the copy"
    continue
  fi
  expect_eq "$name: status" "$status" "1"
  faults_expect_fatal "$name: stderr" "$name" \
    "Erreur lors du téléchargement: write copy/$first_file: disk quota exceeded"
  expect_eq "$name: completion lines" "$(faults_completed "$name")" ""
  if [ "${shim#* }" = earlier ]; then
    same_as_earlier "$name"
  else
    expect_eq "$name: the copy" "$(ls -A "$copy")" ""
  fi
done

# The database job: its dump cannot be closed; no dump file is left, the server keeps its dump.
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
faults_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "dumps/"]
]}'
rm -rf "$SANDBOX_SERVER_HOME/backup"/*
mkdir -p "$SANDBOX_RUN/dumps"
faults_env=(LD_PRELOAD="$work/close_fails.so" FAULTS_CLOSE_DIR="$(realpath "$SANDBOX_RUN/dumps")"
  FAULTS_CLOSE_CALLS=close ASAN_OPTIONS=verify_asan_link_order=0)
run close_db Enter
faults_env=()
expect_eq "close_db: status" "$status" "1"
faults_expect_fatal "close_db: stderr" close_db \
  "Erreur lors du téléchargement: write dumps/shop_STAMP.sql: disk quota exceeded"
expect_eq "close_db: the local dumps" "$(ls -A "$SANDBOX_RUN/dumps")" ""
expect_match "close_db: the server keeps its dump" "$(cd "$SANDBOX_SERVER_HOME" && ls backup)" \
  '^shop_[0-9]{8}_[0-9]{6}\.sql$'
expect_eq "close_db: no completion line" "$(faults_completed close_db)" ""

# --- Remote names with terminal controls: a screen clear, a window title set by OSC ... BEL, a
# carriage return and a C1 CSI. The pane shows them escaped (TMUX_TEE copies standard output to
# it), the completion lines hold none of the raw bytes, and the files on disk keep their real
# names.
names=($'clear\e[2J' $'title\e]0;owned\a' $'over\rwrite' $'csi\u009b2J')
controls=$SANDBOX_SERVER_HOME/www/controls
mkdir -p "$controls"
for n in "${names[@]}"; do printf '%s\n' "$n" >"$controls/$n"; done
faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/controls", "shown"]]}'
TMUX_TEE=1 TMUX_WIDTH=120 TMUX_HEIGHT=60
run controls Down Enter
TMUX_TEE=0
expect_eq "controls: status" "$status" "0"
expect_eq "controls: completion lines" "$(faults_completed controls | sort)" \
  "$(printf 'Téléchargement terminé: shown/%s\n' 'clear\x1b[2J' 'csi\xc2\x9b2J' 'over\x0dwrite' \
    'title\x1b]0;owned\x07' | sort)"
python3 -c '
import sys
for line in open(sys.argv[1], "rb").read().replace(b"\r", b"\n").split(b"\n"):
    if not line.startswith("Téléchargement terminé".encode()):
        continue  # the selection line holds the host label, NUL first, as always
    if any(b < 32 or b == 127 for b in line) or b"\xc2\x9b" in line:
        sys.exit("raw control bytes in the line %r" % line)' "$(tmux_stdout_file controls)" ||
  e2e_fail "controls: a raw control byte reached standard output"
screen=$(tmux_capture controls)
for shown in 'shown/clear\x1b[2J' 'shown/title\x1b]0;owned\x07' 'shown/over\x0dwrite' \
  'shown/csi\xc2\x9b2J'; do
  [[ $screen == *"Téléchargement terminé: $shown"* ]] || e2e_fail "controls: the pane does not show $shown"
done
for n in "${names[@]}"; do
  expect_eq "controls: the local file $(printf '%q' "$n")" "$(cat "$SANDBOX_RUN/shown/$n" 2>&1)" "$n"
done

e2e_finish
