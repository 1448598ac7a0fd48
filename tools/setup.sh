#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project.
set -eu
packages=(cmake ninja-build pkg-config g++ binutils libgtest-dev libcli11-dev
          libunicorn-dev libcapstone-dev libncurses-dev libpng-dev libexpat1-dev libvterm-dev dosbox bochs bochsbios
          vgabios bochs-term console-data python3 libcmark-gfm-dev libcmark-gfm-extensions-dev nettle-dev chromium
          fonts-dejavu-core parallel clang-format git)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
