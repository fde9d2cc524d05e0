# Shared steps of the backup jobs' end-to-end tests, sourced after tests/e2e/lib/tmux.sh (it
# sources tests/e2e/lib/sandbox.sh): a sandbox (sshd and MariaDB) in a fresh directory, job sheets, one run of the real binary through
# both menus, and the normal form of its standard output (time stamps and progress lines).
#
#   jobs_sandbox_start               starts everything in $work/sandbox and sources its env.sh
#   jobs_sheet 'JSON'                writes the job sheet (tests/e2e/lib/write_sheet.py's input)
#   jobs_start NAME KEY...           runs sitepull, accepts the host, sends KEY... to the action
#                                    menu
#   jobs_run NAME KEY...             jobs_start, then waits for the end: the status in $status
#   jobs_normal NAME                 stdout with each stamp as STAMP and each run of progress
#                                    lines as <progress>
#   jobs_normal_text                 the same for the text on standard input
#   jobs_db_rows DATABASE            every table's rows, ordered, as the server's root sees them
#   jobs_server_path NAME [TOOL...]  from now on the server's sessions find only the tools every
#                                    job needs (sha256sum and cksum, which prove a streamed dump,
#                                    among them) and TOOL... (names or paths) on their PATH; with
#                                    no TOOL the server has neither zstd nor gzip, so that dumps
#                                    come down over SFTP as they are
#   jobs_server_path_reset           the server's usual PATH again

# shellcheck source=sandbox.sh
source "$SOURCE_DIR/tests/e2e/lib/sandbox.sh"

jobs_sandbox_stop() { e2e_sandbox_stop; }

jobs_sandbox_start() {
  # OpenSSH's own limit of sessions per connection, so that a session or SFTP client left open
  # by a row shows within a dozen rows.
  SANDBOX_SSHD_OPTIONS="MaxSessions 10" e2e_sandbox_start db || return 1
  # The folder exists, so the action menu is offered.
  mkdir -p "$SANDBOX_SERVER_HOME/backup"
}

jobs_sheet() { e2e_sheet "$@"; }

# The record line and host label of the sandbox's one host.
jobs_record() { printf '{0 sandbox 127.0.0.1 %s %s}' "$SANDBOX_PORT" "$SANDBOX_USER"; }
jobs_label() { printf '\0 sandbox'; }

# What every run prints before the action menu's job.
jobs_head() {
  jobs_record
  printf '\ndebut de connection\n%s\n%s\nConnection ok \nDossier existe dejà\n' \
    "$SANDBOX_KEY" "$SANDBOX_KEY"
}
# What every run prints after the job when the program ends normally.
jobs_tail() { printf "\nYou have selected: '\\\\0 sandbox', which is the index 0\n"; }

# jobs_start NAME KEY...: starts sitepull, accepts the host and sends KEY... to the action menu.
jobs_start() {
  local name=$1
  shift
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" -- "$SITEPULL"
  e2e_accept_host "$name" && e2e_action_menu "$name" "$@"
}

jobs_run() {
  status=
  jobs_start "$@" || return 1
  status=$(tmux_wait_exit "$1")
}

jobs_normal() { tmux_stdout "$1" | jobs_normal_text; }

# jobs_normal_text: the same for the text on standard input.
jobs_normal_text() {
  python3 -c '
import re, sys
text = sys.stdin.buffer.read().decode("utf-8", "replace")
text = text.replace("\0", "\\0")
text = re.sub(r"(\r[0-9]+\.[0-9]{2}% téléchargé\.\.\.|\r[0-9]+ bytes téléchargés\.\.\.)+", "<progress>", text)
text = re.sub(r"_[0-9]{8}_[0-9]{6}\.sql", "_STAMP.sql", text)
sys.stdout.write(text)'
}

jobs_sql() { mariadb --no-defaults --socket="$SANDBOX_DB_SOCKET" -u root "$@"; }

jobs_db_rows() {
  local db=$1 table
  for table in $(jobs_sql -N -e "SELECT table_name FROM information_schema.tables
      WHERE table_schema = '$db' ORDER BY table_name"); do
    echo "== $table"
    jobs_sql -N -e "SELECT * FROM \`$db\`.\`$table\` ORDER BY 1"
  done
}

# Loads DUMP into a new database NAME and compares its rows with those of SOURCE.
jobs_expect_restores() {
  local what=$1 dump=$2 source=$3 name=$4
  jobs_sql -e "DROP DATABASE IF EXISTS \`$name\`; CREATE DATABASE \`$name\`"
  jobs_sql "$name" <"$dump" || e2e_fail "$what: the dump does not load"
  expect_eq "$what: rows" "$(jobs_db_rows "$name" | sed "s/^== //")" \
    "$(jobs_db_rows "$source" | sed "s/^== //")"
}

jobs_server_path() {
  local dir=$work/server-path-$1 tool
  shift
  mkdir -p "$dir"
  for tool in mysqldump tee cat head rm mkdir sha256sum cksum "$@"; do
    [[ $tool == */* ]] || tool=$(command -v "$tool")
    ln -sf "$tool" "$dir/${tool##*/}"
  done
  printf '%s\n' "$dir" >"$SANDBOX_DIR/server-path"
}

jobs_server_path_reset() { rm -f "$SANDBOX_DIR/server-path"; }
