#!/usr/bin/env bash
# The link to the server lost in the middle of a large file of a site download, the real binary
# in tmux against the sandbox's sshd: the sftp-server of our connection killed, the sshd process
# of our connection killed (the TCP connection drops), and the server's stream cut after a known
# number of bytes, inside a data packet (tests/e2e/lib/sftp_link.py). Each ends with the download
# failure line and status 1; the files copied before stay complete, nothing of the large one is
# left (neither under its name nor as its temporary file), nothing after it is written. Last, the
# database job's download with the stream cut inside the dump's data: no local dump is left, the
# server keeps its dump.
#
# The program is stopped (SIGSTOP) while the server side is killed and resumed afterwards, so the
# large file is still being copied when the link goes, however fast the machine.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/faults_link_test.XXXXXX")
trap 'tmux_cleanup; faults_sandbox_stop; rm -rf "$work"' EXIT
faults_sandbox_start db || e2e_no_sandbox

# The remote tree: small files and two directories; the top-level file in the middle of the
# listing becomes a 4 GiB sparse file, so there is something before it and after it.
remote=$SANDBOX_SERVER_HOME/www/link
mkdir -p "$remote/d0" "$remote/d1"
for i in 0 1 2 3 4 5 6 7; do head -c $((1000 + i * 3000)) /dev/urandom >"$remote/f$i.bin"; done
printf 'x\n' >"$remote/d0/x.txt"
printf 'y\n' >"$remote/d0/y.txt"
head -c 50000 /dev/urandom >"$remote/d1/z.bin"
faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/link", "copy"]]}'

mapfile -t top_files < <(faults_tree order "$remote" | sed -n 's/^f \([^/]*\)$/\1/p')
huge=${top_files[${#top_files[@]} / 2]}
truncate -s 4G "$remote/$huge"

# drop_link NAME PATTERN: runs the site job, waits until 1 MiB of the large file is on disk, then
# kills the server processes of our connection whose command line matches PATTERN.
drop_link() {
  local name=$1 pattern=$2
  rm -rf "$SANDBOX_RUN/copy"
  status=
  faults_start "$name" Down Enter || return 1
  faults_wait_part "$SANDBOX_RUN/copy/$huge" $((1 << 20)) || e2e_fail "$name: the large file is not being copied"
  local pid victims
  pid=$(cat "$(faults_pid "$name")")
  kill -STOP "$pid"
  victims=$(faults_server_processes | awk -v pattern="$pattern" '$2 ~ pattern { print $1 }')
  [ -n "$victims" ] || e2e_fail "$name: no server process matches $pattern"
  # shellcheck disable=SC2086
  kill -KILL $victims
  kill -CONT "$pid"
  status=$(tmux_wait_exit "$name")
  expect_eq "$name: status" "$status" "1"
}

# --- The sftp-server of our connection killed: the channel ends, mostly inside a data packet
# (the server was writing one when it died), or between two packets.
drop_link sftp_server '^/usr/lib/openssh/sftp-server'
faults_expect_fatal "sftp_server: stderr" sftp_server \
  "Erreur lors du téléchargement: sftp: the connection closed in the middle of a packet" \
  "Erreur lors du téléchargement: sftp: the server closed the connection"
faults_tree check "$remote" "$SANDBOX_RUN/copy" "$huge" absent || e2e_fail "sftp_server: the copy"
expect_eq "sftp_server: completion lines" "$(faults_completed sftp_server)" \
  "$(faults_completions "$remote" copy "$huge")"

# --- The sshd process of our connection killed: the TCP connection drops under the client; the
# socket layer's text depends on whether the client was reading (reset: the server died with our
# requests unread) or writing a request (broken pipe) at that moment.
drop_link sshd '^sshd:'
faults_expect_fatal "sshd: stderr" sshd \
  "Erreur lors du téléchargement: Socket error: Connection reset by peer" \
  "Erreur lors du téléchargement: Socket error: Broken pipe" \
  "Erreur lors du téléchargement: Socket error: disconnected"
faults_tree check "$remote" "$SANDBOX_RUN/copy" "$huge" absent || e2e_fail "sshd: the copy"
expect_eq "sshd: completion lines" "$(faults_completed sshd)" \
  "$(faults_completions "$remote" copy "$huge")"

# --- The link dropped by the server after exactly N bytes of its stream, inside a data packet:
# the real sftp-server behind tests/e2e/lib/sftp_link.py, N about 1 MB into the large file.
before=0
while read -r kind path; do
  [ "$path" = "$huge" ] && break
  [ "$kind" = f ] && before=$((before + $(stat -c %s "$remote/$path")))
done < <(faults_tree order "$remote")
n=$((before + 1000003))
faults_sftp_server "exec python3 '$faults_root/tests/e2e/lib/sftp_link.py' --bytes $n /usr/lib/openssh/sftp-server"
rm -rf "$SANDBOX_RUN/copy"
status=
faults_start stream Down Enter && status=$(tmux_wait_exit stream)
expect_eq "stream: status" "$status" "1"
faults_expect_fatal "stream: stderr" stream \
  "Erreur lors du téléchargement: sftp: the connection closed in the middle of a packet"
faults_tree check "$remote" "$SANDBOX_RUN/copy" "$huge" absent || e2e_fail "stream: the copy"
expect_eq "stream: temporary files left" "$(faults_no_part "$SANDBOX_RUN/copy")" ""
expect_eq "stream: completion lines" "$(faults_completed stream)" \
  "$(faults_completions "$remote" copy "$huge")"
rm -rf "$SANDBOX_RUN/copy"

# --- The database job: the stream cut 1,000 bytes in, inside the dump's first data packet (the
# replies before it, version, handle and size, take some 400 bytes).
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
faults_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "dumps/"],
  [null, null, "blog", null]
]}'
# A server without compressors: the dump comes down over SFTP as it is (python3 serves it).
jobs_server_path plain /usr/bin/python3
faults_sftp_server "exec python3 '$faults_root/tests/e2e/lib/sftp_link.py' --bytes 1000 /usr/lib/openssh/sftp-server"
rm -rf "$SANDBOX_RUN/dumps" "$SANDBOX_SERVER_HOME/backup"/*
status=
faults_start dump Enter && status=$(tmux_wait_exit dump)
expect_eq "dump: status" "$status" "1"
faults_expect_fatal "dump: stderr" dump \
  "Erreur lors du téléchargement: sftp: the connection closed in the middle of a packet"
mapfile -t remote_dumps < <(cd "$SANDBOX_SERVER_HOME/backup" && ls)
expect_match "dump: the server keeps its one dump" "${remote_dumps[*]}" '^shop_[0-9]{8}_[0-9]{6}\.sql$'
expect_eq "dump: the local directory" "$(ls -A "$SANDBOX_RUN/dumps" 2>&1)" ""
faults_sftp_server
jobs_server_path_reset

e2e_finish
