#!/usr/bin/env bash
# The site backup job of the real binary in tmux against the sandbox's sshd: the whole standard
# output of a run over several rows (one completion line per file, depth first in the server's
# listing order), the copies identical to the remote trees, a row that reuses the previous remote
# directory, and rows that name no directory at all.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/site_backup_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox

# completions REMOTE LOCAL: the progress and completion lines of copying REMOTE (under the
# server's home) into LOCAL, in the order in which the server lists directories (readdir order,
# which sftp-server passes on unsorted).
completions() {
  python3 - "$SANDBOX_SERVER_HOME/$1" "$2" <<'EOF'
import os, sys
def walk(remote, local):
    for name in os.listdir(remote):
        path = os.path.join(remote, name)
        if os.path.isdir(path) and not os.path.islink(path):
            walk(path, local + "/" + name)
        else:
            print("<progress>\nTéléchargement terminé: " + local + "/" + name)
walk(sys.argv[1], sys.argv[2])
EOF
}
row() {
  printf -- '--------------------------\n--------------------------\n'
  printf 'Path save site: %s\n' "$1"
  printf -- '--------------------------\n'
  completions "$2" "$1"
  printf 'Téléchargement terminé\n'
}

# --- Three rows: the second has no remote directory and copies the first one's again into its
# own local directory; the local directories do not exist yet.
jobs_sheet '{"jobs": [
  ["name_base", "path_site_serveur", "path_save_site"],
  ["shop", "www/site1", "sites/site1"],
  [null, null, "sites/again"],
  [null, "www/site2", "sites/deeper/site2"]
]}'
rm -rf "$SANDBOX_RUN/sites"
jobs_run rows Down Enter
expect_eq "rows: status" "$status" "0"
expect_eq "rows: stdout" "$(jobs_normal rows)" "$(
  jobs_head
  printf 'Données associées :\n'
  printf 'map[name_base:shop path_save_site:sites/site1 path_site_serveur:www/site1]\n'
  printf 'map[name_base: path_save_site:sites/again path_site_serveur:]\n'
  printf 'map[name_base: path_save_site:sites/deeper/site2 path_site_serveur:www/site2]\n'
  row sites/site1 www/site1
  row sites/again www/site1
  row sites/deeper/site2 www/site2
  jobs_tail
)"
expect_eq "rows: stderr" "$(tmux_stderr rows)" ""
for pair in "www/site1 sites/site1" "www/site1 sites/again" "www/site2 sites/deeper/site2"; do
  set -- $pair
  diff -r "$SANDBOX_SERVER_HOME/$1" "$SANDBOX_RUN/$2" >&2 || e2e_fail "rows: $2 differs from $1"
done
[ -d "$SANDBOX_RUN/sites/site1/empty" ] || e2e_fail "rows: the empty directory is not copied"

# --- Twelve rows on one connection, on a server that allows ten sessions at a time: every row's
# SFTP client is closed when its copy ends.
rows='["path_site_serveur", "path_save_site"], ["www/site2", "many/0"]'
for i in $(seq 1 11); do rows="$rows, [null, \"many/$i\"]"; done
jobs_sheet '{"jobs": ['"$rows"']}'
jobs_run many Down Enter
expect_eq "many: status" "$status" "0"
for i in $(seq 0 11); do
  diff -r "$SANDBOX_SERVER_HOME/www/site2" "$SANDBOX_RUN/many/$i" >&2 || e2e_fail "many: copy $i differs"
done

# --- Rows that name neither directory: the listing of the empty remote path fails, the process
# ends with the download failure line and nothing is written.
jobs_sheet '{"jobs": [
  ["mysql_login", "name_base"],
  ["backup", "shop"],
  ["backup", "blog"]
]}'
jobs_run nopaths Down Enter
expect_eq "nopaths: status" "$status" "1"
expect_eq "nopaths: stdout" "$(jobs_normal nopaths)" "$(
  jobs_head
  printf 'Données associées :\n'
  printf 'map[mysql_login:backup name_base:shop]\nmap[mysql_login:backup name_base:blog]\n'
  printf -- '--------------------------\n--------------------------\nPath save site: \n'
  printf -- '--------------------------\n'
)"
expect_match "nopaths: stderr" "$(tmux_stderr nopaths)" \
  "^${E2E_STAMP}Erreur lors du téléchargement: open : file does not exist$"

# --- A server whose sftp subsystem ends at once: the SFTP client cannot start.
jobs_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/site2", "nosftp"]]}'
echo "exit 1" >"$SANDBOX_DIR/sftp-server-command"
jobs_run nosftp Down Enter
rm -f "$SANDBOX_DIR/sftp-server-command"
expect_eq "nosftp: status" "$status" "1"
expect_eq "nosftp: stdout" "$(jobs_normal nosftp)" "$(
  jobs_head
  printf 'Données associées :\n'
  printf 'map[path_save_site:nosftp path_site_serveur:www/site2]\n'
  printf -- '--------------------------\n--------------------------\nPath save site: nosftp\n'
  printf -- '--------------------------\n'
)"
expect_match "nosftp: stderr" "$(tmux_stderr nosftp)" \
  "^${E2E_STAMP}Erreur connection: .+$"
[ ! -e "$SANDBOX_RUN/nosftp" ] || e2e_fail "nosftp: something was written"

# --- A job sheet with headers only: the listing header and nothing else.
jobs_sheet '{"jobs": [["path_site_serveur", "path_save_site"]]}'
jobs_run headers Down Enter
expect_eq "headers: status" "$status" "0"
expect_eq "headers: stdout" "$(jobs_normal headers)" "$(
  jobs_head
  printf 'Données associées :\n'
  jobs_tail
)"

e2e_finish
