#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev qt6-tools-dev qt6-base-dev-tools
  libsqlite3-dev libsqlitecpp-dev sqlite3 nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev pybind11-dev python3-dev python3-numpy python3-pandas
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libseccomp-dev qtkeychain-qt6-dev
  fonts-noto-cjk xvfb xauth x11-apps imagemagick
  gnome-keyring libsecret-1-0 dbus-daemon dbus-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Another installer holding the package lock (a second build started at the same time) is waited
# for instead of failing at once.
apt_wait=(-o DPkg::Lock::Timeout=900)
$SUDO apt-get "${apt_wait[@]}" update -q
$SUDO apt-get "${apt_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
