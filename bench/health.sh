#!/usr/bin/env bash
# /health under keep-alive load from wrk, next to nginx answering the same
# 15-byte body on another loopback port in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
hub="${BENCH_HUB:-$root/build/release/corvane-hub}"
duration=${BENCH_DURATION:-10s}
conns=${BENCH_CONNECTIONS:-32}

source "$root/bench/lib.sh"

start_mosquitto
start_hub "$hub" "$work/hub" bench.db corvane-hub-bench-health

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
