#!/usr/bin/env bash
# Entries of a site tree that are not plain files or directories, with the real binary in tmux
# against the sandbox's sshd: a named pipe, a socket, a device and a symbolic link to a directory
# are skipped unopened, each with a line of its own, and the job goes on to the end; a symbolic
# link to a file is copied as the file it points to.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"
source "$SOURCE_DIR/tests/e2e/lib/faults.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/odd_entries_test.XXXXXX")
trap 'tmux_cleanup; faults_sandbox_stop; rm -rf "$work"' EXIT
faults_sandbox_start || e2e_no_sandbox

remote=$SANDBOX_SERVER_HOME/www/odd
mkdir -p "$remote/sub" "$SANDBOX_SERVER_HOME/www/storage"
printf 'a\n' >"$remote/a.txt"
printf 'z\n' >"$remote/z.txt"
printf 'b\n' >"$remote/sub/b.txt"
printf 'stored\n' >"$SANDBOX_SERVER_HOME/www/storage/kept.txt"
mkfifo "$remote/pipe"
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$remote/sock"
ln -s ../storage "$remote/storage"
ln -s a.txt "$remote/alias.txt"
want_skips=(
  "Ignoré (tube nommé): copy/pipe"
  "Ignoré (socket): copy/sock"
  "Ignoré (lien vers un dossier): copy/storage"
)
# A device, where this account may make one.
if mknod "$remote/null" c 1 3 2>/dev/null; then
  want_skips+=("Ignoré (périphérique): copy/null")
fi
faults_sheet '{"jobs": [["path_site_serveur", "path_save_site"], ["www/odd", "copy"]]}'

status=
faults_start odd Down Enter && status=$(tmux_wait_exit odd)
expect_eq "odd: status" "$status" "0"
out=$(tmux_stdout odd | tr '\r' '\n')
expect_eq "odd: skip lines" "$(printf '%s\n' "$out" | grep -a '^Ignoré' | sort)" \
  "$(printf '%s\n' "${want_skips[@]}" | sort)"
expect_eq "odd: completion lines" \
  "$(printf '%s\n' "$out" | grep -a '^Téléchargement terminé: ' | sort)" \
  "$(printf 'Téléchargement terminé: copy/%s\n' a.txt alias.txt sub/b.txt z.txt | sort)"
expect_eq "odd: local tree" "$(cd "$SANDBOX_RUN/copy" && find . | sort)" \
  "$(printf '%s\n' . ./a.txt ./alias.txt ./sub ./sub/b.txt ./z.txt)"
expect_eq "odd: the linked file's content" "$(cat "$SANDBOX_RUN/copy/alias.txt")" "a"
[ -L "$SANDBOX_RUN/copy/alias.txt" ] && e2e_fail "odd: the link was copied as a link"

e2e_finish
