# The sandbox and the menus of the end-to-end tests, sourced after tests/e2e/lib/tmux.sh: the
# loopback sshd (and MariaDB) of scripts/sandbox in $work/sandbox, the job sheet, and the steps
# that take a run of the real binary through the host menu to the action menu.
#
#   e2e_sandbox_start [db]          sshd (and MariaDB with "db") in $work/sandbox, env.sh sourced;
#                                   SANDBOX_SSHD_OPTIONS, when set, goes to scripts/sandbox
#   e2e_sandbox_stop                stops what e2e_sandbox_start started (once; for EXIT traps)
#   e2e_no_sandbox                  ends a test whose sandbox did not start: `... || e2e_no_sandbox`
#   e2e_sheet 'JSON'                the job sheet $SANDBOX_RUN/jobs.xlsx (write_sheet.py's input)
#   e2e_host_menu NAME              waits for the host menu
#   e2e_accept_host NAME            waits for the host menu and accepts its first host
#   e2e_action_menu NAME [KEY...]   waits for the action menu and sends KEY... to it
#
# A step that does not see its menu counts a failure (e2e_fail) and returns 1.

_e2e_sandbox_started=0
_e2e_sandbox_db=0

e2e_sandbox_start() {
  _e2e_sandbox_started=1
  "$SOURCE_DIR/scripts/sandbox" start "$work/sandbox" >/dev/null || return 1
  # scripts/sandbox may start the database itself.
  if [ "${1:-}" = db ] && ! grep -q '^SANDBOX_DB_SOCKET=' "$work/sandbox/env.sh"; then
    _e2e_sandbox_db=1
    "$SOURCE_DIR/scripts/sandbox-db" start "$work/sandbox" || return 1
  fi
  # shellcheck disable=SC1091
  source "$work/sandbox/env.sh"
}

e2e_sandbox_stop() {
  [ "$_e2e_sandbox_started" = 1 ] || return 0
  _e2e_sandbox_started=0
  "$SOURCE_DIR/scripts/sandbox" stop "$work/sandbox" >/dev/null 2>&1
  [ "$_e2e_sandbox_db" = 1 ] && "$SOURCE_DIR/scripts/sandbox-db" stop "$work/sandbox" >/dev/null 2>&1
  return 0
}

e2e_no_sandbox() {
  echo "the sandbox does not start" >&2
  exit 1
}

e2e_sheet() {
  printf '%s' "$1" |
    /usr/bin/python3 "$SOURCE_DIR/tests/e2e/lib/write_sheet.py" "$SANDBOX_RUN/jobs.xlsx"
}

e2e_host_menu() {
  tmux_wait_for "$1" "Choix:" >/dev/null || {
    e2e_fail "$1: no host menu"
    return 1
  }
}

e2e_accept_host() { e2e_host_menu "$1" && tmux_send "$1" Enter; }

e2e_action_menu() {
  local name=$1
  shift
  tmux_wait_for "$name" "Pick:" >/dev/null || {
    e2e_fail "$name: no action menu"
    return 1
  }
  (($# == 0)) || tmux_send "$name" "$@"
}
