#!/usr/bin/env bash
# Alerts under load: the ingestion bench (bench/mqtt.sh's nodes, whose
# reports walk the battery from 0 to 100 and keep video remaining low, so
# alerts are raised and cleared all the time) run twice at each rate: with
# no webhook, and with a dead one (a receiver that takes connections and
# never answers, so every attempt waits out its time limit). A dead
# receiver must not slow what the hub stores or sends on its event stream.
# Environment: BENCH_ALERTS_RATES ("1000 2500"), BENCH_MQTT_NODES (50),
# BENCH_MQTT_PER_NODE (200).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_MQTT_BUILD:-$root/build/release}"
nodes=${BENCH_MQTT_NODES:-50}
per_node=${BENCH_MQTT_PER_NODE:-200}
rates=${BENCH_ALERTS_RATES:-1000 2500}

source "$root/bench/lib.sh"

start_mosquitto

# The dead receiver: listens, lets the kernel complete connections, reads
# nothing and answers nothing.
dead_port=$(free_port)
python3 -c "import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $dead_port)); s.listen(4096); time.sleep(1e9)" &
pids+=($!)
wait_port "$dead_port"

for rate in $rates; do
  for webhook in none dead; do
    run="$work/run-$rate-$webhook"
    extra=""
    [ "$webhook" = dead ] && extra=$(printf 'alerts:\n  webhooks:\n    - url: http://127.0.0.1:%s/hook' "$dead_port")
    start_hub "$build/corvane-hub" "$run" bench.db "corvane-hub-alerts-$rate-$webhook" "$extra"
    echo "-- $rate reports/s, webhook: $webhook"
    "$build/bench/mqtt/bench_mqtt" "$broker_port" "$hub_port" "$run/bench.db" "$nodes" "$per_node" "$rate"
    sent=$(curl -sf "http://127.0.0.1:$hub_port/metrics" | grep '^corvane_notifications_total{channel="webhook"' || true)
    echo "alerts in the database: $(python3 -c "import sqlite3; print(sqlite3.connect('$run/bench.db').execute('select count(*) from alerts').fetchone()[0])")"
    [ -z "$sent" ] || echo "$sent"
    kill "$hub_pid"
    wait "$hub_pid" 2>/dev/null || true
    echo
  done
done
