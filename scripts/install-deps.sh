#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
set -euo pipefail
# One package a line.
packages=(
  g++
  cmake
  ninja-build
  pkgconf
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libcli11-dev
  nlohmann-json3-dev
  libexpat1-dev
  locales
  binutils
  chromium
  clang
  libclang-rt-dev
  python3-dev
  python3-numpy
  python3-pytest
  pybind11-dev
  python3-pybind11
  python3-setuptools
  python3-wheel
  python3-pip
  python3-venv
  # The Windows DLLs: the MinGW-w64 cross compiler (POSIX thread model)
  # and wine64, which runs their tests.
  g++-mingw-w64-x86-64-posix
  wine64
  # The API's SigMF metadata (JSON) and MATLAB files.
  libmatio-dev
  # Peers of the benchmarks only (never linked into the libraries).
  libfftw3-dev
  python3-scipy
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
