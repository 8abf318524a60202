#!/usr/bin/env bash
# Takes of a 40-camera rig against the release hub, a private mosquitto and
# corvane-sim (nodes report at once after obeying a command): for each of 10
# takes, the time from POST /api/v1/takes to its answer (every start sent
# and acknowledged by the broker) and to the 40th start command reaching a
# subscriber; then the confirmation latencies (command acknowledged to the
# camera's report of the commanded state) of all starts and stops.
# Environment: BENCH_TAKES_CAMERAS (40), BENCH_TAKES_RUNS (10).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_TAKES_BUILD:-$root/build/release}"
cameras=${BENCH_TAKES_CAMERAS:-40}
runs=${BENCH_TAKES_RUNS:-10}
for exe in "$build/corvane-hub" "$build/corvane-sim" /usr/bin/mosquitto_sub; do
  [ -x "$exe" ] || { echo "takes.sh: $exe is missing"; exit 1; }
done

source "$root/bench/lib.sh"
start_mosquitto
start_hub "$build/corvane-hub" "$work/hub" hub.db bench-takes
"$build/corvane-sim" --broker "127.0.0.1:$broker_port" --prefix take --cameras "$cameras" \
  >"$work/sim.log" 2>&1 &
pids+=($!)

python3 - "$hub_port" "$broker_port" "$cameras" "$runs" <<'PY'
import json, subprocess, sys, threading, time, urllib.request

hub, broker, cameras, runs = (int(a) for a in sys.argv[1:])
base = f"http://127.0.0.1:{hub}/api/v1"

def call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as r:
        return json.load(r)

# Start commands as a subscriber receives them, with their arrival times.
arrivals, lock = [], threading.Lock()
sub = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", "-p", str(broker), "-q", "1", "-v", "-t", "corvane/cameras/+/command"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
def listen():
    for line in sub.stdout:
        if "start" in line:
            with lock:
                arrivals.append(time.perf_counter())
threading.Thread(target=listen, daemon=True).start()

def wait_until(what, check, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    sub.terminate()
    sys.exit(f"takes.sh: gave up waiting for {what} ({len(arrivals)} starts seen, mosquitto_sub {sub.poll()})")

# Every node has reported once.
wait_until("every node's first report",
           lambda: len([c for c in call("GET", "/cameras") if c.get("online")]) >= cameras)
time.sleep(1)

answered, delivered, latencies = [], [], []
for run in range(runs):
    with lock:
        arrivals.clear()
    t0 = time.perf_counter()
    take = call("POST", "/takes", {"name": f"bench {run}", "force": True})
    answered.append((time.perf_counter() - t0) * 1000)
    wait_until("the start commands at the subscriber", lambda: len(arrivals) >= cameras)
    with lock:
        delivered.append((sorted(arrivals)[cameras - 1] - t0) * 1000)
    settled = lambda word: lambda: all((c[word] or {}).get("state") not in (None, "sent")
                                       for c in call("GET", f"/takes/{take['id']}")["cameras"])
    wait_until("the starts to settle", settled("start"))
    call("POST", f"/takes/{take['id']}/stop")
    wait_until("the stops to settle", settled("stop"))
    for c in call("GET", f"/takes/{take['id']}")["cameras"]:
        for word in ("start", "stop"):
            if c[word]["state"] == "confirmed":
                latencies.append(c[word]["latency_ms"])
            else:
                print(f"   {c['camera_id']}: {word} {c[word]['state']}")
sub.terminate()

def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]

print(f"{runs} takes of {cameras} cameras")
print(f"{'':44} {'p50':>8} {'p99':>8} {'max':>8}")
for label, values in (("POST answered, all starts sent (ms)", answered),
                      (f"{cameras}th start at a subscriber (ms)", delivered),
                      (f"confirmation latency, {len(latencies)} commands (ms)", latencies)):
    print(f"{label:44} {pct(values, 50):8.1f} {pct(values, 99):8.1f} {max(values):8.1f}")
PY
