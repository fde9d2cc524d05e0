# tmux helpers for the end-to-end tests: run a program in a detached tmux session of fixed size on
# a private server socket, send keys, wait (always bounded) for screen text, capture the pane, and
# read the program's exit status, standard output and standard error from files.
#
#   source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
#   tmux_start menu "$dir" PATH_SSH_CONF=hosts -- "$SITEPULL"
#   tmux_wait_for menu "Search: _" || fail "no menu"
#   tmux_send menu Down Enter
#   status=$(tmux_wait_exit menu)          # "" on timeout
#   out=$(tmux_stdout menu)
#
# The program runs under `env -i` with only PATH, HOME, TERM (the pane's), LANG=C.UTF-8 and the
# VAR=value words given, in the directory given. Its standard output and standard error go to
# files, not to the pane (so what the pane shows is what the program drew on the terminal); set
# TMUX_TEE=1 to also copy standard output to the pane. Before the program starts the pane shows
# the line "$TMUX_BANNER" and after it ends "$TMUX_AFTER", so tests can check that the terminal
# shows its earlier content again. With TMUX_PANE_STDOUT=1 standard output is the pane itself, a
# terminal, and tmux_stdout has nothing. Every started server is killed when the shell exits (a test
# that sets an EXIT trap of its own calls tmux_cleanup in it).

TMUX_WIDTH=${TMUX_WIDTH:-80}
TMUX_HEIGHT=${TMUX_HEIGHT:-24}
# Seconds for every wait, on the clock: a loaded machine (a parallel test run, the sanitizer
# build) can make a run many times slower than it is alone, and a passing wait costs nothing.
TMUX_TIMEOUT=${TMUX_TIMEOUT:-60}
TMUX_BANNER="e2e: before the program"
TMUX_AFTER="e2e: after the program"
# tmux_deadline [SECONDS]: prints the moment, in microseconds, that is SECONDS (TMUX_TIMEOUT by
# default) from now; tmux_before END tells whether that moment is still ahead.
tmux_deadline() { echo $((${EPOCHREALTIME//[!0-9]/} + ${1:-$TMUX_TIMEOUT} * 1000000)); }
tmux_before() { ((${EPOCHREALTIME//[!0-9]/} < $1)); }

_tmux_root=$(mktemp -d "${TMPDIR:-/tmp}/sitepull-e2e-tmux.XXXXXX")
_tmux_names=()
printf 'set-option -g status off\nset-option -g exit-empty on\n' >"$_tmux_root/tmux.conf"

tmux_cleanup() {
  local name
  for name in "${_tmux_names[@]}"; do
    env -u TMUX tmux -L "$(_tmux_socket "$name")" kill-server 2>/dev/null
  done
  rm -rf "$_tmux_root"
}
trap tmux_cleanup EXIT

_tmux_socket() { printf 'sitepull-e2e-%s-%s' "$$" "$1"; }
_tmux() {
  local name=$1
  shift
  env -u TMUX tmux -L "$(_tmux_socket "$name")" "$@"
}

# tmux_state NAME: the directory holding NAME's stdout, stderr and status files.
tmux_state() { printf '%s/%s' "$_tmux_root" "$1"; }

# tmux_start NAME DIR [VAR=value...] -- COMMAND [ARG...]
tmux_start() {
  local name=$1 dir=$2
  shift 2
  local vars=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    vars+=("$1")
    shift
  done
  [[ ${1:-} == -- ]] && shift
  local state
  state=$(tmux_state "$name")
  rm -rf "$state"
  mkdir -p "$state"
  local out
  if [[ ${TMUX_PANE_STDOUT:-0} == 1 ]]; then
    out=""
  elif [[ ${TMUX_TEE:-0} == 1 ]]; then
    out="> >(tee $(printf %q "$state/stdout"))"
  else
    out=">$(printf %q "$state/stdout")"
  fi
  {
    echo '#!/usr/bin/env bash'
    printf 'printf "%%s\\n" %q\n' "$TMUX_BANNER"
    printf 'cd %q || exit 99\n' "$dir"
    printf 'env -i PATH=%q HOME=%q TERM="$TERM" LANG=C.UTF-8' "$PATH" "${HOME:-/root}"
    printf ' %q' "${vars[@]}" "$@"
    printf ' %s 2>%q\n' "$out" "$state/stderr"
    printf 'code=$?\n'
    [[ ${TMUX_TEE:-0} == 1 ]] && printf 'wait $! 2>/dev/null\n'  # tee has written everything
    printf 'echo $code >%q\n' "$state/status.part"
    printf 'mv %q %q\n' "$state/status.part" "$state/status"
    printf 'printf "%%s\\n" %q\n' "$TMUX_AFTER"
    printf 'exec sleep 3600\n'
  } >"$state/run"
  chmod +x "$state/run"
  _tmux_names+=("$name")
  _tmux "$name" -f "$_tmux_root/tmux.conf" new-session -d -s main -x "$TMUX_WIDTH" \
    -y "$TMUX_HEIGHT" "$state/run"
}

# tmux_send NAME KEY...: tmux key names (Up, Down, Enter, Escape, BSpace, C-c) or text.
tmux_send() {
  local name=$1
  shift
  _tmux "$name" send-keys -t main "$@"
}

# tmux_type NAME TEXT: TEXT sent literally.
tmux_type() { _tmux "$1" send-keys -t main -l "$2"; }

# tmux_capture NAME: the visible screen, one line per row, trailing blanks removed.
tmux_capture() { _tmux "$1" capture-pane -p -t main; }

# tmux_wait_for NAME TEXT: waits until the screen contains TEXT (fixed string); on timeout prints
# the screen to standard error and fails.
tmux_wait_for() {
  local name=$1 text=$2 end=$(tmux_deadline)
  while tmux_before "$end"; do
    tmux_capture "$name" | grep -qF -- "$text" && return 0
    sleep 0.05
  done
  echo "timed out waiting for \"$text\"; the screen shows:" >&2
  tmux_capture "$name" >&2
  return 1
}

# tmux_wait_screen NAME SCREEN: waits until the whole screen (as tmux_capture gives it, final
# empty rows aside) equals SCREEN; fails on timeout, leaving the comparison to the caller.
tmux_wait_screen() {
  local name=$1 want=$2 end=$(tmux_deadline)
  while tmux_before "$end"; do
    [[ $(tmux_capture "$name") == "$want" ]] && return 0
    sleep 0.05
  done
  return 1
}

# tmux_wait_gone NAME TEXT: waits until the screen no longer contains TEXT.
tmux_wait_gone() {
  local name=$1 text=$2 end=$(tmux_deadline)
  while tmux_before "$end"; do
    tmux_capture "$name" | grep -qF -- "$text" || return 0
    sleep 0.05
  done
  echo "timed out waiting for \"$text\" to go; the screen shows:" >&2
  tmux_capture "$name" >&2
  return 1
}

# tmux_wait_exit NAME: waits for the program to end and prints its exit status; prints nothing
# and fails on timeout.
tmux_wait_exit() {
  local state end
  end=$(tmux_deadline)
  state=$(tmux_state "$1")
  while tmux_before "$end"; do
    if [[ -f $state/status ]]; then
      cat "$state/status"
      return 0
    fi
    sleep 0.05
  done
  echo "timed out waiting for the program to end; the screen shows:" >&2
  tmux_capture "$1" >&2
  return 1
}

# tmux_stdout NAME / tmux_stderr NAME: what the program wrote (read after tmux_wait_exit).
# A shell variable cannot hold a NUL byte: compare tmux_stdout_file NAME with cmp for such output.
tmux_stdout() { cat "$(tmux_state "$1")/stdout"; }
tmux_stderr() { cat "$(tmux_state "$1")/stderr"; }
tmux_stdout_file() { printf '%s/stdout' "$(tmux_state "$1")"; }

# tmux_render: the rows that the text on standard input leaves on a terminal wide enough for it:
# a carriage return sends the cursor back to the row's start, where what follows overwrites what
# stood; NUL bytes show nothing; trailing blanks are removed as tmux_capture removes them.
tmux_render() {
  python3 -c '
import sys
rows = []
for line in sys.stdin.buffer.read().decode("utf-8").replace("\0", "").split("\n"):
    cells = []
    for part in line.split("\r"):
        for column, character in enumerate(part):
            if column < len(cells):
                cells[column] = character
            else:
                cells.append(character)
    rows.append("".join(cells).rstrip(" "))
sys.stdout.write("\n".join(rows))'
}

# tmux_resize NAME WIDTH HEIGHT: resizes the window (the program gets SIGWINCH).
tmux_resize() { _tmux "$1" resize-window -t main -x "$2" -y "$3"; }

# tmux_kill NAME: ends the session's server (and the program, if still running).
tmux_kill() { _tmux "$1" kill-server 2>/dev/null || true; }

# Assertions: expect_eq WHAT GOT WANT compares whole texts and shows both (control characters
# made visible) when they differ; e2e_finish ends the test with status 1 after any failure.
# E2E_STAMP is the time stamp that starts each of the program's log lines, as a regex.
E2E_STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
_e2e_failures=0
expect_eq() {
  if [[ $2 == "$3" ]]; then return 0; fi
  _e2e_failures=$((_e2e_failures + 1))
  echo "FAIL: $1" >&2
  echo "--- got:" >&2
  printf '%s' "$2" | cat -A >&2
  echo >&2
  echo "--- want:" >&2
  printf '%s' "$3" | cat -A >&2
  echo >&2
  return 1
}
expect_match() {
  if [[ $2 =~ $3 ]]; then return 0; fi
  _e2e_failures=$((_e2e_failures + 1))
  echo "FAIL: $1: \"$2\" does not match /$3/" >&2
  return 1
}
e2e_fail() {
  _e2e_failures=$((_e2e_failures + 1))
  echo "FAIL: $*" >&2
}
e2e_finish() {
  if ((_e2e_failures > 0)); then
    echo "$_e2e_failures failure(s)" >&2
    exit 1
  fi
  echo "all passed"
  exit 0
}
