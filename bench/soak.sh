#!/usr/bin/env bash
# A rig far larger than any real one, for a long time: 5,000 simulated
# cameras reporting every 5 s with heartbeats every 30 s (about 1,170
# messages/s), 200 event streams and a camera list asked for once a second,
# against the release hub pinned to one core (taskset; everything else on
# the other cores) and, where the machine allows it, held to 256 MiB.
#
# Prints per window: the hub's resident memory, open descriptors and threads
# (from /proc), status reports stored per second (rows of status_logs),
# report-to-event latency (the time a node stamped on its report against the
# arrival of the matching camera_status event on a stream) and camera-list
# latency, p50 and p99; then the totals (reports sent, acknowledged by the
# broker, stored, lost) and the figures to judge a long run by.
#
# Environment: SOAK_MINUTES (2; 60 for the long run), SOAK_WINDOW_SECONDS
# (300, but at most half the run), SOAK_CAMERAS (5000), SOAK_STREAMS (200),
# SOAK_LOGS (a folder to keep the hub's, simulator's and watcher's logs in),
# SOAK_CONNECT_RATE (new connections per second while the cameras start,
# 250), SOAK_SIM_PROCESSES (simulator processes sharing the cameras, 4),
# SOAK_MEMORY_MAX (256M; "none" for no limit), SOAK_BUILD
# (build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${SOAK_BUILD:-$root/build/release}
minutes=${SOAK_MINUTES:-2}
cameras=${SOAK_CAMERAS:-5000}
streams=${SOAK_STREAMS:-200}
connect_rate=${SOAK_CONNECT_RATE:-250}
memory_max=${SOAK_MEMORY_MAX:-256M}
sim_processes=${SOAK_SIM_PROCESSES:-4}
run_seconds=$((minutes * 60))
window=${SOAK_WINDOW_SECONDS:-300}
[ "$window" -le $((run_seconds / 2)) ] || window=$((run_seconds / 2))
[ "$window" -ge 1 ] || { echo "soak: SOAK_MINUTES must be at least 1"; exit 1; }
windows=$((run_seconds / window))
for b in corvane-hub corvane-sim corvane-sim-watch; do
  [ -x "$bin/$b" ] || { echo "soak: $bin/$b is missing (make build)"; exit 1; }
done

# One descriptor per camera in the simulator and in the broker.
ulimit -Hn 65536 2>/dev/null || true
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -gt $((cameras + streams + 256)) ] ||
  { echo "soak: $(ulimit -n) descriptors allowed, $cameras cameras need more"; exit 1; }

. "$root/bench/lib.sh"

# The hub gets core 0; the broker, the simulator and the streams the rest.
cores=$(nproc)
hub_core=0
others=$([ "$cores" -gt 1 ] && echo "1-$((cores - 1))" || echo 0)

# The memory limit: a cgroup (v2, else v1 memory) of its own, or none.
limit_how="none (no writable cgroup memory controller)"
cgroup_dir=
soak_cgroup() {
  local name="corvane-soak-$$" bytes
  bytes=$(numfmt --from=iec "$memory_max")
  if [ -w /sys/fs/cgroup/cgroup.subtree_control ] &&
    grep -qw memory /sys/fs/cgroup/cgroup.controllers 2>/dev/null &&
    mkdir "/sys/fs/cgroup/$name" 2>/dev/null; then
    cgroup_dir=/sys/fs/cgroup/$name
    echo "$bytes" > "$cgroup_dir/memory.max" && echo 0 > "$cgroup_dir/memory.swap.max" 2>/dev/null || true
    limit_how="cgroup v2 $cgroup_dir memory.max=$memory_max"
  elif [ -d /sys/fs/cgroup/memory ] && mkdir "/sys/fs/cgroup/memory/$name" 2>/dev/null; then
    cgroup_dir=/sys/fs/cgroup/memory/$name
    if echo "$bytes" > "$cgroup_dir/memory.limit_in_bytes"; then
      limit_how="cgroup v1 $cgroup_dir memory.limit_in_bytes=$memory_max"
    else
      rmdir "$cgroup_dir"
      cgroup_dir=
    fi
  fi
}
[ "$memory_max" = none ] && limit_how="none (SOAK_MEMORY_MAX=none)" || soak_cgroup
soak_cleanup() {
  cleanup
  if [ -n "$cgroup_dir" ]; then
    # The folder can go once the hub has left it.
    for _ in $(seq 50); do rmdir "$cgroup_dir" 2>/dev/null && break; sleep 0.1; done
  fi
}
trap soak_cleanup EXIT

# The broker: as many connections as the cameras need, and room for the
# hub's queue while it is busy (the default of 1,000 would drop reports).
start_mosquitto "max_connections -1
max_queued_messages 100000"
taskset -pc "$others" "$broker_pid" >/dev/null

# The hub, through a wrapper that joins the cgroup and pins the core, then
# becomes the hub (so hub_pid is the hub's own process).
cat > "$work/hub-wrapper" <<EOF
#!/usr/bin/env bash
${cgroup_dir:+echo \$\$ > $cgroup_dir/cgroup.procs}
export TZ=UTC
exec taskset -c $hub_core "$bin/corvane-hub" "\$@"
EOF
chmod +x "$work/hub-wrapper"
start_hub "$work/hub-wrapper" "$work/hub" "$work/hub/soak.db" soak-hub "  register_unknown_cameras: true"
[ "$(readlink "/proc/$hub_pid/exe")" = "$(readlink -f "$bin/corvane-hub")" ] ||
  { echo "soak: the hub is not process $hub_pid"; exit 1; }

echo "soak: $cameras cameras (status every 5s, heartbeat every 30s), $streams event streams, a camera list every 1s"
echo "soak: $minutes min in $windows windows of ${window}s; hub on core $hub_core, the rest on cores $others"
echo "soak: memory limit: $limit_how"

# The cameras, opening their connections at the connect rate, split over a
# few simulator processes: the MQTT client library's receive loop costs time
# in proportion to the connections of its process for every packet, so one
# process with 5,000 connections would fall behind on this machine.
sim_pids=()
for k in $(seq "$sim_processes"); do
  n=$((cameras / sim_processes + (k <= cameras % sim_processes ? 1 : 0)))
  taskset -c "$others" "$bin/corvane-sim" --broker "127.0.0.1:$broker_port" --cameras "$n" \
    --prefix "soak$k" --connect-rate "$((connect_rate / sim_processes + 1))" --status 5s --heartbeat 30s \
    > "$work/sim$k.out" 2>&1 &
  sim_pids+=($!)
  pids+=($!)
done
connected() { cat "$work"/sim*.out | grep -c ': connected to' || true; }
ramp_start=$(date +%s)
ramp_limit=$((cameras / connect_rate + 60))
while [ "$(connected)" -lt "$cameras" ]; do
  for p in "${sim_pids[@]}"; do
    kill -0 "$p" 2>/dev/null || { echo "soak: a simulator stopped"; tail "$work"/sim*.out; exit 1; }
  done
  [ $(($(date +%s) - ramp_start)) -lt "$ramp_limit" ] ||
    { echo "soak: only $(connected) of $cameras cameras connected in ${ramp_limit}s"; exit 1; }
  sleep 1
done
echo "soak: $cameras cameras connected in $(($(date +%s) - ramp_start))s ($sim_processes simulator processes)"

# The streams and the camera list.
taskset -c "$others" "$bin/corvane-sim-watch" "127.0.0.1:$hub_port" "$streams" 1000 > "$work/watch.out" 2>&1 &
watch_pid=$!
pids+=($watch_pid)
for _ in $(seq 100); do
  [ "$(curl -s "http://127.0.0.1:$hub_port/metrics" | awk '/^corvane_event_stream_clients /{print $2}')" = "$streams" ] && break
  sleep 0.1
done

stored() { sqlite3 -readonly "$work/hub/soak.db" 'PRAGMA busy_timeout=5000; SELECT count(*) FROM status_logs;' | tail -n1; }
dropped() { curl -s "http://127.0.0.1:$hub_port/metrics" | awk '/^corvane_event_stream_dropped_frames_total /{print $2}'; }
# Clock ticks the processes $1 (a list) have used (user and system).
ticks() { local t=0 p; for p in $1; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0))); done; echo "$t"; }
hz=$(getconf CLK_TCK)
proc_field() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$hub_pid/status"; }
# A field of the last line of watch.out.
watch_field() { tail -n1 "$work/watch.out" | awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; }
# A field of the watcher's lines, summed.
watch_sum() { awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) n += $(i + 1)} END {print n + 0}' "$work/watch.out"; }
# Asks the watcher for its figures since the last time; waits for the line.
watch_lines=0
watch_window() {
  watch_lines=$((watch_lines + 1))
  kill -USR1 "$watch_pid"
  # A busy machine may keep the watcher from answering at once: a minute.
  for _ in $(seq 1200); do [ "$(wc -l < "$work/watch.out")" -ge "$watch_lines" ] && return 0; sleep 0.05; done
  echo "soak: the stream watcher did not answer"; exit 1
}
watch_window  # starts the first window afresh

printf '%-7s %9s %5s %7s %9s %11s %11s %9s %9s %8s   %s\n' window rss_MiB fds threads stored/s \
  event_p50ms event_p99ms list_p50ms list_p99ms sse_drop 'cpu% hub/broker/sim/watch'
cpu_groups=("$hub_pid" "$broker_pid" "${sim_pids[*]}" "$watch_pid")
last_ticks=()
for g in "${!cpu_groups[@]}"; do last_ticks[g]=$(ticks "${cpu_groups[g]}"); done
rows=()
last_stored=$(stored)
last_dropped=$(dropped)
last_t=$(date +%s.%N)
next=$(date +%s)
for w in $(seq "$windows"); do
  next=$((next + window))
  while [ "$(date +%s)" -lt "$next" ]; do
    kill -0 "$hub_pid" 2>/dev/null || { echo "soak: the hub stopped"; tail "$work/hub/hub.err"; exit 1; }
    sleep 1
  done
  watch_window
  now_stored=$(stored)
  now_dropped=$(dropped)
  now_t=$(date +%s.%N)
  rss=$(proc_field VmRSS)
  fds=$(ls "/proc/$hub_pid/fd" | wc -l)
  threads=$(proc_field Threads)
  row=$(awk -v w="$w" -v rss="$rss" -v fds="$fds" -v th="$threads" -v s="$((now_stored - last_stored))" \
    -v t="$(awk -v a="$now_t" -v b="$last_t" 'BEGIN {print a - b}')" -v ep50="$(watch_field event_p50_ms)" -v ep99="$(watch_field event_p99_ms)" \
    -v lp50="$(watch_field list_p50_ms)" -v lp99="$(watch_field list_p99_ms)" -v d="$(awk -v a="$now_dropped" -v b="$last_dropped" 'BEGIN {print a - b}')" \
    'BEGIN { printf "%-7s %9.1f %5d %7d %9.1f %11s %11s %9s %9s %8d", w, rss / 1024, fds, th, s / t, ep50, ep99, lp50, lp99, d }')
  cpu=
  for g in "${!cpu_groups[@]}"; do
    t=$(ticks "${cpu_groups[g]}")
    cpu+="${cpu:+/}$(awk -v d="$((t - last_ticks[g]))" -v hz="$hz" -v s="$window" 'BEGIN {printf "%.0f", d * 100 / hz / s}')"
    last_ticks[g]=$t
  done
  echo "$row   $cpu"
  rows+=("$row")
  last_stored=$now_stored
  last_dropped=$now_dropped
  last_t=$now_t
done

# The end: the simulator waits for the broker's acknowledgements and says
# what it sent; the hub then has a while to store what is on its way.
kill -TERM "${sim_pids[@]}"
for p in "${sim_pids[@]}"; do wait "$p" || true; done
sent=$(cat "$work"/sim*.out | sed -nE 's/.*status reports sent ([0-9]+),.*/\1/p' | awk '{n += $1} END {print n + 0}')
acked=$(cat "$work"/sim*.out | sed -nE 's/.*acknowledged by the broker ([0-9]+).*/\1/p' | awk '{n += $1} END {print n + 0}')
# Done when all acknowledged reports are stored, or nothing more came for
# 30 s (a busy disk can hold a commit for several seconds).
final=$(stored)
still=0
settle_start=$(date +%s)
for _ in $(seq 300); do
  [ "$final" -ge "$acked" ] && break
  sleep 1
  now=$(stored)
  if [ "$now" = "$final" ]; then still=$((still + 1)); else still=0; fi
  final=$now
  [ "$still" -lt 30 ] || break
done
settled=$(($(date +%s) - settle_start))
kill -TERM "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
if [ -n "${SOAK_LOGS:-}" ]; then
  mkdir -p "$SOAK_LOGS"
  cp "$work"/sim*.out "$work/watch.out" "$work/hub/hub.err" "$SOAK_LOGS/"
fi
lost=$((acked > final ? acked - final : 0))
echo
printf '%-34s %s\n' 'reports sent' "$sent" 'acknowledged by the broker' "$acked" \
  'stored (rows of status_logs)' "$final (settled ${settled}s after the simulators stopped)" \
  'lost (acknowledged, not stored)' "$lost" \
  'event-stream frames dropped' "$(dropped)" \
  'simulator connections lost' "$(cat "$work"/sim*.out | grep -c 'connection lost' || true)" \
  'streams reopened' "$(watch_sum stream_reopened)" \
  'lists failed or overdue' "$(($(watch_sum list_errors) + $(watch_sum list_overdue)))"
if [ -n "$cgroup_dir" ] && [ -r "$cgroup_dir/memory.max_usage_in_bytes" ]; then
  printf '%-34s %s MiB, limit hit %s times\n' 'cgroup peak memory' \
    "$(($(cat "$cgroup_dir/memory.max_usage_in_bytes") >> 20))" "$(cat "$cgroup_dir/memory.failcnt")"
elif [ -n "$cgroup_dir" ] && [ -r "$cgroup_dir/memory.peak" ]; then
  printf '%-34s %s MiB\n' 'cgroup peak memory' "$(($(cat "$cgroup_dir/memory.peak") >> 20))"
fi

# The figures a long run is judged by (goals for 60 minutes).
printf '%s\n' "${rows[@]}" | awk -v lost="$lost" '
  { rss[NR] = $2; fds[NR] = $3; th[NR] = $4
    if ($7 + 0 > ep99) ep99 = $7 + 0
    if ($9 + 0 > lp99) lp99 = $9 + 0 }
  END {
    print ""
    printf "%-34s %d (goal 0)\n", "lost", lost
    if (NR >= 2) printf "%-34s %+.1f%% (goal < 10%%)\n", "RSS growth after the first window", (rss[NR] - rss[1]) * 100 / rss[1]
    printf "%-34s %d -> %d (goal flat)\n", "descriptors first -> last window", fds[1], fds[NR]
    printf "%-34s %d -> %d (goal flat)\n", "threads first -> last window", th[1], th[NR]
    printf "%-34s %.1f ms (goal < 100)\n", "report-to-event p99, worst window", ep99
    printf "%-34s %.1f ms (goal < 100)\n", "list p99, worst window", lp99
  }'
