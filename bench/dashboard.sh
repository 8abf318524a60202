#!/usr/bin/env bash
# Dashboard load and render figures against the real hub, a private broker and
# simulated nodes, in Debian's chromium driven by playwright-core:
#   - cold-load bytes as they crossed the wire (compressed where the hub did)
#     and time to the first camera on a throttled phone-like profile
#     (4x CPU slowdown, 1.6 Mbit/s down, 150 ms latency);
#   - long tasks (over 50 ms) with 40 cameras reporting once a second, 4x CPU
#     slowdown, over a 30 s window: with the reports alone, then with a
#     card's checkbox clicked every 2.5 s, then (on a hub that has takes)
#     with a take of every camera running.
#
#   bench/dashboard.sh [hub] [sim]     (default: the release build)
#   CAMERAS=40 WINDOW=30 RUNS=3 bench/dashboard.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"

hub=${1:-$root/build/release/corvane-hub}
sim=${2:-$root/build/release/corvane-sim}
for exe in "$hub" "$sim" /usr/bin/chromium; do
  [ -x "$exe" ] || { echo "dashboard.sh: $exe is missing (cmake --build --preset release)" >&2; exit 1; }
done
[ -d "$root/web/node_modules/playwright-core" ] || (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)

start_mosquitto
start_hub "$hub" "$work/hub" "$work/hub/hub.db" corvane-bench-dashboard
"$sim" --broker "127.0.0.1:$broker_port" --prefix cam --cameras "${CAMERAS:-40}" --status 1s \
  >"$work/sim.log" 2>&1 &
pids+=($!)

# All cameras listed with a report before measuring.
for _ in $(seq 600); do
  n=$(curl -sf "http://127.0.0.1:$hub_port/api/v1/cameras" | grep -o '"camera_id"' | wc -l || true)
  [ "$n" -ge "${CAMERAS:-40}" ] && break
  sleep 0.1
done

BENCH_URL="http://127.0.0.1:$hub_port" BENCH_CAMERAS="${CAMERAS:-40}" BENCH_WORK="$work" \
  node "$root/bench/dashboard/measure.mjs"
