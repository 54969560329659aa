#!/bin/sh
# Installs what building and testing need and a fresh machine may lack.
set -e
need=""
for pkg in cmake g++ make libgtest-dev libgmock-dev zlib1g-dev libisal-dev python3 unzip zip p7zip-full mtools dosfstools libarchive-tools time strace; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
  echo "Installing:$need"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
fi
