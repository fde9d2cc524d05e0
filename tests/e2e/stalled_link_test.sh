#!/usr/bin/env bash
# Long: a silent link is given up after a minute.
# The site job of the real binary in tmux, through a relay (tests/e2e/lib/stall_relay.py) that
# stops forwarding in both directions 64 MiB into a 4 GiB file, and keeps the connection open.
# Keepalives go out after 15 seconds of silence; the third unanswered one ends the program with
# the download's fatal line and status 1 within 70 seconds of the stall. The files copied before
# stay complete; nothing of the large file is left, neither under its name nor as its temporary
# file.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/stalled_link_test.XXXXXX")
trap 'faults_relay_stop; tmux_cleanup; faults_sandbox_stop; rm -rf "$work"' EXIT
faults_sandbox_start || e2e_no_sandbox

remote=$SANDBOX_SERVER_HOME/www/stall
mkdir -p "$remote"
head -c 20000 /dev/urandom >"$remote/a.bin"
truncate -s 4G "$remote/b.bin"
head -c 30000 /dev/urandom >"$remote/c.bin"
faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/stall", "copy"]]}'
mapfile -t order < <(faults_tree order "$remote" | sed -n 's/^f \(.*\)$/\1/p')

faults_relay stalled "$SANDBOX_PORT" --after $((64 << 20))
port=$relay_port
printf '[127.0.0.1]:%s %s\n' "$port" "$SANDBOX_HOST_KEY_PUB" >>"$SANDBOX_KNOWN_HOSTS"

faults_env=(PATH_SSH_CONF=stalled)
status=
faults_start stalled Down Enter || e2e_finish
faults_wait_part "$SANDBOX_RUN/copy/b.bin" $((32 << 20)) || e2e_fail "the large file is not being copied"
# The relay stops once 64 MiB have come through; the clock starts when the copy stops growing.
last=-1
size=0
end=$(tmux_deadline 30)
while tmux_before "$end"; do
  size=$(stat -c %s "$SANDBOX_RUN"/copy/.b.bin.??????.part 2>/dev/null | head -1)
  [ "$size" = "$last" ] && break
  last=$size
  sleep 0.5
done
stalled=$(tmux_deadline 0)
TMUX_TIMEOUT=120
status=$(tmux_wait_exit stalled)
took=$(((${EPOCHREALTIME//[!0-9]/} - stalled) / 1000000))
expect_eq "status" "$status" "1"
echo "the program ended $took s after the copy stopped growing"
((took < 70)) || e2e_fail "the program ended $took s after the link went silent"
faults_expect_fatal "stderr" stalled \
  "Erreur lors du téléchargement: ssh: 127.0.0.1:$port: timed out: 3 keepalives unanswered, nothing heard for 60 s"
expect_eq "the large file" "$(ls -A "$SANDBOX_RUN/copy" | grep -c '^b\.bin$\|^\.b\.bin\.')" "0"
expect_eq "temporary files left" "$(faults_no_part "$SANDBOX_RUN/copy")" ""
for name in "${order[@]}"; do
  [ "$name" = b.bin ] && break
  cmp -s "$remote/$name" "$SANDBOX_RUN/copy/$name" || e2e_fail "$name is not complete"
done

e2e_finish
