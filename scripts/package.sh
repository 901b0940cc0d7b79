#!/usr/bin/env bash
# Builds the Debian packages in Release: vantor (the client, its manual page and completions) and
# vantor-devserver. The .deb files land in build-release/.
#   scripts/package.sh            build them
#   scripts/package.sh --install  build them, install them with apt-get, and check the installed
#                                 files: vantor --version, man vantor, a completion in bash
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-release
# Warnings are not errors here: the test builds hold that line, and at -O3 g++ 12 reports false
# -Wrestrict findings inside std::string.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR_WERROR=OFF \
  -DVANTOR_TESTS=OFF -DVANTOR_BENCHMARKS=OFF
cmake --build "$dir" -j "${JOBS:-3}"
(cd "$dir" && rm -f ./*.deb && cpack -G DEB)
ls -1 "$dir"/*.deb

if [ "${1:-}" != "--install" ]; then exit 0; fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -q --no-install-recommends man-db "./$dir"/vantor_*.deb \
  "./$dir"/vantor-devserver_*.deb

echo "== installed files"
dpkg -L vantor | grep -E '^/usr/(bin|share/(man|bash-completion|zsh|fish))/.*vantor' 
echo "== vantor --version"
/usr/bin/vantor --version
echo "== man vantor"
if [ -e /usr/share/man/man1/vantor.1.gz ]; then
  page=$(MANWIDTH=80 MANPAGER=cat man vantor)
else
  # Minimal images tell dpkg to leave manual pages out (path-exclude in /etc/dpkg/dpkg.cfg.d);
  # then the page is read from the package itself.
  echo "(dpkg left /usr/share/man out here; reading the page from the package)"
  page=$(dpkg-deb --fsys-tarfile "./$dir"/vantor_*.deb | tar -xOf - ./usr/share/man/man1/vantor.1.gz |
    MANWIDTH=80 MANPAGER=cat man -l -)
fi
sed -n '1,8p' <<<"$page"
grep -q 'vantor form create' <<<"$page"
echo "== bash completion of 'vantor fo' from the installed file"
got=$(env -i HOME="$(mktemp -d)" PATH=/usr/bin:/bin bash --norc --noprofile -c '
  source /usr/share/bash-completion/completions/vantor
  COMP_WORDS=(vantor fo); COMP_CWORD=1; COMP_LINE="vantor fo"; COMP_POINT=${#COMP_LINE}
  _vantor_complete vantor fo vantor
  printf "%s\n" "${COMPREPLY[@]}"')
echo "$got"
echo "$got" | grep -qx 'form' || { echo "completion did not offer form" >&2; exit 1; }
echo "== fish completion of 'vantor fo' from the installed file"
env -i HOME="$(mktemp -d)" PATH=/usr/bin:/bin fish --no-config -c \
  "source /usr/share/fish/vendor_completions.d/vantor.fish; complete -C'vantor fo'" | grep '^form'
echo "== vantor-devserver --help"
/usr/bin/vantor-devserver --help | head -1
