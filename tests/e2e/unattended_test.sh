#!/usr/bin/env bash
# The unattended run of the real binary (sitepull --host ALIAS --job sql|site) as cron starts it:
# a session of its own with no controlling terminal (setsid), standard input from /dev/null, no
# TERM, standard output and standard error into files. Against the sandbox's sshd and MariaDB,
# both jobs print the lines of the same job run through the menus, less the menus, the progress
# lines and the final selection line; the first run against a server without backup/ makes it and
# runs the job; every failure is one dated line on standard error and status 1; bad arguments are
# status 2 with the usage; --help and --version status 0.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/unattended_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox
password_json=$(printf '%s' "$SANDBOX_DB_PASSWORD" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')

# unattended NAME DIR [VAR=value...] -- ARG...: runs sitepull in DIR with no terminal at all; its
# status in $status, its output in $work/NAME.out and $work/NAME.err.
unattended() {
  local name=$1 dir=$2 vars=()
  shift 2
  while [[ $# -gt 0 && $1 != -- ]]; do
    vars+=("$1")
    shift
  done
  shift
  (cd "$dir" && setsid -w env -i PATH="$PATH" HOME="$SANDBOX_HOME" LANG=C.UTF-8 "${vars[@]}" \
    "$SITEPULL" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err")
  status=$?
}
out() { cat "$work/$1.out"; }
err() { cat "$work/$1.err"; }

# menus_left_out: the normal form of a menu run's output (jobs_normal) less what the unattended
# run leaves out: the progress lines and the final selection line.
menus_left_out() { sed -e '/^<progress>$/d' -e "/^You have selected: '/d"; }

# expect_log_line WHAT NAME MESSAGE: standard error is the one dated line MESSAGE.
expect_log_line() {
  local text
  text=$(err "$2")
  expect_eq "$1: stderr lines" "$(wc -l <"$work/$2.err")" "1"
  expect_eq "$1: stderr" "${text:20}" "$3"
  expect_match "$1: stderr's date" "$text" "^${E2E_STAMP}"
}

# expect_written NAME JOB: what the run NAME of JOB wrote: the dumps load back into the rows of
# their databases and stay on the server; the sites are copies of the server's trees.
expect_written() {
  local name=$1 dumps dump db pair
  if [[ $2 == sql ]]; then
    mapfile -t dumps < <(sed -n 's/^Téléchargement terminé: \(dumps\/.*\.sql\)$/\1/p' "$work/$name.out")
    expect_eq "$name: dumps" "${#dumps[@]}" "2"
    for dump in "${dumps[@]}"; do
      db=${dump#dumps/}
      jobs_expect_restores "$name: $dump" "$SANDBOX_RUN/$dump" "${db%%_*}" restored
    done
    expect_eq "$name: dumps kept on the server" \
      "$(cd "$SANDBOX_SERVER_HOME/backup" && ls | sed -E 's/_[0-9]{8}_[0-9]{6}\.sql$/_STAMP.sql/' | sort)" \
      "$(printf 'blog_STAMP.sql\nshop_STAMP.sql')"
  else
    for pair in "www/site1 sites/site1" "www/site2 sites/deeper/site2"; do
      set -- $pair
      diff -r "$SANDBOX_SERVER_HOME/$1" "$SANDBOX_RUN/$2" >&2 || e2e_fail "$name: $2 differs from $1"
    done
  fi
}

# --- Both jobs, the folder on the server there already: the lines of the menu run of the same job
# on the same sheet, less the menus.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql", "path_site_serveur", "path_save_site"],
  ["backup", '"$password_json"', "shop", "dumps/", "www/site1", "sites/site1"],
  [null, null, "blog", "dumps/", "www/site2", "sites/deeper/site2"]
]}'
job_cases=(
  # job  keys in the action menu
  "sql   Enter"
  "site  Down,Enter"
)
for c in "${job_cases[@]}"; do
  read -r job keys <<<"$c"
  IFS=, read -r -a key_list <<<"$keys"
  rm -rf "$SANDBOX_RUN/dumps" "$SANDBOX_RUN/sites" "$SANDBOX_SERVER_HOME/backup"/*
  jobs_run "menus-$job" "${key_list[@]}"
  expect_eq "menus-$job: status" "$status" "0"
  rm -rf "$SANDBOX_RUN/dumps" "$SANDBOX_RUN/sites" "$SANDBOX_SERVER_HOME/backup"/*
  unattended "$job" "$SANDBOX_RUN" -- --host sandbox --job "$job"
  expect_eq "$job: status" "$status" "0"
  expect_eq "$job: stderr" "$(err "$job")" ""
  expect_eq "$job: stdout" "$(jobs_normal_text <"$work/$job.out")" \
    "$(jobs_normal "menus-$job" | menus_left_out)"
  # Nothing rewrites itself in a file.
  expect_eq "$job: carriage returns" "$(tr -cd '\r' <"$work/$job.out" | wc -c)" "0"
  expect_written "$job" "$job"
done

# --- Standard output a terminal: the progress lines are written, and the screen shows the lines
# of the menu run less its menus and final line.
TMUX_WIDTH=200
TMUX_HEIGHT=50
TMUX_PANE_STDOUT=1 tmux_start pane "$SANDBOX_RUN" HOME="$SANDBOX_HOME" -- "$SITEPULL" -H sandbox -j site
expect_eq "pane: status" "$(tmux_wait_exit pane)" "0"
expect_eq "pane: stderr" "$(tmux_stderr pane)" ""
expect_eq "pane: the screen" "$(tmux_capture pane | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')" "$(
  printf '%s\n' "$TMUX_BANNER"
  tmux_stdout menus-site | tmux_render | sed "/^You have selected: '/d"
  printf '%s' "$TMUX_AFTER"
)"
expect_match "pane: progress lines" "$(tmux_capture pane)" "100.00% téléchargé..."

# --- The first run against a server without backup/: the folder is made and the job runs at once,
# without "Dossier existe dejà".
for c in "${job_cases[@]}"; do
  read -r job keys <<<"$c"
  rm -rf "$SANDBOX_RUN/dumps" "$SANDBOX_RUN/sites" "$SANDBOX_SERVER_HOME/backup"
  unattended "first-$job" "$SANDBOX_RUN" -- -H sandbox -j "$job"
  expect_eq "first-$job: status" "$status" "0"
  expect_eq "first-$job: stderr" "$(err "first-$job")" ""
  expect_eq "first-$job: stdout" "$(jobs_normal_text <"$work/first-$job.out")" \
    "$(jobs_normal "menus-$job" | menus_left_out | sed '/^Dossier existe dejà$/d')"
  [[ -d $SANDBOX_SERVER_HOME/backup ]] || e2e_fail "first-$job: the folder backup was not made"
  expect_written "first-$job" "$job"
done

# --- Failures: one dated line on standard error, status 1, and the lines printed up to there.
printf 'PK\003\004 a zip header and nothing after it' >"$SANDBOX_RUN/damaged.xlsx"
mkdir -p "$SANDBOX_RUN/empty"
record=$(jobs_record)
connected=$(printf '%s\ndebut de connection\n%s\n%s\nConnection ok \nDossier existe dejà' \
  "$record" "$SANDBOX_KEY" "$SANDBOX_KEY")
failure_cases=(
  # name | directory | VAR=value | arguments | standard output | the log line's message
  "unknown alias|$SANDBOX_RUN||--host nosuch --job sql|$record|No host \"nosuch\" in the host file \"$SANDBOX_HOST_FILE\""
  "alias of another letter case|$SANDBOX_RUN||--host SANDBOX --job site|$record|No host \"SANDBOX\" in the host file \"$SANDBOX_HOST_FILE\""
  "unknown job|$SANDBOX_RUN||--host sandbox --job nightly||Unknown job \"nightly\": the jobs are sql and site"
  "damaged sheet, sql|$SANDBOX_RUN|PATH_FOLDER_EXEL=damaged.xlsx|--host sandbox --job sql|$connected
zip: the archive is truncated or damaged|Failed to open the job sheet: damaged.xlsx"
  "missing sheet, site|$SANDBOX_RUN|PATH_FOLDER_EXEL=missing.xlsx|--host sandbox --job site|$connected
open missing.xlsx: no such file or directory|Failed to open the job sheet: missing.xlsx"
  "no .env|$SANDBOX_RUN/empty||--host sandbox --job sql||Error loading .env file"
)
mkdir -p "$SANDBOX_SERVER_HOME/backup"
for c in "${failure_cases[@]}"; do
  IFS='|' read -r -d '' what dir var words want_out want_log <<<"$c"
  want_log=${want_log%$'\n'}
  vars=()
  [[ -n $var ]] && vars=("$var")
  read -r -a argv <<<"$words"
  unattended fail "$dir" "${vars[@]}" -- "${argv[@]}"
  expect_eq "$what: status" "$status" "1"
  expect_eq "$what: stdout" "$(out fail | tr '\0' '@')" "$(printf '%s' "$want_out" | tr '\0' '@')"
  expect_log_line "$what" fail "$want_log"
done

# A dump that fails (a wrong password): the job's fatal line, nothing downloaded, nothing left on
# the server.
jobs_sheet '{"jobs": [
  ["mysql_login", "mysql_pasw", "name_base", "path_save_sql"],
  ["backup", "wrong", "shop", "wrong/"]
]}'
rm -rf "$SANDBOX_SERVER_HOME/backup"/*
unattended wrong "$SANDBOX_RUN" -- --host sandbox --job sql
expect_eq "wrong password: status" "$status" "1"
expect_eq "wrong password: stdout" "$(out wrong | tr '\0' '@')" "$(
  printf '%s\n' "$connected" | tr '\0' '@'
  printf 'Données associées :\n'
  printf 'map[mysql_login:backup mysql_pasw:******** name_base:shop path_save_sql:wrong/]\n'
  printf -- '--------------------------\n--------------------------\n'
  printf 'MySQL User: backup\nMySQL Password: ********\nPath Save SQL: wrong/\nName Base: shop\n'
  printf -- '--------------------------'
)"
# mysqldump's own words come first, undated, then the one dated line.
expect_eq "wrong password: dated lines" "$(grep -cE "^${E2E_STAMP}" "$work/wrong.err")" "1"
expect_eq "wrong password: the last line" "$(tail -n 1 "$work/wrong.err" | cut -c21-)" \
  "Failed to run commandBackup: Process exited with status 2"
expect_match "wrong password: mysqldump's words" "$(head -n 1 "$work/wrong.err")" \
  "^mysqldump: .*Access denied for user 'backup'"
expect_eq "wrong password: dumps left on the server" "$(ls -A "$SANDBOX_SERVER_HOME/backup")" ""
[ ! -e "$SANDBOX_RUN/wrong" ] || e2e_fail "wrong password: something was downloaded"

# --- --help and --version: status 0, anywhere, without .env.
unattended help "$SANDBOX_RUN/empty" -- --help
expect_eq "--help: status" "$status" "0"
expect_eq "--help: stderr" "$(err help)" ""
expect_match "--help: usage" "$(out help)" $'^Usage: sitepull\n.*--host ALIAS --job sql\\|site'
for c in "-h|help" "--version|version" "-V|version"; do
  IFS='|' read -r word want <<<"$c"
  unattended short "$SANDBOX_RUN/empty" -- "$word"
  expect_eq "$word: status" "$status" "0"
  expect_eq "$word: stderr" "$(err short)" ""
  if [[ $want == help ]]; then
    expect_eq "$word: stdout" "$(out short)" "$(out help)"
  else
    expect_eq "$word: stdout" "$(out short)" "sitepull $SITEPULL_VERSION"
  fi
done

# --- Bad arguments: status 2, nothing on standard output, the error and the usage on standard error.
bad_cases=(
  "--bogus|unrecognized option '--bogus'"
  "-x|invalid option -- 'x'"
  "--host|option '--host' requires an argument"
  "--host sandbox -j|option requires an argument -- 'j'"
  "--version=2|option '--version' doesn't allow an argument"
  "sandbox|unexpected argument 'sandbox'"
  "--host sandbox|--host needs --job sql|site"
  "--job sql|--job needs --host ALIAS"
)
for c in "${bad_cases[@]}"; do
  IFS='|' read -r words want <<<"$c"
  read -r -a argv <<<"$words"
  unattended bad "$SANDBOX_RUN" -- "${argv[@]}"
  expect_eq "$words: status" "$status" "2"
  expect_eq "$words: stdout" "$(out bad)" ""
  expect_eq "$words: stderr" "$(err bad)" "sitepull: $want
$(out help)"
done

e2e_finish
