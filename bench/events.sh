#!/usr/bin/env bash
# The event stream under load: 1,000 streams on loopback receive a burst of
# 10,000 broadcasts. The hub runs in a bench-only server (bench_events_hub:
# the hub behind the real HTTP server, plus a route that starts the burst),
# since the service has no way to trigger broadcasts from outside.
# Two runs by default: an unpaced burst, which shows capacity (readers on
# this machine fall behind and lose frames to their full queues), and one
# paced at 500 broadcasts per second, where readers keep up.
# Environment: BENCH_EVENTS_CLIENTS, BENCH_EVENTS_COUNT, BENCH_EVENTS_RATES
# (broadcasts per second, 0 for as fast as possible; "0 500").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${BENCH_EVENTS_BUILD:-$root/build/release}/bench/events"
clients=${BENCH_EVENTS_CLIENTS:-1000}
count=${BENCH_EVENTS_COUNT:-10000}
rates=${BENCH_EVENTS_RATES:-0 500}

# Each side holds one descriptor per stream.
ulimit -n "$(( $(ulimit -Hn) < 65536 ? $(ulimit -Hn) : 65536 ))"

work=$(mktemp -d)
hub_pid=
cleanup() { [ -n "$hub_pid" ] && kill "$hub_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

for rate in $rates; do
  # A fresh server for each run, so each starts from its own baseline.
  "$bin/bench_events_hub" >"$work/hub.out" 2>"$work/hub.err" &
  hub_pid=$!
  for _ in $(seq 100); do [ -s "$work/hub.out" ] && break; sleep 0.1; done
  port=$(head -n1 "$work/hub.out")
  [ -n "$port" ] || { echo "bench_events_hub did not start"; cat "$work/hub.err"; exit 1; }

  "$bin/bench_events" "$port" "$clients" "$count" "$rate"
  echo "$(printf '%-34s' 'hub log: dropped for a full queue') $(grep -c 'SSE client buffer full' "$work/hub.err" || true)"
  kill "$hub_pid" 2>/dev/null || true
  wait "$hub_pid" 2>/dev/null || true
  hub_pid=
  echo
done
