#!/usr/bin/env bash
# Builds vantor and shows what it can do. For now that is its help text; once the loopback demo
# server exists this becomes a round trip (upload, list, download, delete) against it.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DVANTOR_WERROR=ON >/dev/null
cmake --build build --target vantor
echo
./build/vantor --help
