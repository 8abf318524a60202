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
  mkdir -p "$run"
  hub_port=$(free_port)
  printf 'port: "%s"\ndb_path: bench.db\nmqtt:\n  broker: 127.0.0.1:%s\n  client_id: corvane-hub-bench-%s\n' \
    "$hub_port" "$broker_port" "$rate" > "$run/config.yaml"
  (cd "$run" && exec "$build/corvane-hub" >/dev/null 2>"$run/hub.err") &
  hub_pid=$!
  pids+=($hub_pid)
  wait_port "$hub_port" || { echo "hub did not start"; cat "$run/hub.err"; exit 1; }
  for _ in $(seq 100); do grep -q "MQTT subscribed to 4 topics" "$run/hub.err" && break; sleep 0.1; done

  "$build/bench/mqtt/bench_mqtt" "$broker_port" "$hub_port" "$run/bench.db" "$nodes" "$per_node" "$rate"
  dropped=$(grep -c 'SSE client buffer full' "$run/hub.err" || true)
  [ "$dropped" = 0 ] || echo "hub log: $dropped event frames dropped for a full queue"
  failed=$(grep -c 'MQTT status .* error' "$run/hub.err" || true)
  [ "$failed" = 0 ] || { echo "hub log: $failed status errors, e.g."; grep -m3 'MQTT status .* error' "$run/hub.err"; }
  kill "$hub_pid"
  wait "$hub_pid" 2>/dev/null || true
  echo
done
