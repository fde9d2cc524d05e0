#!/usr/bin/env bash
# Control bytes from the job sheet and the host file, through the real binary in tmux against the
# sandbox's sshd: a cell holding _x001B_]0;PWNED_x0007_ (which the workbook format decodes into
# ESC ] 0 ; PWNED BEL, a terminal title sequence), a local directory named with ESC [ 2 J (clear
# screen), and a host alias holding ESC. The record line, the listing of the job rows, the value
# line, the completion line and the final selection line show each control byte as \xHH: not one
# ESC or BEL byte reaches standard output. The host label's own leading character (a NUL byte
# for the first host) stays as it is in the final selection line.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/jobs.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/escaped_values_test.XXXXXX")
trap 'tmux_cleanup; jobs_sandbox_stop; rm -rf "$work"' EXIT
jobs_sandbox_start || e2e_no_sandbox

mkdir -p "$SANDBOX_SERVER_HOME/www/esc"
printf 'x\n' >"$SANDBOX_SERVER_HOME/www/esc/x.txt"
printf 'Host sand\033box\n  HostName 127.0.0.1\n  Port %s\n  User %s\n' "$SANDBOX_PORT" \
  "$SANDBOX_USER" >"$SANDBOX_RUN/hosts_esc"
jobs_sheet '{"jobs": [
  ["path_site_serveur", "path_save_site", "note"],
  ["www/esc", "copy_x001B_[2J", "_x001B_]0;PWNED_x0007_"]
]}'

status=
tmux_start esc "$SANDBOX_RUN" HOME="$SANDBOX_HOME" PATH_SSH_CONF=hosts_esc -- "$SITEPULL"
e2e_accept_host esc && e2e_action_menu esc Down Enter && status=$(tmux_wait_exit esc)
expect_eq "status" "$status" "0"
expect_eq "ESC and BEL bytes on standard output" \
  "$(tr -cd '\033\007' <"$(tmux_stdout_file esc)" | wc -c)" "0"
expect_eq "stdout" "$(jobs_normal esc)" "$(
  printf '{0 sand\\x1bbox 127.0.0.1 %s %s}\n' "$SANDBOX_PORT" "$SANDBOX_USER"
  printf 'debut de connection\n%s\n%s\nConnection ok \nDossier existe dejà\n' "$SANDBOX_KEY" \
    "$SANDBOX_KEY"
  printf 'Données associées :\n'
  printf 'map[note:\\x1b]0;PWNED\\x07 path_save_site:copy\\x1b[2J path_site_serveur:www/esc]\n'
  printf -- '--------------------------\n--------------------------\n'
  printf 'Path save site: copy\\x1b[2J\n'
  printf -- '--------------------------\n'
  printf '<progress>\nTéléchargement terminé: copy\\x1b[2J/x.txt\nTéléchargement terminé\n'
  printf "\nYou have selected: '\\\\0 sand\\\\x1bbox', which is the index 0\n"
)"
expect_eq "the copy, under its real name" "$(cat "$SANDBOX_RUN/copy"$'\033'"[2J/x.txt")" "x"

e2e_finish
