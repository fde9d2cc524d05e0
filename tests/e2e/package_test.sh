#!/usr/bin/env bash
# What the build installs and packages: the manual page lints clean and renders, cmake --install
# puts the binary and the page where man finds them, and cpack makes sitepull_VERSION_ARCH.deb
# holding exactly those two, with the dependencies of the binary's shared libraries.
set -uo pipefail
source "$SOURCE_DIR/tests/e2e/lib/tmux.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/package_test.XXXXXX")
trap 'tmux_cleanup; rm -rf "$work"' EXIT
page=$BUILD_DIR/man/sitepull.1

# --- The page: no warning from groff at its strictest, nor from mandoc's lint (style included)
# where mandoc is installed.
expect_eq "groff -ww" "$(groff -ww -z -man "$page" 2>&1)" ""
if command -v mandoc >/dev/null; then
  expect_eq "mandoc -T lint" "$(mandoc -T lint "$page" 2>&1)" ""
fi
rendered=$(MANWIDTH=80 MANPAGER=cat man -l "$page" 2>"$work/man.err")
expect_eq "man -l: stderr" "$(cat "$work/man.err")" ""
expect_match "man -l: the version" "$rendered" "sitepull $SITEPULL_VERSION"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS SETTINGS FILES "EXIT STATUS" EXAMPLES RESTORING; do
  printf '%s\n' "$rendered" | grep -qx "$section" || e2e_fail "man -l: no section $section"
done
for text in "--host alias --job sql|site" "mysql_login" "path_save_site" "crontab" "mysql -u user -p database <"; do
  [[ $rendered == *"$text"* ]] || e2e_fail "man -l: no \"$text\""
done

# --- cmake --install into a scratch prefix.
cmake --install "$BUILD_DIR" --prefix "$work/prefix" >/dev/null || e2e_fail "cmake --install fails"
expect_eq "installed files" "$(cd "$work/prefix" && find . -type f | sort)" \
  "$(printf './bin/sitepull\n./share/man/man1/sitepull.1.gz')"
expect_eq "installed --version" "$("$work/prefix/bin/sitepull" --version)" "sitepull $SITEPULL_VERSION"
expect_eq "man finds the installed page" "$(MANPATH="$work/prefix/share/man" man -w sitepull)" \
  "$work/prefix/share/man/man1/sitepull.1.gz"
expect_eq "the installed page is the built one" "$(gzip -dc "$work/prefix/share/man/man1/sitepull.1.gz")" \
  "$(cat "$page")"

# --- The Debian package, made from this build into a folder of its own.
arch=$(dpkg --print-architecture)
deb=$work/deb/sitepull_${SITEPULL_VERSION}_$arch.deb
cpack -G DEB -B "$work/deb" --config "$BUILD_DIR/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; e2e_fail "cpack fails"; }
expect_eq "package file" "$(cd "$work/deb" && ls ./*.deb)" "./${deb##*/}"
expect_eq "package contents" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)" \
  "$(printf './usr/bin/sitepull\n./usr/share/man/man1/sitepull.1.gz')"
expect_eq "package name" "$(dpkg-deb -f "$deb" Package)" "sitepull"
expect_eq "package version" "$(dpkg-deb -f "$deb" Version)" "$SITEPULL_VERSION"
expect_eq "package architecture" "$(dpkg-deb -f "$deb" Architecture)" "$arch"
# Every library the binary loads by name is in the dependencies, by its package.
depends=$(dpkg-deb -f "$deb" Depends)
for library in $(objdump -p "$BUILD_DIR/sitepull" | awk '$1 == "NEEDED" {print $2}'); do
  file=$(ldconfig -p | awk -v lib="$library" '$1 == lib {print $NF; exit}')
  owner=$(dpkg -S "$(readlink -f "$file")" 2>/dev/null | head -n 1 | cut -d: -f1)
  [[ -n $owner ]] || owner=$(dpkg -S "$file" 2>/dev/null | head -n 1 | cut -d: -f1)
  [[ -n $owner ]] || { e2e_fail "no package holds $library"; continue; }
  [[ ", $depends," == *", $owner ("* || ", $depends," == *", $owner,"* ]] ||
    e2e_fail "Depends lacks $owner (for $library): $depends"
done

e2e_finish
