#!/usr/bin/env bash
# Builds the launcher's .deb with CPack into a scratch folder and checks it:
# what it holds, its control fields (among them the section and description
# that apt show gives), that it unpacks into a root of its own, and that its
# desktop entry makes GIO hand an orvik-p2p:// link to orvik_launcher as the
# first argument (a recording stand-in answers to that name, first on PATH,
# since the real program needs a display).
# Usage: check-deb.sh <build>/CPackConfig.cmake
set -euo pipefail
config=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }
for tool in cpack dpkg-deb desktop-file-validate update-desktop-database gio; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/packages/page.txt)"
done

if ! cpack --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
mapfile -t debs < <(find "$work/out" -maxdepth 1 -name '*.deb')
[ "${#debs[@]}" -eq 1 ] || fail "expected one .deb, found ${#debs[@]}"
deb=${debs[0]}
echo "check-deb: built $(basename "$deb")"

# Contents: exactly the program and the desktop entry, besides folders.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected=$'./usr/bin/orvik_launcher\n./usr/share/applications/orvik-launcher.desktop'
[ "$files" = "$expected" ] || fail "unexpected contents:"$'\n'"$files"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvik-launcher ] || fail "Package: $(field Package)"
[ "$(field Version)" = 0.1.0 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -I "$deb" >/dev/null

# What apt show says: a section that fits, a summary under 80 columns that is
# not CPack's placeholder, and below it a few lines saying what the program
# does, each within 80 columns.
[ "$(field Section)" = games ] || fail "Section: $(field Section)"
description=$(field Description)
summary=$(head -n 1 <<<"$description")
body=$(tail -n +2 <<<"$description")
[ -n "$summary" ] && [ "${#summary}" -lt 80 ] || fail "summary empty or 80 columns or more: '$summary'"
! grep -qi "built using CMake" <<<"$description" || fail "CPack's placeholder description:"$'\n'"$description"
[ "$(grep -c '[a-z]' <<<"$body")" -ge 3 ] || fail "no description below the summary:"$'\n'"$description"
for words in "mods folder" "orvik-p2p://" "SHA-256" "libp2p peer node"; do
  grep -qF "$words" <<<"$body" || fail "the description does not mention $words:"$'\n'"$body"
done
long=$(awk 'length > 80' <<<"$body")
[ -z "$long" ] || fail "description lines over 80 columns:"$'\n'"$long"

# Unpacked into a root of its own.
root="$work/root"
dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/orvik_launcher" ] || fail "program not executable"
entry="$root/usr/share/applications/orvik-launcher.desktop"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'Exec=orvik_launcher %u' "$entry" || fail "Exec line"
grep -qx 'MimeType=x-scheme-handler/orvik-p2p;' "$entry" || fail "MimeType line"
# The window's WM_CLASS instance and Wayland app id (tests/app/window_test.sh).
grep -qx 'StartupWMClass=com.orvik.launcher' "$entry" || fail "StartupWMClass line"

# Opening a share link through GIO, with only this root's applications known.
update-desktop-database "$root/usr/share/applications"
mkdir -p "$work/bin" "$work/home"
printf '#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > "%s/args"\n' "$work" >"$work/bin/orvik_launcher"
chmod +x "$work/bin/orvik_launcher"
link='orvik-p2p://2f6d6f64737c7c7c5b5d'
env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" XDG_DATA_HOME="$work/home" \
  XDG_DATA_DIRS="$root/usr/share" XDG_CONFIG_DIRS="$work/etc" gio open "$link"
for _ in $(seq 50); do [ -s "$work/args" ] && break; sleep 0.1; done
[ "$(cat "$work/args" 2>/dev/null)" = $'1\n'"$link" ] || fail "gio open passed: $(cat "$work/args" 2>/dev/null)"
echo "check-deb: gio open hands the link to orvik_launcher as its only argument"
echo "check-deb: ok"
