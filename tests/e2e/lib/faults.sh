# Shared steps of the fault tests (tests/e2e/faults_*_test.sh), sourced after
# tests/e2e/lib/tmux.sh (it sources tests/e2e/lib/sandbox.sh): a sandbox in $work/sandbox, job sheets, runs of the real binary whose
# process id is known, the server-side processes of our connection, bounded waits, and the check
# of the one fatal line on standard error.
#
#   faults_sandbox_start [db]          sshd (and MariaDB with "db") in $work/sandbox, env.sh sourced
#   faults_sheet 'JSON'                the job sheet (tests/e2e/lib/write_sheet.py's input)
#   faults_start NAME KEY...           runs sitepull, accepts the host, sends KEY... to the action
#                                      menu; the program's process id is in "$(faults_pid NAME)";
#                                      the words of the array faults_env (VAR=value) are added to
#                                      its environment; with faults_keep_status=1 the shell that
#                                      runs it survives a Ctrl-C, so the status of a program that
#                                      Ctrl-C ended (130) is recorded
#   faults_server_processes            "PID COMMAND" of every process under the sandbox's sshd
#   faults_wait_size FILE BYTES        waits until FILE holds at least BYTES (bounded)
#   faults_wait_part FILE BYTES        the same for the hidden temporary file that stands for FILE
#                                      while it downloads (DIR/.NAME.XXXXXX.part)
#   faults_no_part DIR                 prints every temporary download file left under DIR
#   faults_expect_fatal WHAT NAME TEXT...  standard error is one stamped line whose message is one
#                                      of the TEXTs (fixed strings; a TEXT may hold the word STAMP,
#                                      which stands for a dump file's time stamp)
#   faults_tree order|check ...        tests/e2e/lib/tree_check.py
#   faults_completed NAME              the completion lines the program printed, in order
#   faults_completions REMOTE LOCAL FAILING  the completion lines of the files of the tree REMOTE
#                                      copied into LOCAL before the entry FAILING
#   faults_relay NAME ARG...           starts tests/e2e/lib/stall_relay.py with ARG... (after its
#                                      port file) and writes the host file NAME in $SANDBOX_RUN, one
#                                      host "NAME" at the relay's port; the port is in $relay_port,
#                                      the process in $relay_pid (stopped by faults_relay_stop)

# shellcheck source=sandbox.sh
source "$SOURCE_DIR/tests/e2e/lib/sandbox.sh"

faults_root=$SOURCE_DIR
faults_env=()
faults_keep_status=0

faults_sandbox_stop() { e2e_sandbox_stop; }

faults_sandbox_start() {
  e2e_sandbox_start "$@" || return 1
  # The folder exists, so the action menu is offered.
  mkdir -p "$SANDBOX_SERVER_HOME/backup"
}

faults_sheet() { e2e_sheet "$@"; }

# The command that serves the sftp subsystem from now on (scripts/sandbox's sftp-server-command);
# no argument puts the usual sftp-server back.
faults_sftp_server() {
  if [ $# -eq 0 ]; then
    rm -f "$SANDBOX_DIR/sftp-server-command"
  else
    printf '%s\n' "$1" >"$SANDBOX_DIR/sftp-server-command"
  fi
}

faults_pid() { printf '%s/pid' "$(tmux_state "$1")"; }

# faults_start NAME KEY...: the program runs under a shim that writes its process id and then
# becomes it, so signals reach the program itself.
faults_start() {
  local name=$1
  shift
  local run='echo $$ >"$0"; exec "$1"'
  # A Ctrl-C reaches every process of the pane. A shell that traps it (a trap, unlike an ignored
  # signal, is not inherited) sees its child end with status 130 and goes on, and so does the pane's
  # own shell, which then records that status.
  ((faults_keep_status)) && run='trap : INT; /bin/sh -c '\''echo $$ >"$0"; exec "$1"'\'' "$0" "$1"'
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" "${faults_env[@]}" -- /bin/sh -c "$run" \
    "$(faults_pid "$name")" "$SITEPULL"
  e2e_accept_host "$name" && e2e_action_menu "$name" "$@"
}

# The processes of the sandbox's server that serve connections: the children of the listening
# sshd (one per connection) and everything under them, "PID COMMAND LINE" each.
faults_server_processes() {
  _faults_children "$(cat "$SANDBOX_DIR/sshd.pid")"
}
_faults_children() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    printf '%s %s\n' "$child" "$(tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null)"
    _faults_children "$child"
  done
}

faults_wait_size() {
  local file=$1 bytes=$2 end size
  end=$(tmux_deadline)
  while tmux_before "$end"; do
    size=$(stat -c %s "$file" 2>/dev/null || echo 0)
    ((size >= bytes)) && return 0
    sleep 0.05
  done
  echo "timed out waiting for $file to reach $bytes bytes (it holds $size)" >&2
  return 1
}

faults_wait_part() {
  local dir name end size part
  dir=$(dirname "$1")
  name=$(basename "$1")
  end=$(tmux_deadline)
  while tmux_before "$end"; do
    for part in "$dir/.$name."??????.part; do
      size=$(stat -c %s "$part" 2>/dev/null || echo 0)
      ((size >= $2)) && return 0
    done
    sleep 0.05
  done
  echo "timed out waiting for a temporary file of $1 to reach $2 bytes" >&2
  return 1
}

faults_no_part() { find "$1" -name '.*.part' 2>/dev/null; }

faults_expect_fatal() {
  local what=$1 name=$2 file
  shift 2
  file="$(tmux_state "$name")/stderr"
  local stamp=$E2E_STAMP
  local lines text message pattern
  lines=$(wc -l <"$file")
  text=$(cat "$file")
  for message in "$@"; do
    pattern=$(printf '%s' "$message" | sed 's/[][\.*^$(){}+?|]/\\&/g; s/STAMP/[0-9]{8}_[0-9]{6}/g')
    if [[ $lines == 1 && $(tail -c 1 "$file" | od -An -c) == *'\n'* && $text =~ ^$stamp$pattern$ ]]; then
      return 0
    fi
  done
  e2e_fail "$what: standard error is not the fatal line"
  {
    echo "--- got:"
    cat -A "$file"
    echo "--- want one line: YYYY/MM/DD HH:MM:SS followed by one of:"
    printf '%s\n' "$@"
  } >&2
  return 1
}

faults_tree() { python3 "$faults_root/tests/e2e/lib/tree_check.py" "$@"; }

faults_completed() { tmux_stdout "$1" | tr '\r' '\n' | grep -a '^Téléchargement terminé: '; }

faults_completions() {
  local kind path
  faults_tree order "$1" | while read -r kind path; do
    [ "$path" = "$3" ] && break
    [ "$kind" = f ] && printf 'Téléchargement terminé: %s/%s\n' "$2" "$path"
  done
}

relay_pid=
relay_port=
faults_relay() {
  local name=$1 end
  shift
  python3 "$faults_root/tests/e2e/lib/stall_relay.py" "$work/$name.port" "$@" &
  relay_pid=$!
  end=$(tmux_deadline 10)
  while [ ! -s "$work/$name.port" ] && tmux_before "$end"; do sleep 0.05; done
  relay_port=$(cat "$work/$name.port")
  printf 'Host %s\n  HostName 127.0.0.1\n  Port %s\n  User %s\n' "$name" "$relay_port" \
    "$SANDBOX_USER" >"$SANDBOX_RUN/$name"
}
faults_relay_stop() { [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null; }
