#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Safe to run again: apt-get skips what is already there.
# --fuzz also installs clang 16 and its runtime (libFuzzer and the sanitizers) for fuzzing builds.
set -euo pipefail

fuzz=false
for arg in "$@"; do
  case "$arg" in
    --fuzz) fuzz=true ;;
    *)
      echo "usage: $0 [--fuzz]" >&2
      exit 2
      ;;
  esac
done

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libinih-dev
  libfmt-dev libre2-dev libutf8proc-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  unicode-data python3 tzdata
  curl time
  bash zsh fish
  libarchive-dev dpkg-dev file man-db groff-base lintian hyperfine clang-tidy-16
  nginx tinyproxy nghttp2-server openssl util-linux mount
)
if [ "$fuzz" = true ]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${packages[@]}"
