# Shared by the benchmark scripts (sourced, not run): a work folder and the
# processes listed in `pids`, both cleaned up on exit, and loopback ports.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# Starts mosquitto on a free loopback port and sets broker_port; $1, when
# given, is more of its configuration. Sets broker_pid.
start_mosquitto() {
  broker_port=$(free_port)
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n%s\n' "$broker_port" "${1:-}" > "$work/mosquitto.conf"
  /usr/sbin/mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
  broker_pid=$!
  pids+=($broker_pid)
  wait_port "$broker_port" || { echo "mosquitto did not start"; return 1; }
}

# Waits up to $3 seconds (10) for the file $1 to hold a line matching $2.
wait_log() { for _ in $(seq "$((${3:-10} * 10))"); do grep -qs "$2" "$1" && return 0; sleep 0.1; done; return 1; }

# Starts the hub executable $1 in the folder $2 with the database $3 and the
# MQTT client id $4, against the broker of start_mosquitto; returns once it
# serves and has subscribed. $5, when given, is more of the mqtt section
# ("  persistent_session: true"). Sets hub_port and hub_pid; its log is
# $2/hub.err.
start_hub() {
  hub_port=$(free_port)
  mkdir -p "$2"
  printf 'port: "%s"\ndb_path: "%s"\nmqtt:\n  broker: 127.0.0.1:%s\n  client_id: %s\n%s\n' \
    "$hub_port" "$3" "$broker_port" "$4" "${5:-}" > "$2/config.yaml"
  (cd "$2" && exec "$1" >/dev/null 2>"$2/hub.err") &
  hub_pid=$!
  pids+=($hub_pid)
  wait_port "$hub_port" || { echo "hub did not start"; cat "$2/hub.err"; exit 1; }
  wait_log "$2/hub.err" "MQTT subscribed" || { echo "hub did not subscribe"; cat "$2/hub.err"; exit 1; }
}
