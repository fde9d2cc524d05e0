#!/usr/bin/env bash
# Terminal tests of the pick list. pick_demo (tests/platform/picklist) runs in a private tmux
# server with a fixed window; the tests type keys, read the screen with capture-pane, and check
# what the list returned, that the terminal shows its earlier content and modes again afterwards,
# and that a terminal that goes away ends the program. Every wait is a bounded poll.
set -uo pipefail

DEMO="${BUILD_DIR:?BUILD_DIR must name the build directory}/tests/platform/picklist/pick_demo"
if [ ! -x "$DEMO" ]; then
  echo "missing $DEMO"
  exit 1
fi
command -v tmux >/dev/null || {
  echo "tmux is not installed"
  exit 1
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/picklist-e2e.XXXXXX")
SOCKET="pick$$"
T() { tmux -L "$SOCKET" -f /dev/null "$@"; }
cleanup() {
  T kill-server 2>/dev/null
  rm -rf "$WORK"
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCKET" # the server leaves its socket behind
}
trap cleanup EXIT

PROMPT='Sélectionner un vhost de connection?\nChoix:'
WAIT_STEPS=600 # of 0.1 s, at least a minute: the machine may be busy with other tests
passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  printf 'FAIL %s\n' "$1"
  [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    | /'
  return 0
}

expect_eq() { # NAME GOT WANT
  if [ "$2" == "$3" ]; then
    pass
  else
    fail "$1" "$(printf 'got:\n%s\nwant:\n%s' "$2" "$3")"
  fi
}

# The pane's rows FIRST to LAST (0-based), trailing blanks cut by tmux.
rows() { T capture-pane -p -t "$1" -S "$2" -E "$3"; }
flags() { T display-message -p -t "$1" '#{alternate_on} #{cursor_flag} #{wrap_flag}'; }

# Polls until rows FIRST..LAST read TEXT; fails with the screen after the bound.
expect_rows() { # NAME SESSION FIRST LAST TEXT
  local i got
  for ((i = 0; i < WAIT_STEPS; i++)); do
    got=$(rows "$2" "$3" "$4")
    [ "$got" == "$5" ] && {
      pass
      return 0
    }
    sleep 0.1
  done
  fail "$1" "$(printf 'rows %s-%s:\n%s\nwant:\n%s\nscreen:\n%s' "$3" "$4" "$got" "$5" \
    "$(T capture-pane -p -t "$2")")"
}
expect_row() { expect_rows "$1" "$2" "$3" "$3" "$4"; }

# start SESSION [SETUP] [VAR=value ...] -- ARG ...
# Runs pick_demo ARG ... in a new session, its standard output in $WORK/SESSION.out and its
# standard input /dev/null (the list must read the terminal itself). The pane
# shows "before the list" first and, after the demo, whether the terminal modes are those it had
# before. SETUP is a shell command run in the pane first (default none).
start() {
  local session=$1 setup=:
  shift
  if [ "$1" != "--" ] && [[ "$1" != *=* ]]; then
    setup=$1
    shift
  fi
  local vars=()
  while [ "$1" != "--" ]; do
    vars+=("$1")
    shift
  done
  shift
  local size=(-x 80 -y 24)
  [ -n "${PANE_SIZE:-}" ] && size=(-x "${PANE_SIZE%x*}" -y "${PANE_SIZE#*x}")
  # shellcheck disable=SC2016 # the script's variables are the inner shell's
  T new-session -d -s "$session" "${size[@]}" -- env -i PATH="$PATH" HOME="${HOME:-/}" \
    TERM=tmux-256color LANG=C.UTF-8 "${vars[@]}" sh -c '
      out=$1; eval "$2"; shift 2
      saved=$(stty -g)
      printf "before the list\n"
      "$@" >"$out" </dev/null
      status=$?
      [ "$(stty -g)" = "$saved" ] && modes=same || modes=changed
      printf "after: exit %s, modes %s\n" "$status" "$modes"
      exec sleep 300' sh "$WORK/$session.out" "$setup" "$DEMO" "$@"
}

# Waits for the demo to end; then checks its result line and that the pane shows what it showed
# before the list (and the demo's end line), with cursor and wrap back on.
expect_end() { # NAME SESSION RESULT
  expect_rows "$1: pane afterwards" "$2" 0 2 "$(printf 'before the list\nafter: exit 0, modes same\n')"
  expect_eq "$1: result" "$(cat "$WORK/$2.out" 2>/dev/null)" "$3"
  expect_eq "$1: terminal state afterwards" "$(flags "$2")" "0 1 1"
  T kill-session -t "$2" 2>/dev/null
}

T new-session -d -s keeper -x 80 -y 24 "exec sleep 600"

# --- Layout, colours and terminal state ---------------------------------------------------------
long=$(printf 'x%.0s' $(seq 100))
start layout -- "$PROMPT" $'\x01 web1' 'web2 日本語' 'db1' "$long"
expect_rows "layout: screen" layout 0 23 "$(
  printf ' Sélectionner un vhost de connection?\n Choix:\n >  web1\n   web2 日本語\n   db1\n'
  printf '   %s\n' "${long:0:77}"
  printf '\n%.0s' $(seq 17)
  printf ' Search: _'
)"
expect_eq "layout: alternate screen, cursor hidden, wrap off" "$(flags layout)" "1 0 0"
first=$(T capture-pane -p -e -t layout -S 0 -E 0)
expect_eq "layout: bright white on black" "${first%% Sélec*}" $'\e[97m\e[40m'
T send-keys -t layout Escape
expect_end "escape cancels" layout "error: no choice selected"

# A terminal with wrap capabilities of its own, and one with 8 colours (bold white on black).
for case in $'xterm-256color\e[97m\e[40m' $'screen\e[1m\e[37m\e[40m'; do
  term=${case%%$'\e'*}
  start "$term" TERM="$term" -- "$PROMPT" alpha beta
  expect_row "$term: opened" "$term" 2 " > alpha"
  expect_eq "$term: alternate screen, cursor hidden, wrap off" "$(flags "$term")" "1 0 0"
  first=$(T capture-pane -p -e -t "$term" -S 0 -E 0)
  expect_eq "$term: colours" "${first%% Sélec*}" "${case#"$term"}"
  T send-keys -t "$term" Down Enter
  expect_end "$term: accept" "$term" "choice: 'beta' index: 1"
done

# --- Moves ----------------------------------------------------------------------------------------
thirty=()
for i in $(seq 0 29); do thirty+=("e$i"); done
start moves -- "$PROMPT" "${thirty[@]}"
expect_row "moves: opened on the first" moves 2 " > e0"
T send-keys -t moves Up Down Down
expect_rows "moves: down twice" moves 2 4 "$(printf '   e0\n   e1\n > e2')"
T send-keys -t moves PageDown
expect_rows "moves: page down scrolls to e23" moves 2 22 "$(
  for i in $(seq 3 22); do printf '   e%s\n' "$i"; done
  printf ' > e23'
)"
T send-keys -t moves End
expect_rows "moves: end" moves 21 22 "$(printf '   e28\n > e29')"
T send-keys -t moves Down PageUp
expect_row "moves: page up" moves 10 " > e8"
T send-keys -t moves Home
expect_rows "moves: home" moves 2 3 "$(printf ' > e0\n   e1')"
T send-keys -t moves Tab DC F1 Insert C-j C-z Down
expect_rows "moves: other keys do nothing" moves 2 23 "$(
  printf '   e0\n > e1\n'
  for i in $(seq 2 20); do printf '   e%s\n' "$i"; done
  printf ' Search: _'
)"
T send-keys -t moves Right
expect_end "right accepts" moves "choice: 'e1' index: 1"

# --- Search ---------------------------------------------------------------------------------------
start search -- "$PROMPT" "${thirty[@]}"
expect_row "search: opened" search 23 " Search: _"
T send-keys -t search -l "E2"
expect_rows "search: typed" search 2 13 "$(
  printf ' > e2\n'
  for i in $(seq 20 29); do printf '   e%s\n' "$i"; done
)"
expect_row "search: search row" search 23 " Search: E2_"
T send-keys -t search Down BSpace
expect_rows "search: backspace refilters" search 2 3 "$(printf ' > e0\n   e1')"
expect_row "search: backspace search row" search 23 " Search: E_"
T send-keys -t search -l "9"
expect_rows "search: one match" search 2 3 "$(printf ' > e9\n')"
T send-keys -t search Enter
expect_end "enter accepts with the full list's position" search "choice: 'e9' index: 9"

start nomatch -- "$PROMPT" alpha beta gamma
expect_row "no match: opened" nomatch 2 " > alpha"
T send-keys -t nomatch -l "zq"
expect_rows "no match: row" nomatch 2 3 "$(printf '  ! There are no choices matching your search query\n')"
expect_row "no match: search row" nomatch 23 " Search: zq_"
T send-keys -t nomatch Down Enter
expect_end "enter without a match cancels" nomatch "error: no choice selected"

# --- Cancel keys, Alt and a key ---------------------------------------------------------------------
for key in C-c Left; do
  start "cancel$key" -- "$PROMPT" alpha beta gamma
  expect_row "$key: opened" "cancel$key" 2 " > alpha"
  T send-keys -t "cancel$key" Down "$key"
  expect_end "$key cancels" "cancel$key" "error: no choice selected"
done

start alt -- "$PROMPT" alpha beta gamma
expect_row "alt: opened" alt 2 " > alpha"
T send-keys -t alt M-b
expect_rows "alt: Escape with a key after it is no lone Escape" alt 2 3 "$(printf ' > beta\n')"
expect_row "alt: search row" alt 23 " Search: b_"
T send-keys -t alt Enter
expect_end "alt: accept" alt "choice: 'beta' index: 1"

# --- Two lists one after the other, as the host menu and the action menu -------------------------
start twice -- --twice "$PROMPT" alpha beta gamma
expect_row "twice: first list" twice 2 " > alpha"
T send-keys -t twice -l b
expect_rows "twice: first list searched" twice 2 3 "$(printf ' > beta\n')"
T send-keys -t twice Enter
expect_rows "twice: second list opens fresh" twice 2 5 "$(printf ' > alpha\n   beta\n   gamma\n')"
expect_row "twice: second search row" twice 23 " Search: _"
T send-keys -t twice End Enter
expect_end "twice: both results" twice "$(printf "choice: 'beta' index: 1\nchoice: 'gamma' index: 2")"

# --- Window resize --------------------------------------------------------------------------------
start resize -- "$PROMPT" "${thirty[@]}"
expect_row "resize: opened" resize 23 " Search: _"
T resize-window -t resize -x 30 -y 10
expect_rows "resize: drawn again" resize 0 9 "$(
  printf ' Sélectionner un vhost de conn\n Choix:\n > e0\n'
  for i in $(seq 1 6); do printf '   e%s\n' "$i"; done
  printf ' Search: _'
)"
T send-keys -t resize PageDown
expect_rows "resize: page step of the new height" resize 2 8 "$(
  for i in $(seq 1 6); do printf '   e%s\n' "$i"; done
  printf ' > e7'
)"
T send-keys -t resize Enter
expect_end "resize: accept" resize "choice: 'e7' index: 7"

# --- Character set and size from the environment -------------------------------------------------
start ascii LANG=C -- "$PROMPT" 'web2 日本語' 'Über'
expect_rows "ascii: ? for what it cannot show" ascii 0 3 "$(
  printf ' S?lectionner un vhost de connection?\n Choix:\n > web2 ???\n   ?ber'
)"
T send-keys -t ascii Down Enter
expect_end "ascii: accept" ascii "choice: 'Über' index: 1"

start lcall LC_ALL=POSIX LC_CTYPE=C.UTF-8 -- "$PROMPT" 'Über'
expect_row "LC_ALL decides" lcall 2 " > ?ber"
T send-keys -t lcall Escape
expect_end "LC_ALL: cancel" lcall "error: no choice selected"

start missinglocale LANG=xx_XX.UTF-8 -- "$PROMPT" 'Über'
expect_row "UTF-8 locale not installed: UTF-8 all the same" missinglocale 2 " > Über"
T send-keys -t missinglocale Escape
expect_end "missing locale: cancel" missinglocale "error: no choice selected"

start sizewins COLUMNS=30 LINES=6 -- "$PROMPT" alpha beta gamma
expect_row "the reported size wins over COLUMNS and LINES" sizewins 23 " Search: _"
expect_row "reported size: full width" sizewins 0 " Sélectionner un vhost de connection?"
T send-keys -t sizewins Escape
expect_end "reported size: cancel" sizewins "error: no choice selected"

start envsize 'stty rows 0 cols 0' COLUMNS=30 LINES=6 -- "$PROMPT" alpha beta gamma
expect_rows "no reported size: COLUMNS and LINES" envsize 0 6 "$(
  printf ' Sélectionner un vhost de conn\n Choix:\n > alpha\n   beta\n   gamma\n Search: _\n'
)"
T send-keys -t envsize Escape
expect_end "COLUMNS and LINES: cancel" envsize "error: no choice selected"

PANE_SIZE=100x30 start defaultsize 'stty rows 0 cols 0' -- "$PROMPT" alpha
expect_rows "no size at all: 80x25" defaultsize 23 25 "$(printf '\n Search: _\n')"
expect_row "80x25: cut at 80 columns" defaultsize 2 " > alpha"
T send-keys -t defaultsize Enter
expect_end "80x25: accept" defaultsize "choice: 'alpha' index: 0"

# --- Empty list and errors -------------------------------------------------------------------------
start empty -- "$PROMPT"
expect_end "empty list" empty "error: no choices to choose from"

start unknown TERM=no-such-terminal -- "$PROMPT" alpha
expect_end "unknown terminal" unknown \
  'error: failed to create new screen: terminal type "no-such-terminal" is unknown or cannot address the cursor'

start noterm TERM= -- "$PROMPT" alpha
expect_end "no TERM" noterm "error: failed to create new screen: TERM is not set"

expect_eq "no controlling terminal" \
  "$(setsid -w env TERM=tmux-256color "$DEMO" Q alpha </dev/null 2>&1)" \
  "error: failed to initialize screen: open /dev/tty: no such device or address"

# --- The terminal goes away ------------------------------------------------------------------------
# ends_by_itself NAME SESSION: the demo (pid in $WORK/SESSION.pid) must end within the bound.
ends_by_itself() {
  local pid i
  pid=$(cat "$WORK/$2.pid")
  for ((i = 0; i < WAIT_STEPS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$1: still running"
    kill -KILL "$pid"
  else
    pass
  fi
  expect_eq "$1: result" "$(cat "$WORK/$2.out")" "error: no choice selected"
}

for how in kill-pane kill-session; do
  # shellcheck disable=SC2016 # the script's variables are the inner shell's
  T new-session -d -s "$how" -x 80 -y 24 -- env -i PATH="$PATH" TERM=tmux-256color LANG=C.UTF-8 \
    sh -c 'echo $$ >"$1.pid"; exec "$2" Q alpha beta >"$1.out"' sh "$WORK/$how" "$DEMO"
  expect_row "$how: opened" "$how" 1 " > alpha"
  T "$how" -t "$how"
  ends_by_itself "$how while open" "$how"
done

start hangup -- "$PROMPT" alpha beta
expect_row "hangup: opened" hangup 2 " > alpha"
demo=$(pgrep -P "$(T display-message -p -t hangup '#{pane_pid}')" -x pick_demo)
if [ -n "$demo" ]; then kill -HUP "$demo"; else fail "hangup: no demo process found"; fi
expect_end "SIGHUP while open ends as a cancel" hangup "error: no choice selected"

printf '%s passed, %s failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
