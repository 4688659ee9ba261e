#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; quick when all is there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

pkgs=(
  build-essential ccache cmake ninja-build pkg-config git ca-certificates
  libasio-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev libssl-dev libpcre2-dev libsqlite3-dev sqlite3
  libsecret-1-dev libzip-dev libarchive-dev libzstd-dev libbz2-dev zlib1g-dev libicu-dev
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  xvfb xauth dbus dbus-x11 python3-dbus fontconfig fonts-dejavu-core openbox imagemagick xdotool unzip tintin++ tf5 tmux stress-ng
  gnome-keyring
  chromium tinymux
)
# The trigger prefilter uses Hyperscan's literal mode where Debian ships it; elsewhere the
# build falls back to its own scanner.
if [ "$(dpkg --print-architecture)" = amd64 ]; then pkgs+=(libhyperscan-dev); fi
# Node comes with the machine on our hosts; Debian's own otherwise.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages for the page tests (pinned in package-lock.json).
if [ -f "$here/package-lock.json" ]; then
  stamp="$here/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/package-lock.json" "$stamp"; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/package-lock.json" "$stamp"
  fi
fi
