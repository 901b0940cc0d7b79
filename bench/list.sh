#!/usr/bin/env bash
# Listing and id completion at scale: the built binary against a loopback server that answers a
# fixed body of generated records, side by side with curl fetching the same body in the same run.
#
#   bench/list.sh [build-dir] [counts...]      (defaults: build, 10000 100000 1000000)
#
# For each count it reports the wall time (hyperfine: mean and standard deviation) of
# `vantor list`, of `vantor __complete describe ""` and of `curl` alone, and the peak resident
# memory (/usr/bin/time -v) of each, with the body's size and the ratios that the targets use:
# list time over curl time, and list memory over the body. Output of the programs goes to
# /dev/null. Needs python3, hyperfine, curl and GNU time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
vantor="$(cd "$build" && pwd)/vantor"
[ -x "$vantor" ] || { echo "no binary at $vantor (build first)" >&2; exit 1; }
for tool in python3 hyperfine curl /usr/bin/time; do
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

mean_s() {  # mean and sd of a hyperfine JSON export
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.4f %.4f" % (r["mean"], r["stddev"]))' "$1"
}

printf '%-8s %10s | %-17s %8s | %-17s %8s | %-17s %8s | %6s %6s\n' \
  records body_MiB "list s" "list_MiB" "complete s" "cmpl_MiB" "curl s" "curl_MiB" \
  t_ratio m_ratio
for n in "${counts[@]}"; do
  body="$work/body-$n.json"
  python3 "$here/gen-listing.py" "$n" >"$body"
  bytes=$(stat -c %s "$body")
  rm -f "$work/port"
  python3 "$here/answer-server.py" "$body" "$work/port" 60 &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  url="http://127.0.0.1:$(cat "$work/port")/api"
  runs=10
  [ "$n" -ge 1000000 ] && runs=3
  hyperfine -N -w 1 -r "$runs" --export-json "$work/list.json" \
    "${run_env[*]} VANTOR_ENDPOINT=$url $vantor list" >/dev/null
  hyperfine -N -w 1 -r "$runs" --export-json "$work/complete.json" \
    "${run_env[*]} VANTOR_ENDPOINT=$url $vantor __complete describe ''" >/dev/null
  hyperfine -N -w 1 -r "$runs" --export-json "$work/curl.json" \
    "curl -s -o /dev/null -X GET --data-binary {} $url/uploads" >/dev/null
  list_kib=$(peak_kib "${run_env[@]}" "VANTOR_ENDPOINT=$url" "$vantor" list)
  complete_kib=$(peak_kib "${run_env[@]}" "VANTOR_ENDPOINT=$url" "$vantor" __complete describe '')
  curl_kib=$(peak_kib curl -s -o /dev/null "$url/uploads")
  read -r list_t list_sd < <(mean_s "$work/list.json")
  read -r comp_t comp_sd < <(mean_s "$work/complete.json")
  read -r curl_t curl_sd < <(mean_s "$work/curl.json")
  python3 - "$n" "$bytes" "$list_t" "$list_sd" "$list_kib" "$comp_t" "$comp_sd" "$complete_kib" \
    "$curl_t" "$curl_sd" "$curl_kib" <<'PY'
import sys
n, b, lt, lsd, lk, ct, csd, ck, ut, usd, uk = sys.argv[1:]
b = int(b)
mib = lambda kib: int(kib) / 1024
print("%-8s %10.1f | %7.3f ± %6.3f %8.1f | %7.3f ± %6.3f %8.1f | %7.3f ± %6.3f %8.1f | %6.1f %6.2f" % (
    n, b / 2**20, float(lt), float(lsd), mib(lk), float(ct), float(csd), mib(ck), float(ut),
    float(usd), mib(uk), float(lt) / float(ut), int(lk) * 1024 / b))
PY
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  rm -f "$body"
done
echo "t_ratio: list time / curl time; m_ratio: list peak RSS / body bytes"
