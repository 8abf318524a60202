#!/usr/bin/env bash
# The hub's cost at idle (broker up, no cameras, no traffic: threads and
# resident memory 10 s after start), then /health under keep-alive load from
# wrk, next to nginx answering the same 15-byte body on another loopback port
# in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
hub="${BENCH_HUB:-$root/build/release/corvane-hub}"
duration=${BENCH_DURATION:-10s}
conns=${BENCH_CONNECTIONS:-32}

source "$root/bench/lib.sh"

start_mosquitto
started=$(date +%s%N)
start_hub "$hub" "$work/hub" bench.db corvane-hub-bench-health

# Idle: read from /proc 10 s after the start.
sleep "$(python3 -c "print(max(0.0, 10 - ($(date +%s%N) - $started) / 1e9))")"
idle_threads=$(ls "/proc/$hub_pid/task" | wc -l)
idle_rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$hub_pid/status")
idle_anon=$(awk '/^RssAnon:/ {print $2}' "/proc/$hub_pid/status")
printf 'idle after 10 s: %s threads (target <= 12), VmRSS %s KiB (target <= 8192; %s KiB of it anonymous, the rest mapped files)\n' \
  "$idle_threads" "$idle_rss" "$idle_anon"

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{"status":"ok"}'; }
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

wait_port "$nginx_port" || { echo "nginx did not start"; exit 1; }

run_wrk() {
  wrk -t1 -c"$conns" -d"$duration" --latency "http://127.0.0.1:$1/health" > "$work/wrk-$1.txt"
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk-$1.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk-$1.txt")
  echo "$rps $p99"
}

read -r hub_rps hub_p99 <<<"$(run_wrk "$hub_port")"
read -r nginx_rps nginx_p99 <<<"$(run_wrk "$nginx_port")"
ratio=$(python3 -c "print(f'{$hub_rps/$nginx_rps:.2f}')")

printf '%-8s %14s %10s\n' server "requests/s" "p99"
printf '%-8s %14s %10s\n' hub "$hub_rps" "$hub_p99"
printf '%-8s %14s %10s\n' nginx "$nginx_rps" "$nginx_p99"
echo "hub/nginx throughput ratio: $ratio (target >= 0.7)"
