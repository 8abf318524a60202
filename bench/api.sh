#!/usr/bin/env bash
# The camera list and detail on a database of 100 cameras and 1,000,000
# stored samples, in one run:
#   - GET /api/v1/cameras and GET /api/v1/cameras/{id} from the release hub
#     under wrk (a few keep-alive connections, bounded duration);
#   - the hub's list query and the ranking query (ROW_NUMBER over every
#     sample) timed directly on the same file by bench_api, which also checks
#     that both give the same rows;
#   - /health alone, then while 50 start commands wait on a stopped broker.
# Environment: BENCH_API_CAMERAS (100), BENCH_API_SAMPLES (1000000),
# BENCH_API_CONNECTIONS (4), BENCH_API_DURATION (5s), BENCH_API_HUB_RUNS (400),
# BENCH_API_RANK_RUNS (5; one ranking query takes seconds),
# BENCH_API_COMMANDS (50), BENCH_API_WINDOW (2s, /health under wrk in each
# phase; keep it under the commands' 3-second wait), BENCH_API_ROUNDS (3),
# BENCH_API_CACHE (a folder that keeps the database between runs; default:
# built anew in this run's temporary folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_API_BUILD:-$root/build/release}"
hub="$build/corvane-hub"
tool="$build/bench/api/bench_api"
cameras=${BENCH_API_CAMERAS:-100}
samples=${BENCH_API_SAMPLES:-1000000}
conns=${BENCH_API_CONNECTIONS:-4}
duration=${BENCH_API_DURATION:-5s}
hub_runs=${BENCH_API_HUB_RUNS:-400}
rank_runs=${BENCH_API_RANK_RUNS:-5}
commands=${BENCH_API_COMMANDS:-50}
window=${BENCH_API_WINDOW:-2s}
rounds=${BENCH_API_ROUNDS:-3}

for f in "$hub" "$tool"; do [ -x "$f" ] || { echo "missing $f (release build)"; exit 1; }; done

source "$root/bench/lib.sh"

# wrk's figures: p50 and p99 in milliseconds, requests/s, requests, and
# the count of failed requests (non-2xx answers and socket errors).
wrk_figures() {
  awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000
      if (v ~ /ms$/) return v + 0
      if (v ~ /m$/) return v * 60000
      if (v ~ /s$/) return v * 1000
      return v + 0
    }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    /^Requests\/sec:/ { rps = $2 }
    / requests in / { reqs = $1 }
    /Non-2xx or 3xx responses:/ { bad += $NF }
    /Socket errors:/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) bad += $i + 0 }
    END { printf "%.3f %.3f %.0f %d %d\n", p50, p99, rps, reqs, bad }
  ' "$1"
}

# 1. The database, with the hub's own schema.
if [ -n "${BENCH_API_CACHE:-}" ]; then
  mkdir -p "$BENCH_API_CACHE"
  db="$BENCH_API_CACHE/api-$cameras-$samples.db"
else
  db="$work/api.db"
fi
if [ ! -s "$db" ] || [ ! -s "$db.ids" ]; then
  "$tool" build "$db" "$cameras" "$samples" 2>"$work/build.err" || { cat "$work/build.err"; exit 1; }
else
  echo "database: $db (kept from an earlier run)"
fi
echo

# 2. A broker, so the hub connects at once, and the hub on that database.
# Part 4 starts both again for each of its rounds.
broker_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker_port" > "$work/mosquitto.conf"
broker_pid=
hub_pid=
hub_port=
start_broker() {
  /usr/sbin/mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
  broker_pid=$!
  pids+=($broker_pid)
  wait_port "$broker_port" || { echo "mosquitto did not start"; exit 1; }
}
# Drops a finished process from the clean-up list.
forget() {
  local keep=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  pids=("${keep[@]}")
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; forget "$1"; }

start_broker
start_hub "$hub" "$work/hub" "$db" corvane-hub-bench-api
base="http://127.0.0.1:$hub_port"
first_id=$(head -n1 "$db.ids")
curl -fsS -o /dev/null "$base/api/v1/cameras" || { echo "camera list failed"; exit 1; }
curl -fsS -o /dev/null "$base/api/v1/cameras/$first_id" || { echo "camera detail failed"; exit 1; }

wrk -t1 -c"$conns" -d"$duration" --latency "$base/api/v1/cameras" > "$work/wrk-list.txt"
read -r list_p50 list_p99 list_rps list_reqs list_bad <<<"$(wrk_figures "$work/wrk-list.txt")"
BENCH_API_IDS="$db.ids" wrk -t1 -c"$conns" -d"$duration" --latency -s "$root/bench/api/detail.lua" \
  "$base" > "$work/wrk-detail.txt"
read -r detail_p50 detail_p99 detail_rps detail_reqs detail_bad <<<"$(wrk_figures "$work/wrk-detail.txt")"

# 3. The same list through the ranking query, on the same file, beside the
# endpoint figures; the hub stays idle meanwhile.
"$tool" queries "$db" "$hub_runs" "$rank_runs" "$conns" \
  "$list_p50" "$list_p99" "$list_rps" "$list_reqs" \
  "$detail_p50" "$detail_p99" "$detail_rps" "$detail_reqs" "$db.ids"
[ "$list_bad" = 0 ] || echo "WARNING: $list_bad failed list requests under wrk"
[ "$detail_bad" = 0 ] || echo "WARNING: $detail_bad failed detail requests under wrk"
echo

# 4. /health alone, then while start commands wait on the stopped broker, in
# a few rounds: sub-millisecond tails on a shared machine are noisy, so the
# target is judged on the medians of the rounds' p99. Each round has a hub
# of its own: the MQTT client keeps the commands it could not send (at most
# 100, after which it refuses new ones at once), so a second burst on the
# same hub would no longer wait.
stop "$hub_pid"

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rows=()
alone_p99s=()
during_p99s=()
notes=()
for round in $(seq "$rounds"); do
  [ -n "$broker_pid" ] || start_broker
  start_hub "$hub" "$work/round-$round" "$db" corvane-hub-bench-api
  run="$work/round-$round"
  base="http://127.0.0.1:$hub_port"
  stop "$broker_pid"
  broker_pid=
  wait_log "$work/round-$round/hub.err" "MQTT connection lost" ||
    echo "note: round $round: the hub logged no lost connection within 10 s"

  wrk -t1 -c"$conns" -d"$window" --latency "$base/health" > "$run/wrk-health-alone.txt"
  read -r a_p50 a_p99 a_rps _ a_bad <<<"$(wrk_figures "$run/wrk-health-alone.txt")"

  "$tool" commands "$hub_port" "/api/v1/cameras/$first_id/start" "$commands" \
    > "$run/commands.out" 2>"$run/commands.err" &
  commands_pid=$!
  pids+=($commands_pid)
  wait_log "$run/commands.out" "^sent" || { echo "commands were not sent"; cat "$run/commands.err"; exit 1; }
  # One list request alongside, to show how long the API's other answers
  # take while the commands wait.
  curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 60 "$base/api/v1/cameras" \
    > "$run/list-during.txt" 2>/dev/null &
  probe_pid=$!
  pids+=($probe_pid)
  wrk -t1 -c"$conns" -d"$window" --latency "$base/health" > "$run/wrk-health-during.txt"
  read -r d_p50 d_p99 d_rps _ d_bad <<<"$(wrk_figures "$run/wrk-health-during.txt")"
  wait "$commands_pid" || { echo "commands failed"; cat "$run/commands.err"; exit 1; }
  forget "$commands_pid"
  wait "$probe_pid" || true
  forget "$probe_pid"
  probe_code=none probe_seconds=0
  read -r probe_code probe_seconds < "$run/list-during.txt" || true

  answers=$(grep '^answered=' "$run/commands.out")
  first=$(sed -n 's/.* first=\([0-9.]*\).*/\1/p' <<<"$answers")
  last=$(sed -n 's/.* last=\([0-9.]*\).*/\1/p' <<<"$answers")
  codes=$(sed -n 's/.* codes=\([^ ]*\).*/\1/p' <<<"$answers")
  unanswered=$(sed -n 's/.* unanswered=\([0-9]*\).*/\1/p' <<<"$answers")
  stop "$hub_pid"

  rows+=("$(printf '%-52s %9s %9s %9s %7s' "round $round: alone" "$a_p50" "$a_p99" "$a_rps" "$a_bad")")
  rows+=("$(printf '%-52s %9s %9s %9s %7s' "round $round: while $commands start commands wait" "$d_p50" "$d_p99" "$d_rps" "$d_bad")")
  alone_p99s+=("$a_p99")
  during_p99s+=("$d_p99")
  notes+=("$(printf 'round %s: commands answered %s (status:count), %s unanswered, first after %s s, last after %s s; one GET /api/v1/cameras sent with them: %s after %.3f s' \
    "$round" "$codes" "$unanswered" "$first" "$last" "$probe_code" "$probe_seconds")")
done
alone_med=$(median <<<"${alone_p99s[*]}")
during_med=$(median <<<"${during_p99s[*]}")
ratio=$(python3 -c "print(f'{$during_med/$alone_med:.2f}')")
met=$(python3 -c "print('met' if $during_med <= 2 * $alone_med else 'MISSED')")

printf '%-52s %9s %9s %9s %7s\n' "/health (wrk, $conns conns, $window windows; broker stopped)" "p50 ms" "p99 ms" "req/s" "failed"
printf '%s\n' "${rows[@]}"
printf '%-52s %9s %9.3f\n' "median p99, alone" "" "$alone_med"
printf '%-52s %9s %9.3f\n' "median p99, while the commands wait" "" "$during_med"
printf '%s\n' "${notes[@]}"
echo "target: /health p99 while commands wait <= 2x alone (medians): ${ratio}x, $met"
