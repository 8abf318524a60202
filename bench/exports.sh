#!/usr/bin/env bash
# What stalled CSV downloads cost the release hub. 300 clients ask for a
# camera's history.csv (200,000 samples, about 20 MB) at once and read no
# more than the status line, first with export.max_concurrent at its default
# (4), then at 300. For each: /health latency while they hang (200 requests,
# one connection each), and the hub's threads, open descriptors and resident
# memory idle (after two whole downloads), while they hang, 1 s and 60 s
# after the clients have gone.
# Environment: BENCH_EXPORTS_CLIENTS (300), BENCH_EXPORTS_ROWS (200000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
hub="${BENCH_EXPORTS_BUILD:-$root/build/release}/corvane-hub"
clients=${BENCH_EXPORTS_CLIENTS:-300}
rows=${BENCH_EXPORTS_ROWS:-200000}
for exe in "$hub" /usr/bin/sqlite3; do
  [ -x "$exe" ] || { echo "exports.sh: $exe is missing"; exit 1; }
done

source "$root/bench/lib.sh"
start_mosquitto

# threads descriptors resident-KiB of the hub
usage() {
  local threads rss fds
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$hub_pid/status")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$hub_pid/status")
  fds=$(find "/proc/$hub_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  echo "$threads $fds $rss"
}

# The samples, written straight into the database while the hub is stopped.
seed="$work/seed"
start_hub "$hub" "$seed" hub.db exports-seed
curl -sf -o /dev/null -X POST -H 'Content-Type: application/json' \
  -d '{"camera_id":"exp-01","friendly_name":"exp-01"}' "http://127.0.0.1:$hub_port/api/v1/cameras"
kill "$hub_pid"
wait "$hub_pid" 2>/dev/null || true
sqlite3 "$seed/hub.db" "
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
  INSERT INTO status_logs (camera_id, recorded_at, battery_pct, video_remaining_sec,
                           recording_state, mode, resolution, fps, online)
  SELECT 'exp-01', strftime('%Y-%m-%d %H:%M:%f', '2026-12-16 00:00:00', '+' || i || ' seconds')
         || '000+00:00', i % 100, 3600 - i % 3600, i % 2, 'video', '3840x2160', 30, 1 FROM n;"

# Holds $1 downloads open, reading only their status lines, until the file
# $2 appears; prints how many were answered with each status.
hold() {
  python3 - "$hub_port" "$1" "$2" <<'PY'
import os, socket, sys, time, collections
port, n, flag = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
socks = []
for _ in range(n):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /api/v1/cameras/exp-01/history.csv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    socks.append(s)
codes = collections.Counter()
for s in socks:
    s.settimeout(30)
    try:
        codes[s.recv(12)[9:12].decode() or "closed"] += 1
    except OSError:
        codes["no answer"] += 1
print(" ".join(f"{code}: {count}" for code, count in sorted(codes.items())), flush=True)
while not os.path.exists(flag):
    time.sleep(0.05)
for s in socks:
    s.close()
PY
}

# p50 p99 max of /health in ms, over 200 requests each on a new connection.
health() {
  python3 - "$hub_port" <<'PY'
import http.client, sys, time
port, times = int(sys.argv[1]), []
for _ in range(200):
    t0 = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", "/health")
    c.getresponse().read()
    c.close()
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
print(f"{times[99]:.1f} {times[197]:.1f} {times[-1]:.1f}")
PY
}

echo "$clients stalled downloads of $rows samples"
printf '%-15s %-20s %-23s %-8s %7s %4s %7s\n' "max_concurrent" "answers" "/health p50/p99/max ms" when threads fds "RSS MiB"
for cap in 4 "$clients"; do
  run="$work/cap-$cap"
  mkdir -p "$run"
  cp "$seed/hub.db" "$run/hub.db"
  start_hub "$hub" "$run" hub.db "exports-$cap" "export:
  max_concurrent: $cap"
  # Idle, as a hub is after it has served: two whole downloads at once
  # first, which leave the pool with the idle read connections it keeps.
  warm=()
  for _ in 1 2; do
    curl -sf -o /dev/null "http://127.0.0.1:$hub_port/api/v1/cameras/exp-01/history.csv" &
    warm+=($!)
  done
  wait "${warm[@]}"
  sleep 2
  read -r t0 f0 r0 <<<"$(usage)"
  hold "$clients" "$run/done" >"$run/answers" &
  holder=$!
  wait_log "$run/answers" . 60 || { echo "the downloads were not answered"; exit 1; }
  sleep 2
  times=$(health)
  read -r t1 f1 r1 <<<"$(usage)"
  touch "$run/done"
  wait "$holder"
  sleep 1
  read -r t2 f2 r2 <<<"$(usage)"
  sleep 59
  read -r t3 f3 r3 <<<"$(usage)"
  answers=$(cat "$run/answers")
  printf '%-15s %-20s %-23s %-8s %7s %4s %7s\n' "$cap" "$answers" "$(tr ' ' / <<<"$times")" idle "$t0" "$f0" "$((r0 / 1024))"
  printf '%-15s %-20s %-23s %-8s %7s %4s %7s\n' "" "" "" hanging "$t1" "$f1" "$((r1 / 1024))"
  printf '%-15s %-20s %-23s %-8s %7s %4s %7s\n' "" "" "" "+1 s" "$t2" "$f2" "$((r2 / 1024))"
  printf '%-15s %-20s %-23s %-8s %7s %4s %7s\n' "" "" "" "+60 s" "$t3" "$f3" "$((r3 / 1024))"
  kill "$hub_pid"
  wait "$hub_pid" 2>/dev/null || true
done
echo "   (goal: /health p99 under 50 ms; 60 s after, threads within 2 of idle, idle descriptors, memory within 10%)"
