#!/usr/bin/env bash
# Builds the Debian packages in Release: vantor (the client, its manual page and completions) and
# vantor-devserver. The .deb files land in build-release/.
#   scripts/package.sh                 build them
#   scripts/package.sh --lintian       and check them with lintian: any error or warning fails
#   scripts/package.sh --reproducible  and build them once more from scratch in another folder
#                                      (build-release-again/), which must give the same bytes
#   scripts/package.sh --install       and install them with apt-get, and check the installed
#                                      files: vantor --version, man vantor, a completion in bash
# The options can be combined. SOURCE_DATE_EPOCH, when not set, is the time of the last commit:
# it is the time stamp of every file in the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

lintian=false reproducible=false install=false
for arg in "$@"; do
  case "$arg" in
    --lintian) lintian=true ;;
    --reproducible) reproducible=true ;;
    --install) install=true ;;
    *)
      echo "usage: $0 [--lintian] [--reproducible] [--install]" >&2
      exit 2
      ;;
  esac
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
fi
if [ -n "$SOURCE_DATE_EPOCH" ]; then export SOURCE_DATE_EPOCH; fi
# The modes of the packaged files and folders must not depend on the caller's umask.
umask 022
export LC_ALL=C.UTF-8

# build_packages DIR: a Release build in DIR and the two packages from it.
build_packages() {
  local dir=$1
  # Warnings are not errors here: the test builds hold that line, and at -O3 g++ 12 reports false
  # -Wrestrict findings inside std::string.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR_WERROR=OFF \
    -DVANTOR_TESTS=OFF -DVANTOR_BENCHMARKS=OFF
  cmake --build "$dir" -j "${JOBS:-3}"
  (cd "$dir" && rm -f ./*.deb && cpack -G DEB)
}

dir=build-release
build_packages "$dir"
ls -1 "$dir"/*.deb

if [ "$lintian" = true ]; then
  echo "== lintian"
  # Tags of the levels error and warning fail; lintian prints nothing when there are none.
  lintian --fail-on error,warning "$dir"/vantor_*.deb "$dir"/vantor-devserver_*.deb
  echo "== groff on the manual pages"
  # groff's warnings (-ww) about the pages' roff; it prints nothing for pages without faults.
  for page in "$dir"/docs/man/*.1.gz; do
    warnings=$(zcat "$page" | groff -man -ww -z -t 2>&1)
    if [ -n "$warnings" ]; then echo "$page: $warnings" >&2; exit 1; fi
    lexgrog "$page"
  done
fi

if [ "$reproducible" = true ]; then
  echo "== a second build of the same commit, from scratch"
  again=build-release-again
  rm -rf "$again"
  build_packages "$again"
  for deb in "$dir"/*.deb; do
    cmp "$deb" "$again/$(basename "$deb")"
    echo "same bytes: $(basename "$deb")"
  done
fi

if [ "$install" != true ]; then exit 0; fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -q --no-install-recommends man-db "./$dir"/vantor_*.deb \
  "./$dir"/vantor-devserver_*.deb

echo "== installed files"
dpkg -L vantor | grep -E '^/usr/(bin|share/(man|bash-completion|zsh|fish|doc))/.*vantor'
echo "== apt show vantor"
apt-cache show vantor | sed -n '/^Description/,$p'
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
# Every section, and a subsection for every command that the help texts name.
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "GLOBAL OPTIONS" CONFIGURATION ENVIRONMENT \
  FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$page" || { echo "man vantor has no section $section" >&2; exit 1; }
done
commands_below() {
  /usr/bin/vantor "$@" --help | sed -n '/^Available Commands:/,/^$/s/^  \([^ ]*\) .*/\1/p' |
    while read -r command; do
      echo "$* $command" | sed 's/^ //'
      commands_below "$@" "$command"
    done
}
count=0
while read -r command; do
  grep -qx "   vantor $command" <<<"$page" || { echo "man vantor lacks 'vantor $command'" >&2; exit 1; }
  count=$((count + 1))
done < <(commands_below)
echo "man vantor: every section, and all $count commands"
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
