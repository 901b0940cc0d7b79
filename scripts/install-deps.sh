#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libinih-dev
  libfmt-dev libre2-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  unicode-data python3 tzdata
  curl time
  bash zsh fish
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
