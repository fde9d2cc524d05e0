#!/usr/bin/env bash
# A site backup run again over its own earlier copy, with the real binary in tmux against the
# sandbox's sshd, under umask 022: the copy keeps the server's permission bits (a 0600 file stays
# 0600, a 0755 script 0755, a 0700 directory 0700) and modification times; a second run with
# nothing changed prints exactly what the first one printed and leaves every local inode in
# place; a file changed on the server in content but not in size is copied again because its
# time differs, and so is a local file the user edited; a file only local stays.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/sandbox.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/site_rerun_test.XXXXXX")
trap 'tmux_cleanup; e2e_sandbox_stop; rm -rf "$work"' EXIT
e2e_sandbox_start || e2e_no_sandbox
mkdir -p "$SANDBOX_SERVER_HOME/backup"  # the folder exists: the action menu is offered

remote=$SANDBOX_SERVER_HOME/www/rerun
mkdir -p "$remote/private" "$remote/assets/css" "$remote/empty"
printf '<?php define("DB_PASSWORD", "secret");\n' >"$remote/wp-config.php"
printf '#!/bin/sh\necho deploy\n' >"$remote/deploy.sh"
printf '<html>home</html>\n' >"$remote/index.html"
printf 'key\n' >"$remote/private/token"
head -c 70000 /dev/urandom >"$remote/assets/logo.png"
printf 'body{}\n' >"$remote/assets/css/site.css"
: >"$remote/assets/empty.txt"
chmod 0600 "$remote/wp-config.php" "$remote/private/token"
chmod 0755 "$remote/deploy.sh"
chmod 0644 "$remote/index.html" "$remote/assets/logo.png" "$remote/assets/css/site.css"
chmod 0700 "$remote/private"
chmod 0750 "$remote/assets"
stamp=1600000000
while IFS= read -r -d '' file; do
  touch -m -d "@$stamp" "$file"
  stamp=$((stamp + 3600))
done < <(find "$remote" -type f -print0)
e2e_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/rerun", "copy"]]}'
copy=$SANDBOX_RUN/copy

run() {
  status=
  tmux_start "$1" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" -- /bin/sh -c 'umask 022; exec "$0"' \
    "$SITEPULL"
  e2e_accept_host "$1" && e2e_action_menu "$1" Down Enter && status=$(tmux_wait_exit "$1")
}
# Each entry under DIR: "PATH MODE MTIME" (the time for files only), sorted.
attributes() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf '%P %m %T@\n' \) -o \
    \( -type d -printf '%P %m\n' \) | sed 's/\.[0-9]*$//' | sort)
}
# Each entry under DIR with its inode number, sorted.
inodes() { (cd "$1" && find . -mindepth 1 -printf '%P %i\n' | sort); }

# --- The first copy: the server's modes and times.
run first
expect_eq "first: status" "$status" "0"
expect_eq "first: stderr" "$(tmux_stderr first)" ""
diff -r "$remote" "$copy" >&2 || e2e_fail "first: the copy differs"
expect_eq "first: modes and times" "$(attributes "$copy")" "$(attributes "$remote")"
expect_eq "first: some modes" \
  "$(cd "$copy" &&
    stat -c '%n %a' wp-config.php deploy.sh index.html private private/token assets)" \
  "$(printf '%s\n' 'wp-config.php 600' 'deploy.sh 755' 'index.html 644' 'private 700' \
    'private/token 600' 'assets 750')"
first_inodes=$(inodes "$copy")

# --- Nothing changed: the same lines, byte for byte, and nothing written.
run again
expect_eq "again: status" "$status" "0"
cmp -s "$(tmux_stdout_file first)" "$(tmux_stdout_file again)" ||
  e2e_fail "again: standard output differs from the first run's"
expect_eq "again: inodes" "$(inodes "$copy")" "$first_inodes"
expect_eq "again: modes and times" "$(attributes "$copy")" "$(attributes "$remote")"

# --- The server's index.html changes in content, not in size, and gets a new time; the user
# edits the local deploy.sh (same size) and adds a file of their own.
printf '<html>HOME</html>\n' >"$remote/index.html"
touch -m -d "@1700000000" "$remote/index.html"
printf '#!/bin/sh\necho DEPLOY\n' >"$copy/deploy.sh"
printf 'mine\n' >"$copy/notes.txt"
run changed
expect_eq "changed: status" "$status" "0"
cmp -s "$(tmux_stdout_file first)" "$(tmux_stdout_file changed)" ||
  e2e_fail "changed: standard output differs from the first run's"
rm "$copy/notes.txt" 2>/dev/null || e2e_fail "changed: the local file is gone"
diff -r "$remote" "$copy" >&2 || e2e_fail "changed: the copy differs"
expect_eq "changed: modes and times" "$(attributes "$copy")" "$(attributes "$remote")"
expect_eq "changed: the inodes that changed" \
  "$(diff <(echo "$first_inodes") <(inodes "$copy") | sed -n 's/^> \([^ ]*\) .*/\1/p')" \
  "$(printf '%s\n' deploy.sh index.html)"

e2e_finish
