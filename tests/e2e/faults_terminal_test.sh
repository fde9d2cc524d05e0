#!/usr/bin/env bash
# The terminal going away while a pick list of the real binary is open, in tmux against the
# sandbox's sshd: the tmux server killed while the host menu or the action menu is shown (the
# terminal hangs up), once as usual (SIGHUP reaches the program) and once with SIGHUP blocked in
# the program, so that only its failing reads can tell it; then, with the pane kept, SIGHUP and
# SIGTERM sent to the program alone. The program must end within the usual bound (no wait for
# keys, no busy loop), cancel the menu with its usual lines, and, where the terminal stays, leave
# it in the modes it found (stty -a before and after) showing what it showed before.
#
# tests/e2e/lib/watched_run.py starts the program and records its exit status, so the status is
# known even when the terminal and the shell that ran it are gone.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/faults_terminal_test.XXXXXX")
trap 'tmux_cleanup; faults_sandbox_stop; rm -rf "$work"' EXIT
faults_sandbox_start || e2e_no_sandbox

# watched NAME MODE MENU: starts the program under watched_run.py and waits until MENU (host or
# action) is on screen. The words of the array watched_env go into the program's environment.
watched_env=()
watched() {
  local name=$1 mode=$2 menu=$3
  mkdir -p "$work/$name"
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" "${watched_env[@]}" -- \
    python3 "$faults_root/tests/e2e/lib/watched_run.py" "$work/$name" "$mode" "$SITEPULL"
  if [ "$menu" = action ]; then
    e2e_accept_host "$name" && e2e_action_menu "$name" || return 1
  else
    e2e_host_menu "$name" || return 1
  fi
  # The menu is drawn; give the program its wait for a key.
  tmux_wait_for "$name" "Search: _" >/dev/null
}
# ended NAME: waits (bounded) for the program's status and checks that no process is left.
ended() {
  local name=$1 end pid
  pid=$(cat "$work/$name/pid")
  end=$(tmux_deadline)
  while tmux_before "$end"; do
    [ -f "$work/$name/status" ] && break
    sleep 0.05
  done
  if [ ! -f "$work/$name/status" ]; then
    e2e_fail "$name: the program did not end within ${TMUX_TIMEOUT}s"
    ps -o pid,stat,time,wchan:32,args -p "$pid" >&2
    kill -KILL "$pid" 2>/dev/null
    status=
    return 1
  fi
  status=$(cat "$work/$name/status")
  ! kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program is still running"
}
# same_modes NAME: stty -a after the program as before it (which shows a cooked terminal).
same_modes() {
  grep -q ' icanon ' "$work/$1/stty.before" || e2e_fail "$1: no terminal modes before the program"
  expect_eq "$1: terminal modes" "$(cat "$work/$1/stty.after")" "$(cat "$work/$1/stty.before")"
}
cancelled() {
  if [ "$1" = host ]; then
    jobs_record
    printf "\nYou didn't select anything! no choice selected\n"
  else
    jobs_head
    printf "You didn't select anything!\n"
  fi
}

# --- The terminal hangs up under either menu, with SIGHUP delivered or blocked: the menu is
# cancelled as by Escape and the program ends normally, also when SIGHUP comes only after the
# list has given the terminal up.
# In the sanitizer build, the leak check at the program's exit stops the process with ptrace from
# a helper process; while the terminal's hangup goes round its process group, that stop can fail
# to come, and the program then spins at exit for ever (seen on a busy machine, the helper waiting
# in wait4). These runs go without the leak check; the other tests check the same cancel paths
# for leaks.
watched_env=(ASAN_OPTIONS=detect_leaks=0)
for mode in plain blocked; do
  for menu in host action; do
    name=gone_${menu}_$mode
    watched "$name" "$mode" "$menu" || continue
    tmux_kill "$name"
    ended "$name" || continue
    expect_eq "$name: status" "$status" "0"
    expect_eq "$name: stdout" "$(jobs_normal "$name")" "$(cancelled "$menu")"
    expect_eq "$name: stderr" "$(tmux_stderr "$name")" ""
  done
done

watched_env=()

# --- The terminal stays, SIGHUP reaches the program alone: the same ending, and the terminal is
# back in its modes, showing what it showed before the program.
for menu in host action; do
  name=hangup_$menu
  watched "$name" plain "$menu" || continue
  kill -HUP "$(cat "$work/$name/pid")"
  ended "$name" || continue
  expect_eq "$name: status" "$status" "0"
  expect_eq "$name: stdout" "$(jobs_normal "$name")" "$(cancelled "$menu")"
  expect_eq "$name: stderr" "$(tmux_stderr "$name")" ""
  same_modes "$name"
  tmux_wait_screen "$name" "$TMUX_BANNER"$'\n'"$TMUX_AFTER" ||
    expect_eq "$name: screen" "$(tmux_capture "$name")" "$TMUX_BANNER"$'\n'"$TMUX_AFTER"
done

# --- SIGTERM at the host menu with the terminal kept: curses puts the terminal back before the
# program ends (with its own exit status, which is not checked here).
name=terminate
if watched "$name" plain host; then
  kill -TERM "$(cat "$work/$name/pid")"
  if ended "$name"; then
    echo "terminate: exit status $status"
    same_modes "$name"
    tmux_wait_screen "$name" "$TMUX_BANNER"$'\n'"$TMUX_AFTER" ||
      expect_eq "$name: screen" "$(tmux_capture "$name")" "$TMUX_BANNER"$'\n'"$TMUX_AFTER"
  fi
fi

e2e_finish
