#!/usr/bin/env bash
# Status ingestion: simulated nodes publish status reports through a local
# mosquitto into the release hub, which stores each one and sends a
# "camera_status" frame on its event stream; the same messages also go to a
# plain subscriber in the same run, for mosquitto's own figures.
# Environment: BENCH_MQTT_NODES (50), BENCH_MQTT_PER_NODE (200),
# BENCH_MQTT_RATES (space-separated totals per second, 0 = unpaced;
# "0 1000 2500"). Unpaced, the nodes outrun the hub and mosquitto drops what
# no longer fits its queue for the hub (max_queued_messages, 1000 by
# default): that run shows capacity, the paced ones sustained ingestion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_MQTT_BUILD:-$root/build/release}"
nodes=${BENCH_MQTT_NODES:-50}
per_node=${BENCH_MQTT_PER_NODE:-200}
rates=${BENCH_MQTT_RATES:-0 1000 2500}

source "$root/bench/lib.sh"

start_mosquitto

for rate in $rates; do
  # A fresh hub and database for each run.
  run="$work/run-$rate"
  start_hub "$build/corvane-hub" "$run" bench.db "corvane-hub-bench-$rate"

  "$build/bench/mqtt/bench_mqtt" "$broker_port" "$hub_port" "$run/bench.db" "$nodes" "$per_node" "$rate"
  dropped=$(grep -c 'SSE client buffer full' "$run/hub.err" || true)
  [ "$dropped" = 0 ] || echo "hub log: $dropped event frames dropped for a full queue"
  failed=$(grep -c 'MQTT status .* error' "$run/hub.err" || true)
  [ "$failed" = 0 ] || { echo "hub log: $failed status errors, e.g."; grep -m3 'MQTT status .* error' "$run/hub.err"; }
  kill "$hub_pid"
  wait "$hub_pid" 2>/dev/null || true
  echo
done
