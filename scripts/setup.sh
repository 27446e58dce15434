#!/usr/bin/env bash
# Installs what this machine lacks for building and testing: the Debian
# packages listed in scripts/packages/*.txt and the npm packages pinned by each
# package-lock.json under tests/ and bench/. Safe to run again; does nothing
# when everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for pkg in $(cat scripts/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for lock in $(find tests bench -name package-lock.json -not -path '*/node_modules/*' 2>/dev/null); do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.orvik-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$lock" "$stamp"
  fi
done
