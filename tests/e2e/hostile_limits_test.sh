#!/usr/bin/env bash
# The site job of the real binary in tmux against our hostile SFTP server plugged into the
# sandbox's sshd, where a server could exhaust the program's memory or hang it:
#   - a server that states a read length of 1 byte in limits@openssh.com (and serves reads of any
#     length): the limit is refused, the tree comes down whole, and the program's peak memory
#     stays under 64 MiB (it is stopped at once should it pass that);
#   - handles of 64 KiB on a directory of 600 files: the download ends within seconds with a clear
#     error and status 1, instead of a client and server each waiting for the other to read.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/hostile_limits_test.XXXXXX")
trap 'tmux_cleanup; faults_sandbox_stop; rm -rf "$work"' EXIT
faults_sandbox_start || e2e_no_sandbox
hostile="exec '$BUILD_DIR/tests/platform/sftp/sftp_hostile_server' ."

# watch_memory NAME LIMIT_KIB: waits for the program NAME to start, then samples its peak
# resident memory (VmHWM) until it ends, killing it should the peak pass LIMIT_KIB; each sample
# goes to $work/NAME.peak. Run in the background before the program starts.
watch_memory() {
  local pidfile pid="" peak=0 end
  pidfile=$(faults_pid "$1")
  end=$(tmux_deadline)
  while [ -z "$pid" ] && tmux_before "$end"; do
    pid=$(cat "$pidfile" 2>/dev/null)
    sleep 0.01
  done
  while [ -n "$pid" ] && tmux_before "$end"; do
    peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$peak" ] || break
    echo "$peak" >"$work/$1.peak"
    if ((peak > $2)); then
      kill -KILL "$pid"
      break
    fi
    sleep 0.02
  done
}

# --- A read length of 1 byte stated: 60 small files, a subdirectory and a 4 MiB file.
remote=$SANDBOX_SERVER_HOME/www/limits
mkdir -p "$remote/sub"
for i in $(seq -w 1 60); do head -c $((200 + 13 * 10#$i)) /dev/urandom >"$remote/f$i"; done
head -c $((4 << 20)) /dev/urandom >"$remote/sub/big.bin"
faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/limits", "copy"]]}'
faults_sftp_server "$hostile announce=1"
status=
watch_memory limits $((64 << 10)) &
watcher=$!
faults_start limits Down Enter && status=$(tmux_wait_exit limits)
wait "$watcher"
expect_eq "limits: status" "$status" "0"
peak=$(cat "$work/limits.peak" 2>/dev/null || echo 0)
echo "limits: peak memory $peak KiB"
((peak > 0 && peak < 64 << 10)) || e2e_fail "limits: the peak memory was $peak KiB"
diff -r "$remote" "$SANDBOX_RUN/copy" >/dev/null || e2e_fail "limits: the copy differs from the tree"

# --- Handles of 64 KiB: 600 files, each request about one of them would carry 64 KiB.
remote=$SANDBOX_SERVER_HOME/www/handles
mkdir -p "$remote"
for i in $(seq -w 1 600); do printf '%s\n' "$i" >"$remote/f$i"; done
faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/handles", "handles"]]}'
faults_sftp_server "$hostile handle-length=65536"
status=
faults_start handles Down Enter && {
  started=$(tmux_deadline 0)
  TMUX_TIMEOUT=30 status=$(tmux_wait_exit handles)
  took=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000000))
  ((took < 20)) || e2e_fail "handles: the program took $took s"
}
expect_eq "handles: status" "$status" "1"
faults_expect_fatal "handles: stderr" handles \
  "Erreur lors du téléchargement: sftp: the server gave a handle of 65536 bytes, longer than the 256 bytes SFTP allows"
expect_eq "handles: files written" "$(find "$SANDBOX_RUN/handles" -type f 2>/dev/null)" ""
faults_sftp_server

e2e_finish
