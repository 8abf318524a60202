#!/usr/bin/env bash
# What the release hub keeps through faults, against a private mosquitto
# (queues unbounded, so the broker itself drops nothing):
#   1. kill -9 during a 2,000 reports/s load, with the default clean session
#      and with persistent_session: reports the broker acknowledged to the
#      publisher against the rows stored once the hub is back;
#   2. a 20 s broker outage: how long after the broker's return the hub is
#      subscribed again, and what was lost of the reports sent from then on;
#   3. the drain rate of a backlog the broker kept for the hub, next to
#      mosquitto relaying the same backlog to a plain subscriber and to bare
#      SQLite inserts on this machine (bench/db);
#   4. resident memory and open descriptors after 200 event-stream clients
#      that stopped reading have gone.
# Environment: BENCH_FAULTS_LOAD (reports in the kill -9 run, 20000),
# BENCH_FAULTS_BACKLOG (reports in the drain run, 20000), BENCH_FAULTS_SECTIONS
# (which of the four to run, "1 2 3 4").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_FAULTS_BUILD:-$root/build/release}"
load=${BENCH_FAULTS_LOAD:-20000}
backlog=${BENCH_FAULTS_BACKLOG:-20000}
sections=" ${BENCH_FAULTS_SECTIONS:-1 2 3 4} "
section() { [[ "$sections" == *" $1 "* ]]; }
for exe in "$build/corvane-hub" /usr/bin/mosquitto_pub /usr/bin/mosquitto_sub /usr/bin/sqlite3; do
  [ -x "$exe" ] || { echo "faults.sh: $exe is missing"; exit 1; }
done

source "$root/bench/lib.sh"
start_mosquitto "max_queued_messages 0
max_inflight_messages 100"

hub="$build/corvane-hub"
rows() { sqlite3 "$1" "SELECT COUNT(*) FROM status_logs" 2>/dev/null || echo 0; }
# Waits until the row count of $1 has not changed for 3 s.
settle() {
  local last=-1 now same=0
  while [ "$same" -lt 30 ]; do
    now=$(rows "$1")
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; last=$now; fi
    sleep 0.1
  done
  echo "$last"
}
# Status reports for camera $1, $2 of them at $3 per second (0: unpaced),
# one JSON body per line, each with its own timestamp (so none is a replay).
reports() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys, time, datetime
cam, n, rate = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
base = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=60)
start = time.monotonic()
for i in range(n):
    if rate > 0:
        wait = start + i / rate - time.monotonic()
        if wait > 0: time.sleep(wait)
    ts = (base + datetime.timedelta(microseconds=i * 100)).strftime('%Y-%m-%dT%H:%M:%S.%fZ')
    print('{"camera_id":"%s","battery_pct":%d,"timestamp":"%s"}' % (cam, i % 100, ts), flush=rate > 0)
PY
}
register() {
  curl -sf -o /dev/null -X POST -H 'Content-Type: application/json' \
    -d "{\"camera_id\":\"$1\",\"friendly_name\":\"$1\"}" "http://127.0.0.1:$hub_port/api/v1/cameras"
}
stop_hub() {  # [signal]
  kill "${1:--TERM}" "$hub_pid"
  wait "$hub_pid" 2>/dev/null || true
}
restart_hub() {  # folder, client id, extra mqtt settings
  mv "$1/hub.err" "$1/hub.err.$(date +%s%N)"
  start_hub "$hub" "$1" hub.db "$2" "${3:-}"
}

if section 1; then
echo "1. kill -9 during a load of $load reports at 2,000/s"
printf '%-22s %12s %8s %6s\n' session acknowledged stored lost
for persistent in false true; do
  run="$work/kill-$persistent"
  id="faults-kill-$persistent"
  start_hub "$hub" "$run" hub.db "$id" "  persistent_session: $persistent"
  register load-01
  reports load-01 "$load" 2000 |
    mosquitto_pub -p "$broker_port" -i "loader-$persistent" -q 1 -d -l \
      -t corvane/cameras/load-01/status >"$run/pub.log" 2>&1 &
  loader=$!
  sleep $((load / 4000))
  stop_hub -9
  sleep 1
  restart_hub "$run" "$id" "  persistent_session: $persistent"
  wait "$loader" || true
  stored=$(settle "$run/hub.db")
  acked=$(grep -c 'received PUBACK' "$run/pub.log" || true)
  label=$([ "$persistent" = true ] && echo "persistent" || echo "clean (default)")
  printf '%-22s %12s %8s %6s\n' "$label" "$acked" "$stored" "$((acked - stored))"
  stop_hub
done
echo "   (with a persistent session at most the delivery queue and the batch in hand can be lost: 512 + 256)"
echo
fi

if section 2; then
echo "2. a 20 s broker outage, reports sent from the broker's return on"
run="$work/outage"
start_hub "$hub" "$run" hub.db faults-outage
register out-01
kill "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
wait_log "$run/hub.err" "MQTT connection lost" 10 || true
sleep 20
/usr/sbin/mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
broker_pid=$!
pids+=($broker_pid)
back=$(date +%s%N)
# A node publishing one report every 20 ms for 5 s from the broker's return,
# each in a client of its own (acknowledged ones are counted).
reports out-01 250 0 >"$work/outage.txt"
(
  wait_port "$broker_port"
  while read -r line; do
    mosquitto_pub -p "$broker_port" -q 1 -t corvane/cameras/out-01/status -m "$line" 2>/dev/null &&
      echo ok
    sleep 0.02
  done <"$work/outage.txt" >"$work/outage.acked"
) &
node=$!
while [ "$(grep -c 'MQTT subscribed' "$run/hub.err")" -lt 2 ]; do
  sleep 0.02
  [ $((($(date +%s%N) - back) / 1000000000)) -lt 60 ] || break
done
resubscribed_ms=$((($(date +%s%N) - back) / 1000000))
wait "$node" || true
sent=$(wc -l <"$work/outage.acked")
stored=$(settle "$run/hub.db")
echo "   subscribed again ${resubscribed_ms} ms after the broker was back; reports acknowledged from then on: $sent, stored: $stored, lost: $((sent - stored))"
stop_hub
echo
fi

if section 3; then
echo "3. draining a backlog of $backlog reports the broker kept"
run="$work/drain"
start_hub "$hub" "$run" hub.db faults-drain "  persistent_session: true"
register drain-01
stop_hub
# A plain subscriber with a persistent session of its own collects the
# same backlog, to time mosquitto relaying it.
mosquitto_sub -p "$broker_port" -i faults-relay -c -q 1 -t corvane/cameras/drain-01/status -C 1 -W 5 \
  >/dev/null 2>&1 || true
reports drain-01 "$backlog" 0 >"$work/backlog.txt"
mosquitto_pub -p "$broker_port" -q 1 -l -t corvane/cameras/drain-01/status <"$work/backlog.txt"
t0=$(date +%s%N)
mosquitto_sub -p "$broker_port" -i faults-relay -c -q 1 -t corvane/cameras/drain-01/status \
  -C "$backlog" -W 300 >/dev/null || true
relay_ms=$((($(date +%s%N) - t0) / 1000000))
# Timed from the first stored row to the last (the hub's start-up is not
# drain), by a watcher started before the hub.
(
  while [ "$(rows "$run/hub.db")" -lt 2 ]; do sleep 0.01; done
  echo "$(date +%s%N) $(rows "$run/hub.db")"
  for _ in $(seq 6000); do
    [ "$(rows "$run/hub.db")" -ge "$backlog" ] && break
    sleep 0.02
  done
  echo "$(date +%s%N) $(rows "$run/hub.db")"
) >"$work/drain.times" &
watcher=$!
restart_hub "$run" faults-drain "  persistent_session: true"
wait "$watcher" || true
read -r t0 first t1 last < <(tr '\n' ' ' <"$work/drain.times") || true
drain_ms=$(((t1 - t0) / 1000000))
drained=$((last - first))
printf '   hub: %s reports stored in %s ms: %s/s\n' "$drained" "$drain_ms" \
  "$((drained * 1000 / (drain_ms > 0 ? drain_ms : 1)))"
printf '   mosquitto to a plain subscriber: %s reports in %s ms: %s/s\n' "$backlog" "$relay_ms" \
  "$((backlog * 1000 / (relay_ms > 0 ? relay_ms : 1)))"
# SQLite itself on the same table: one transaction per row as the hub did
# before batching, and all rows in one transaction.
sqlite3 "$run/hub.db" .schema | grep -v sqlite_sequence >"$work/schema.sql"
for mode in each one; do
  rm -f "$work/bare.db"*
  sqlite3 "$work/bare.db" <"$work/schema.sql"
  sqlite3 "$work/bare.db" "PRAGMA journal_mode=WAL; INSERT INTO cameras (camera_id, friendly_name) VALUES ('b', 'b')" >/dev/null
  n=$([ "$mode" = each ] && echo 2000 || echo "$backlog")
  python3 - "$n" "$mode" >"$work/bare.sql" <<'PY'
import sys
n, mode = int(sys.argv[1]), sys.argv[2]
print("PRAGMA foreign_keys=ON;")
if mode == "one": print("BEGIN;")
for i in range(n):
    print("INSERT INTO status_logs (camera_id, recorded_at, battery_pct, recording_state, online) "
          "VALUES ('b', '2026-12-16 10:00:%02d.%06d+00:00', %d, 0, 1);" % (i // 1000000 % 60, i % 1000000, i % 100))
if mode == "one": print("COMMIT;")
PY
  t0=$(date +%s%N)
  sqlite3 "$work/bare.db" <"$work/bare.sql"
  ms=$((($(date +%s%N) - t0) / 1000000))
  label=$([ "$mode" = each ] && echo "a transaction per row" || echo "one transaction")
  printf '   bare SQLite, %s: %s rows in %s ms: %s/s\n' "$label" "$n" "$ms" "$((n * 1000 / (ms > 0 ? ms : 1)))"
done
stop_hub
echo
fi

if section 4; then
echo "4. 200 event-stream clients that stop reading, then go"
run="$work/streams"
start_hub "$hub" "$run" hub.db faults-streams
register sse-01
usage() { echo "$(awk '/VmRSS/ {print $2}' "/proc/$hub_pid/status") kB RSS, $(ls "/proc/$hub_pid/fd" | wc -l) descriptors"; }
echo "   before: $(usage)"
python3 - "$hub_port" "$broker_port" <<'PY'
import socket, subprocess, sys, time
hub, broker = int(sys.argv[1]), sys.argv[2]
clients = []
for _ in range(200):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", hub))
    s.sendall(b"GET /api/v1/events/stream HTTP/1.1\r\nHost: localhost\r\n\r\n")
    clients.append(s)
# Events until the streams back up: every report is one camera_status frame
# for each client.
lines = "\n".join('{"camera_id":"sse-01","battery_pct":%d,"mode":"%s"}' % (i % 100, "m" * 30)
                  for i in range(3000))
subprocess.run(["mosquitto_pub", "-p", broker, "-q", "1", "-l",
                "-t", "corvane/cameras/sse-01/status"], input=lines.encode(), check=True)
time.sleep(2)
for s in clients:
    s.close()
PY
echo "   with 200 stalled clients gone: $(usage)"
sleep 35
echo "   35 s later: $(usage); stream clients registered: $(curl -s "http://127.0.0.1:$hub_port/metrics" | awk '/^corvane_event_stream_clients /{print $2}')"
echo "   'buffer full' log lines: $(grep -c 'SSE client buffer full' "$run/hub.err" || true)"
fi
