#!/usr/bin/env bash
# Listing and id completion at scale: the built binary against a loopback server that answers a
# fixed body of generated records, side by side with curl fetching the same body in the same run.
#
#   bench/list.sh [build-dir] [counts...]      (defaults: build, 10000 100000 1000000)
#
# For each count it reports the wall time (the median of runs that take turns) of `vantor list`,
# of `vantor __complete describe ""` and of `curl` alone, and the peak resident memory
# (/usr/bin/time -v) of each, with the body's size and the ratios that the targets use: list time
# over curl time, and list memory over the body. Output of the programs goes to /dev/null. Needs
# python3, curl and GNU time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
vantor="$(cd "$build" && pwd)/vantor"
[ -x "$vantor" ] || { echo "no binary at $vantor (build first)" >&2; exit 1; }
for tool in python3 curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home"
# A clean environment: nothing of the developer's configuration reaches the binary.
run_env=(env -i "PATH=/usr/bin:/bin" "HOME=$work/home" "TZ=UTC" "VANTOR_RETRIES=0")

peak_kib() {  # peak RSS of one run of the command, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

printf '%-8s %10s | %8s %8s | %8s %8s | %8s %8s | %6s %6s\n' \
  records body_MiB "list s" "list_MiB" "cmpl s" "cmpl_MiB" "curl s" "curl_MiB" t_ratio m_ratio
for n in "${counts[@]}"; do
  body="$work/body-$n.json"
  python3 "$here/gen-listing.py" "$n" >"$body"
  bytes=$(stat -c %s "$body")
  rm -f "$work/port"
  python3 "$here/answer-server.py" "$body" "$work/port" 60 &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  url="http://127.0.0.1:$(cat "$work/port")/api"
  runs=15
  [ "$n" -ge 1000000 ] && runs=9
  list_kib=$(peak_kib "${run_env[@]}" "VANTOR_ENDPOINT=$url" "$vantor" list)
  complete_kib=$(peak_kib "${run_env[@]}" "VANTOR_ENDPOINT=$url" "$vantor" __complete describe '')
  curl_kib=$(peak_kib curl -s -o /dev/null "$url/uploads")
  # The three commands take turns, one run each per round after a warm-up round, so that a burst
  # of load from elsewhere falls on all of them alike; the ratio is taken round by round.
  python3 - "$n" "$bytes" "$runs" "$list_kib" "$complete_kib" "$curl_kib" "$url" "$vantor" \
    "$work/home" <<'PY'
import statistics, subprocess, sys, time
n, b, runs, lk, ck, uk, url, vantor, home = sys.argv[1:]
b, runs = int(b), int(runs)
env = {"PATH": "/usr/bin:/bin", "HOME": home, "TZ": "UTC", "VANTOR_RETRIES": "0",
       "VANTOR_ENDPOINT": url}
commands = {
    "list": ([vantor, "list"], env),
    "complete": ([vantor, "__complete", "describe", ""], env),
    "curl": (["curl", "-s", "-o", "/dev/null", "-X", "GET", "--data-binary", "{}",
              url + "/uploads"], None),
}
times = {name: [] for name in commands}
for round_ in range(runs + 1):
    for name, (argv, e) in commands.items():
        start = time.perf_counter()
        subprocess.run(argv, env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        if round_ > 0:
            times[name].append(time.perf_counter() - start)
med = {name: statistics.median(t) for name, t in times.items()}
ratio = statistics.median(l / c for l, c in zip(times["list"], times["curl"]))
mib = lambda kib: int(kib) / 1024
print("%-8s %10.1f | %8.3f %8.1f | %8.3f %8.1f | %8.3f %8.1f | %6.1f %6.2f" % (
    n, b / 2**20, med["list"], mib(lk), med["complete"], mib(ck), med["curl"], mib(uk),
    ratio, int(lk) * 1024 / b))
PY
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  rm -f "$body"
done
echo "times: medians of interleaved runs; t_ratio: median of list time / curl time in the same"
echo "round; m_ratio: list peak RSS / body bytes"
