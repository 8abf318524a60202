#!/usr/bin/env bash
# Dashboard load and render figures against the real hub, a private broker and
# simulated nodes, in Debian's chromium driven by playwright-core:
#   - cold-load bytes as they crossed the wire (compressed where the hub did)
#     and time to the first camera on a throttled phone-like profile
#     (4x CPU slowdown, 1.6 Mbit/s down, 150 ms latency);
#   - long tasks (over 50 ms) with 40 cameras reporting once a second, 4x CPU
#     slowdown, over a 30 s window: with the reports alone, then with a
#     card's checkbox clicked every 2.5 s, then (on a hub that has takes)
#     with a take of every camera running;
#   - a large rig (500 cameras reporting once a second, a hub of its own):
#     long tasks while the page loads at 4x CPU slowdown and time to its
#     first camera, then long tasks over the window with the reports alone
#     and while the page is scrolled a screen every second, cards and list.
#
#   bench/dashboard.sh [hub] [sim]     (default: the release build)
#   CAMERAS=40 LARGE=500 WINDOW=30 RUNS=3 bench/dashboard.sh
#   ONLY=take (the take case alone), ONLY=large (the large rig alone);
#   TRACE=1 says what each long task was made of.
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

# A hub with a database of its own and $1 simulated nodes reporting every
# second (a simulator plays up to 250 of them, each under its own prefix),
# measured by measure.mjs in the case $2; stopped again afterwards.
rig() {
  local cameras=$1 left=$1 i=0 n
  local own=()
  start_hub "$hub" "$work/hub-$cameras" "$work/hub-$cameras/hub.db" "corvane-bench-dashboard-$cameras"
  own+=("$hub_pid")
  while ((left > 0)); do
    n=$((left > 250 ? 250 : left))
    "$sim" --broker "127.0.0.1:$broker_port" --prefix "$([ "$i" = 0 ] && echo cam || echo "cam$i")" \
      --cameras "$n" --status 1s >"$work/sim-$cameras-$i.log" 2>&1 &
    pids+=($!)
    own+=($!)
    left=$((left - n))
    i=$((i + 1))
  done
  # All cameras listed before measuring: on a busy machine a few nodes of a large
  # rig may take long to connect; after two minutes the figures are for those listed.
  for _ in $(seq 1200); do
    n=$(curl -sf "http://127.0.0.1:$hub_port/api/v1/cameras" | grep -o '"camera_id"' | wc -l || true)
    [ "$n" -ge "$cameras" ] && break
    sleep 0.1
  done
  [ "$n" -ge "$cameras" ] || echo "dashboard.sh: $n of $cameras cameras registered; measuring those"
  BENCH_URL="http://127.0.0.1:$hub_port" BENCH_CAMERAS="$n" BENCH_CASE="$2" BENCH_WORK="$work" \
    node "$root/bench/dashboard/measure.mjs"
  # The nodes first, then their hub.
  for ((i = ${#own[@]} - 1; i >= 0; i--)); do kill "${own[i]}" 2>/dev/null || true; done
  for p in "${own[@]}"; do wait "$p" 2>/dev/null || true; done
}

case ${ONLY:-} in
  take) rig "${CAMERAS:-40}" take ;;
  large) rig "${LARGE:-500}" large ;;
  '')
    rig "${CAMERAS:-40}" all
    rig "${LARGE:-500}" large
    ;;
  *) echo "dashboard.sh: ONLY is take or large" >&2; exit 2 ;;
esac
