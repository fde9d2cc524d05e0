#!/usr/bin/env bash
# Both backup jobs of the real binary in tmux for the 71st host of a host file, against the
# sandbox's sshd and MariaDB. The host's label starts with "F" (its Id is 70), which sorts after
# "/", digits and capitals: every cell of the job sheet is taken all the same, absolute paths, a
# database named with a capital and paths that start with a digit included. The 70 hosts above it
# are never connected to: only the sandbox's record carries the Id 70.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/far_host_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')

# 70 hosts on a documentation network, then the sandbox.
records=
for i in $(seq 1 70); do
  printf 'Host far%02d\n  HostName 192.0.2.%d\n  Port 22\n  User nobody\n' "$i" "$i"
  records+=$(printf '{%d far%02d 192.0.2.%d 22 nobody}' $((i - 1)) "$i" "$i")$'\n'
done >"$SANDBOX_RUN/hosts71"
printf 'Host sandbox\n  HostName 127.0.0.1\n  Port %s\n  User %s\n' "$SANDBOX_PORT" "$SANDBOX_USER" \
  >>"$SANDBOX_RUN/hosts71"
records+="{70 sandbox 127.0.0.1 $SANDBOX_PORT $SANDBOX_USER}"
head_lines() {
  printf '%s\ndebut de connection\n%s\n%s\nConnection ok \nDossier existe dejà\n' "$records" \
    "$SANDBOX_KEY" "$SANDBOX_KEY"
}
tail_line() { printf "\nYou have selected: 'F sandbox', which is the index 70\n"; }

# far_run NAME KEY...: runs sitepull on the long host file, picks the sandbox by searching for it
# and sends KEY... to the action menu; leaves the exit status in $status.
far_run() {
  local name=$1
  shift
  status=
  tmux_start "$name" "$SANDBOX_RUN" HOME="$SANDBOX_HOME" PATH_SSH_CONF=hosts71 -- "$SITEPULL"
  tmux_wait_for "$name" "Search: _" >/dev/null || {
    e2e_fail "$name: no host menu"
    return 1
  }
  tmux_type "$name" "sandbox"
  tmux_wait_for "$name" " > F sandbox" >/dev/null || {
    e2e_fail "$name: the search does not find the sandbox"
    return 1
  }
  tmux_send "$name" Enter
  e2e_action_menu "$name" "$@" || return 1
  status=$(tmux_wait_exit "$name")
}

# A database whose name starts with a capital, readable by the dump's login.
jobs_sql -e "CREATE DATABASE Blog; CREATE TABLE Blog.notes (id INT PRIMARY KEY, body TEXT);
  INSERT INTO Blog.notes VALUES (1, 'Majuscule'), (2, 'deux');
  GRANT SELECT, LOCK TABLES, SHOW VIEW, EVENT, TRIGGER ON Blog.* TO '$SANDBOX_DB_USER'@'localhost'"

# --- The database job: an absolute dump prefix, then a database with a capital saved under a
# prefix that starts with a digit.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", '"$password_json"', "shop", "'"$SANDBOX_RUN"'/Abs/"],
  [null, null, "Blog", "2nd/"]
]}'
rm -rf "$SANDBOX_SERVER_HOME/backup"/* "$SANDBOX_RUN/Abs" "$SANDBOX_RUN/2nd"
far_run database Enter
expect_eq "database: status" "$status" "0"
row() {
  printf -- '--------------------------\n--------------------------\n'
  printf 'MySQL User: backup\nMySQL Password: ********\nPath Save SQL: %s\nName Base: %s\n' "$1" "$2"
  printf -- '--------------------------\nbackup ok\n<progress>\nTéléchargement terminé: %s\n' "$1$2_STAMP.sql"
  printf 'Téléchargement terminé\n'
}
expect_eq "database: stdout" "$(jobs_normal database)" "$(
  head_lines
  printf 'Données associées :\n'
  printf 'map[mysql_login:backup mysql_pasw:******** name_base:shop path_save_sql:%s/Abs/]\n' "$SANDBOX_RUN"
  printf 'map[mysql_login: mysql_pasw:******** name_base:Blog path_save_sql:2nd/]\n'
  row "$SANDBOX_RUN/Abs/" shop
  row 2nd/ Blog
  tail_line
)"
expect_eq "database: stderr" "$(tmux_stderr database)" ""
expect_eq "database: local files" "$(cd "$SANDBOX_RUN" && ls -d Abs/* 2nd/* *.sql 2>/dev/null |
  sed -E 's/_[0-9]{8}_[0-9]{6}\.sql$/_STAMP.sql/')" "$(printf '2nd/Blog_STAMP.sql\nAbs/shop_STAMP.sql')"
for dump in "$SANDBOX_RUN"/Abs/shop_*.sql; do jobs_expect_restores "database: shop" "$dump" shop restored_shop; done
for dump in "$SANDBOX_RUN"/2nd/Blog_*.sql; do jobs_expect_restores "database: Blog" "$dump" Blog restored_blog; done

# --- The site job: an absolute remote directory copied into an absolute local one, then a remote
# directory with a capital copied into a local one that starts with a digit.
cp -r "$SANDBOX_SERVER_HOME/www/site2" "$SANDBOX_SERVER_HOME/www/Site2"
jobs_sheet '{"jobs": [
  ["path_site_serveur", "path_save_site"],
  ["'"$SANDBOX_SERVER_HOME"'/www/site1", "'"$work"'/Copies/one"],
  ["www/Site2", "2sites/two"]
]}'
rm -rf "$work/Copies" "$SANDBOX_RUN/2sites"
far_run site Down Enter
expect_eq "site: status" "$status" "0"
site_row() {
  printf -- '--------------------------\n--------------------------\n'
  printf 'Path save site: %s\n' "$1"
  printf -- '--------------------------\nTéléchargement terminé\n'
}
# The completion lines of each file are left out here; the copies are compared whole below.
expect_eq "site: stdout" "$(jobs_normal site | grep -v -e '^<progress>$' -e '^Téléchargement terminé: ')" "$(
  head_lines
  printf 'Données associées :\n'
  printf 'map[path_save_site:%s/Copies/one path_site_serveur:%s/www/site1]\n' "$work" "$SANDBOX_SERVER_HOME"
  printf 'map[path_save_site:2sites/two path_site_serveur:www/Site2]\n'
  site_row "$work/Copies/one"
  site_row 2sites/two
  tail_line
)"
expect_eq "site: stderr" "$(tmux_stderr site)" ""
diff -r "$SANDBOX_SERVER_HOME/www/site1" "$work/Copies/one" >&2 || e2e_fail "site: the first copy differs"
diff -r "$SANDBOX_SERVER_HOME/www/Site2" "$SANDBOX_RUN/2sites/two" >&2 || e2e_fail "site: the second copy differs"

e2e_finish
