#!/usr/bin/env bash
# The host menu of the real binary in tmux (80x24): the record lines, the menu screen, moving
# with the arrows, searching, accepting, the three ways to cancel, and the terminal shown again
# as it was once the program ends.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/host_menu_test.XXXXXX")
trap 'tmux_cleanup; rm -rf "$work"' EXIT

# Three "User " lines above the first block: the Ids are 3, 4 and 5, so no menu position reaches
# a record and no pick ever starts a session. The labels start with the characters 3, 4 and 5,
# which take no column on screen.
cat >"$work/hosts" <<'HOSTS'
User a
User b
User c
Host web1
  HostName 192.0.2.10
  Port 22
  User deploy
Host web2
  HostName 192.0.2.11
  Port 2222
  User admin
Host db
  HostName db.example.org
  User root
HOSTS
printf 'PATH_SSH_CONF=hosts\n' >"$work/.env"
records='{3 web1 192.0.2.10 22 deploy}
{4 web2 192.0.2.11 2222 admin}
{5 db db.example.org  root}'
label=("$(printf '\x03 web1')" "$(printf '\x04 web2')" "$(printf '\x05 db')")

# menu_screen SEARCH ROW...: the whole 80x24 screen with the given rows under the prompt.
menu_screen() {
  local search=$1 rows=(" Sélectionner un vhost de connection?" " Choix:")
  shift
  rows+=("$@")
  while ((${#rows[@]} < 23)); do rows+=(""); done
  rows+=(" Search: ${search}_")
  printf '%s\n' "${rows[@]}"
}
restored=$(printf '%s\n%s\n' "$TMUX_BANNER" "$TMUX_AFTER")

n=0
start() {
  name=menu$((n++))
  tmux_start "$name" "${dir:-$work}" -- "$SITEPULL"
  tmux_wait_for "$name" "Search: _" || e2e_fail "$1: the menu does not show"
}
# expect_screen WHAT SEARCH ROW...: waits for the screen, then compares it whole.
expect_screen() {
  local what=$1 want
  shift
  want=$(menu_screen "$@")
  tmux_wait_screen "$name" "$want"
  expect_eq "$what: screen" "$(tmux_capture "$name")" "$want"
}
# expect_end WHAT LAST_LINE: the program ends with status 0, its output is the record lines and
# LAST_LINE, and the terminal shows what it showed before.
expect_end() {
  local status
  status=$(tmux_wait_exit "$name")
  expect_eq "$1: status" "$status" "0"
  expect_eq "$1: stdout" "$(tmux_stdout "$name")" "$records"$'\n'"$2"
  expect_eq "$1: stderr" "$(tmux_stderr "$name")" ""
  tmux_wait_screen "$name" "$restored"
  expect_eq "$1: terminal restored" "$(tmux_capture "$name")" "$restored"
  tmux_kill "$name"
}

# The screen as it opens, then accepting the first entry.
start "opening"
expect_screen "opening" "" " >  web1" "    web2" "    db"
tmux_send "$name" Enter
expect_end "opening" "You have selected: '${label[0]}', which is the index 0"

# Moving: down twice, a third time stops at the end, up once; Right accepts.
start "arrows"
tmux_send "$name" Down
tmux_wait_for "$name" " >  web2" >/dev/null
tmux_send "$name" Down
tmux_wait_for "$name" " >  db" >/dev/null
tmux_send "$name" Down Up
tmux_wait_for "$name" " >  web2" >/dev/null
expect_screen "arrows" "" "    web1" " >  web2" "    db"
tmux_send "$name" Right
expect_end "arrows" "You have selected: '${label[1]}', which is the index 1"

# Searching ignores letter case; the position is the one in the full list.
start "search"
tmux_type "$name" "WEB2"
expect_screen "search WEB2" "WEB2" " >  web2"
tmux_send "$name" BSpace
expect_screen "search WEB" "WEB" " >  web1" "    web2"
tmux_send "$name" BSpace BSpace BSpace
tmux_type "$name" "db"
expect_screen "search db" "db" " >  db"
tmux_send "$name" Enter
expect_end "search" "You have selected: '${label[2]}', which is the index 2"

# A search that leaves nothing: Enter chooses nothing.
start "no match"
tmux_type "$name" "zzz"
expect_screen "no match" "zzz" "  ! There are no choices matching your search query"
tmux_send "$name" Enter
expect_end "no match" "You didn't select anything! no choice selected"

# A smaller window: the screen is drawn again to its size, long rows cut at the right edge.
start "resize"
tmux_resize "$name" 30 6
small=" Sélectionner un vhost de conn
 Choix:
 >  web1
    web2
    db
 Search: _"
tmux_wait_screen "$name" "$small"
expect_eq "resize: screen" "$(tmux_capture "$name")" "$small"
tmux_send "$name" Escape
expect_end "resize" "You didn't select anything! no choice selected"

# A usual host file: the Ids are 0, 1 and 2, and the first label starts with a NUL byte, which
# takes no column either. Only looked at, then cancelled: accepting would start a session.
mkdir -p "$work/usual"
sed '1,3d' "$work/hosts" >"$work/usual/hosts"
cp "$work/.env" "$work/usual/.env"
dir="$work/usual" start "usual host file"
expect_screen "usual host file" "" " >  web1" "    web2" "    db"
tmux_send "$name" Escape
status=$(tmux_wait_exit "$name")
expect_eq "usual host file: status" "$status" "0"
expect_eq "usual host file: stdout" "$(tmux_stdout "$name")" "{0 web1 192.0.2.10 22 deploy}
{1 web2 192.0.2.11 2222 admin}
{2 db db.example.org  root}
You didn't select anything! no choice selected"
tmux_kill "$name"

# Cancelling: the line with the pick list's error and no final selection line.
for key in Escape C-c Left; do
  start "cancel with $key"
  tmux_send "$name" Down
  tmux_wait_for "$name" " >  web2" >/dev/null
  tmux_send "$name" "$key"
  expect_end "cancel with $key" "You didn't select anything! no choice selected"
done

e2e_finish
