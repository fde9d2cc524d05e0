#!/usr/bin/env bash
# Long: a dump waits 100 seconds for a table lock.
# The database job of the real binary in tmux while another client holds a write lock on one of
# the tables for 100 seconds: mysqldump waits for it without a byte on the link, the program's
# keepalives are answered, and the job completes (status 0, the local dump equal to the server's)
# once the lock is released.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/lock_wait_test.XXXXXX")
locker=
trap '[ -n "$locker" ] && kill "$locker" 2>/dev/null; tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "blog", "dumps/"]
]}'

# blog, not shop: the tests that look for a waiting dump of shop in the process list may run at
# the same time.
jobs_sql -e "LOCK TABLES blog.posts WRITE; SELECT SLEEP(100); UNLOCK TABLES" >/dev/null &
locker=$!
end=$(tmux_deadline 30)
until jobs_sql -N -e "SELECT COUNT(*) FROM information_schema.processlist
    WHERE info LIKE 'SELECT SLEEP(100)%'" | grep -qx 1; do
  tmux_before "$end" || {
    e2e_fail "the lock is not taken"
    e2e_finish
  }
  sleep 0.1
done
started=$(tmux_deadline 0)

rm -rf "$SANDBOX_SERVER_HOME/backup"/* "$SANDBOX_RUN/dumps"
TMUX_TIMEOUT=200
jobs_run locked Enter
took=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000000))
expect_eq "status" "$status" "0"
((took >= 95)) || e2e_fail "the job ended after $took s: the lock was not waited for"
mapfile -t remote_dumps < <(cd "$SANDBOX_SERVER_HOME/backup" && ls)
mapfile -t local_dumps < <(cd "$SANDBOX_RUN/dumps" 2>/dev/null && ls)
expect_match "the server's dump" "${remote_dumps[*]}" '^blog_[0-9]{8}_[0-9]{6}\.sql$'
expect_match "the local dump" "${local_dumps[*]}" '^blog_[0-9]{8}_[0-9]{6}\.sql$'
cmp -s "$SANDBOX_SERVER_HOME/backup/${remote_dumps[0]}" "$SANDBOX_RUN/dumps/${local_dumps[0]}" ||
  e2e_fail "the local dump differs from the server's"
grep -q 'INSERT INTO `posts`' "$SANDBOX_RUN/dumps/${local_dumps[0]}" || e2e_fail "the dump has no posts"
expect_eq "stderr" "$(tmux_stderr locked)" ""

e2e_finish
