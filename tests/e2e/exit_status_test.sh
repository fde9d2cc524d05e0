#!/usr/bin/env bash
# The exit status of the real binary against the sandbox's sshd and MariaDB, so that a script (or
# cron) can tell a backup from a run that did nothing: 1 when an error kept the run from what was
# asked (a job sheet that does not open, no terminal for the menu), 0 for a cancel, for a sheet
# of headers only and for the first run that only makes the remote folder. The lines printed are
# those of the same runs before, checked whole.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/exit_status_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox

# --- The job sheet: each job with a workbook that is damaged, missing, a directory, or fine but
# without job rows. The job does nothing in all of them; only the last is no error.
printf 'PK\003\004 a zip header and nothing after it' >"$SANDBOX_RUN/damaged.xlsx"
head -c 3000 /dev/urandom >"$SANDBOX_RUN/noise.xlsx"
mkdir -p "$SANDBOX_RUN/folder.xlsx"
jobs_sheet '{"jobs": [["mysql_login", "mysql_pasw", "name_base", "path_save_sql", "path_site_serveur", "path_save_site"]]}'
sheet_cases=(
  # name          workbook        action keys  status  what the job prints
  "damaged-db     damaged.xlsx    Enter        1       zip: the archive is truncated or damaged"
  "damaged-site   damaged.xlsx    Down,Enter   1       zip: the archive is truncated or damaged"
  "noise-db       noise.xlsx      Enter        1       zip: not a valid zip file"
  "missing-db     missing.xlsx    Enter        1       open missing.xlsx: no such file or directory"
  "missing-site   missing.xlsx    Down,Enter   1       open missing.xlsx: no such file or directory"
  "folder-db      folder.xlsx     Enter        1       read folder.xlsx: is a directory"
  "headers-db     jobs.xlsx       Enter        0       Données associées :"
  "headers-site   jobs.xlsx       Down,Enter   0       Données associées :"
)
for c in "${sheet_cases[@]}"; do
  read -r name workbook keys want_status want_line <<<"$c"
  IFS=, read -r -a key_list <<<"$keys"
  status=
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" PATH_FOLDER_EXEL="$workbook" -- "$SITEPULL"
  if e2e_accept_host "$name" && e2e_action_menu "$name" "${key_list[@]}"; then
    status=$(tmux_wait_exit "$name")
  fi
  expect_eq "$name: status" "$status" "$want_status"
  expect_eq "$name: stdout" "$(jobs_normal "$name")" "$(
    jobs_head
    printf '%s\n' "$want_line"
    jobs_tail
  )"
  expect_eq "$name: stderr" "$(tmux_stderr "$name")" ""
  tmux_kill "$name"
done

# --- No terminal, as under cron: a session of its own (setsid), standard input and output not a
# terminal. The host menu cannot be shown; the program says so and ends with status 1.
no_tty_cases=(
  "no controlling terminal|TERM=xterm|failed to initialize screen: open /dev/tty: no such device or address"
  "no terminal type either||failed to create new screen: TERM is not set"
)
for c in "${no_tty_cases[@]}"; do
  IFS='|' read -r name term want <<<"$c"
  vars=(PATH="$PATH" HOME="$SANDBOX_HOME" LANG=C.UTF-8)
  [[ -n $term ]] && vars+=("$term")
  (cd "$SANDBOX_RUN" && setsid -w env -i "${vars[@]}" "$SITEPULL" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  expect_eq "$name: status" "$status" "1"
  expect_eq "$name: stdout" "$(tr '\0' '@' <"$work/out")" "$(
    jobs_record | tr '\0' '@'
    printf "\nYou didn't select anything! %s" "$want"
  )"
  expect_eq "$name: stderr" "$(cat "$work/err")" ""
done

# --- A cancel in either menu stays a normal end, as does the first run that makes the folder.
name=cancel-host
tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" -- "$SITEPULL"
e2e_host_menu "$name" && tmux_send "$name" Escape
expect_eq "$name: status" "$(tmux_wait_exit "$name")" "0"
expect_eq "$name: stdout" "$(jobs_normal "$name")" "$(
  jobs_record
  printf "\nYou didn't select anything! no choice selected\n"
)"

jobs_run cancel-action Escape
expect_eq "cancel-action: status" "$status" "0"
expect_eq "cancel-action: stdout" "$(jobs_normal cancel-action)" "$(
  jobs_head
  printf "You didn't select anything!\n"
)"

rm -rf "$SANDBOX_SERVER_HOME/backup"
name=first-run
tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" -- "$SITEPULL"
e2e_accept_host "$name"
expect_eq "$name: status" "$(tmux_wait_exit "$name")" "0"
expect_eq "$name: stdout" "$(jobs_normal "$name")" "$(
  jobs_record
  printf '\ndebut de connection\n%s\n%s\nConnection ok \n' "$SANDBOX_KEY" "$SANDBOX_KEY"
  jobs_tail
)"
[[ -d $SANDBOX_SERVER_HOME/backup ]] || e2e_fail "first-run: the folder backup was not made"

e2e_finish
