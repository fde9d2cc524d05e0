#!/usr/bin/env bash
# The remote session flow of the real binary in tmux (80x24) against the sandbox's sshd: the
# first run creates the folder "backup" and shows no action menu; later runs show the menu, and
# "Check serveur apache", Escape and Ctrl-C each end as they should; a file standing where the
# folder would go leads to the menu as well.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/sandbox.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/session_flow_test.XXXXXX")
trap 'tmux_cleanup; e2e_sandbox_stop; rm -rf "$work"' EXIT
e2e_sandbox_start || e2e_no_sandbox
backup=$SANDBOX_SERVER_HOME/backup

# start NAME: runs sitepull from the sandbox's run directory and accepts its one host.
start() {
  name=$1
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" -- "$SITEPULL"
  tmux_wait_for "$name" "Search: _" || e2e_fail "$name: no host menu"
  tmux_send "$name" Enter
}

# expect_stdout FORMAT [ARG...]: the whole standard output equals what printf makes of them.
expect_stdout() {
  # shellcheck disable=SC2059
  printf "$@" >"$work/$name.want"
  expect_eq "$name: stdout" "$(cat -v "$(tmux_stdout_file "$name")")" "$(cat -v "$work/$name.want")"
}

head_lines=$(printf '{0 sandbox 127.0.0.1 %s %s}\ndebut de connection\n%s\n%s\nConnection ok ' \
  "$SANDBOX_PORT" "$SANDBOX_USER" "$SANDBOX_KEY" "$SANDBOX_KEY")
selected="You have selected: '\\0 sandbox', which is the index 0"

# The action menu as the pick list draws it.
menu_screen() {
  local rows=(" What do you want to do?" " Pick:" " > Backup sql and download" "   Backup site"
    "   Check serveur apache")
  while ((${#rows[@]} < 23)); do rows+=(""); done
  rows+=(" Search: _")
  printf '%s\n' "${rows[@]}"
}

# --- First run: the folder does not exist. It is created, no menu, an empty output line.
rm -rf "$backup"
start first
status=$(tmux_wait_exit first)
expect_eq "first: status" "$status" "0"
expect_stdout '%s\n\n%b\n' "$head_lines" "$selected"
expect_eq "first: stderr" "$(tmux_stderr first)" ""
[[ -d $backup ]] || e2e_fail "first: the folder backup was not created"

# --- Later runs: the folder exists (or a file is in the way); the menu shows.
cases=(
  # name      in the way  keys            stdout after the head lines
  "apache     dir         Down,Down,Enter Dossier existe dejà\n\n$selected\n"
  "escape     dir         Escape          Dossier existe dejà\nYou didn't select anything!\n"
  "ctrl-c     dir         C-c             Dossier existe dejà\nYou didn't select anything!\n"
  "file       file        Down,Down,Enter Dossier existe dejà\n\n$selected\n"
)
for c in "${cases[@]}"; do
  read -r case existing keys want <<<"$c"
  rm -rf "$backup"
  if [[ $existing == dir ]]; then mkdir "$backup"; else : >"$backup"; fi
  start "$case"
  want_screen=$(menu_screen)
  tmux_wait_screen "$case" "$want_screen"
  expect_eq "$case: action menu" "$(tmux_capture "$case")" "$want_screen"
  IFS=, read -r -a key_list <<<"$keys"
  tmux_send "$case" "${key_list[@]}"
  status=$(tmux_wait_exit "$case")
  expect_eq "$case: status" "$status" "0"
  expect_stdout '%s\n%b' "$head_lines" "$want"
  expect_eq "$case: stderr" "$(tmux_stderr "$case")" ""
done

e2e_finish
