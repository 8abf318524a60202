#!/usr/bin/env python3
"""Holds the OpenAPI document to the hub's real answers.

    check_answers.py HUB_EXECUTABLE DOCUMENT

Starts a mosquitto broker and the hub (with an API key) on loopback ports in a
temporary folder, sends a table of requests and MQTT messages, and checks every
answer against the document:
- the status is documented for the operation, and the Content-Type is one of
  the answer's media types;
- a JSON answer validates against the documented schema, is written the way
  the document says (compact, "\\n" after it except for /health and 401), and
  keeps the key order of the documented examples;
- answers marked exact equal one of the documented examples (with the two
  checks above: byte for byte), so the examples stay true copies of what the
  hub sends;
- error texts are among the documented examples' texts;
- every event-stream frame names an event of x-events and its data line
  matches that event's schema; the reconnected frame equals the documented one.

A route that this build does not serve yet (the API router's 404 text, or the
dashboard's page for a path outside /api/v1) is reported and skipped, so the
document may run ahead of the build.
"""

import copy
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_openapi import Checker, hub_compact  # noqa: E402
from rig import Broker, Hub, wait_until  # noqa: E402

KEY = "s3cret-key"
NOT_SERVED = b"404 page not found\n"


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower(), "")


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    h = {"X-API-Key": KEY}
    h.update(headers or {})
    h = {k: v for k, v in h.items() if v is not None}
    conn.request(method, path, body=body.encode() if isinstance(body, str) else body, headers=h)
    res = conn.getresponse()
    answer = Answer(res.status, {k.lower(): v for k, v in res.getheaders()}, res.read())
    conn.close()
    return answer


class Stream(threading.Thread):
    """An open event stream, read on a thread of its own."""

    def __init__(self, port, last_event_id):
        super().__init__(daemon=True)
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        self.conn.request("GET", "/api/v1/events/stream",
                          headers={"X-API-Key": KEY, "Last-Event-ID": last_event_id})
        self.res = self.conn.getresponse()
        self.data = b""
        self.lock = threading.Lock()
        self.start()

    def run(self):
        try:
            while True:
                chunk = self.res.read1(65536)
                if not chunk:
                    return
                with self.lock:
                    self.data += chunk
        except (OSError, http.client.HTTPException):
            return  # the hub went away

    def frames(self):
        with self.lock:
            text = self.data.decode("utf-8")
        return [f + "\n\n" for f in text.split("\n\n")[:-1]]


class Rig:
    def __init__(self, hub_exe):
        self.dir = tempfile.TemporaryDirectory(prefix="openapi-answers-")
        self.broker = self.hub = None
        try:
            self.broker = Broker(self.dir.name)
            self.hub = Hub(os.path.abspath(hub_exe), self.dir.name,
                           f"db_path: hub.db\napi_key: {KEY}\n"
                           f"mqtt:\n  broker: {self.broker.address}\n  client_id: openapi-answers\n")
            self.broker.wait_subscribed("openapi-answers")
        except BaseException:
            self.close()
            raise
        self.port = self.hub.port

    def publish(self, topic, body):
        subprocess.run(["/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker.port),
                        "-q", "1", "-t", topic, "-m", body], check=True, timeout=10)

    def close(self):
        for p in (self.hub, self.broker):
            if p is not None:
                p.close()
        self.dir.cleanup()


# (method, path, body, extra headers, status, exact): exact answers must be one
# of the documented examples byte for byte. Ids and values follow the
# document's examples so that its example answers can be met exactly.
CASES = [
    ("GET", "/health", None, {"X-API-Key": None}, 200, True),
    ("GET", "/api/v1/cameras", None, {"X-API-Key": None}, 401, True),
    ("GET", "/api/v1/cameras", None, {"X-API-Key": "wrong"}, 401, True),
    ("GET", "/metrics", None, {"X-API-Key": None}, 401, True),
    ("GET", "/api/v1/cameras", None, {}, 200, True),
    ("POST", "/api/v1/cameras", '{"camera_id":"cam-1","friendly_name":"Front","mac_address":"aa:bb:cc:dd:ee:01"}',
     {"Content-Type": "application/json"}, 201, True),
    ("POST", "/api/v1/cameras", '{"camera_id":"cam-1","friendly_name":"Front"}', {}, 409, True),
    ("POST", "/api/v1/cameras", '{"camera_id":"cam-2","friendly_name":"Back"}', {}, 201, True),
    ("POST", "/api/v1/cameras", "{} x", {}, 400, True),
    ("POST", "/api/v1/cameras", '{"friendly_name":"x"}', {}, 400, True),
    ("POST", "/api/v1/cameras", '{"camera_id":"v","friendly_name":""}', {}, 400, True),
    ("POST", "/api/v1/cameras", '{"camera_id":"cam-3","friendly_name":"x"}', {"Content-Type": "text/plain"}, 415, True),
    ("POST", "/api/v1/cameras/cam-1/status", '{"battery_pct":81,"video_remaining_sec":5400,"recording":true,'
     '"mode":"video","resolution":"4K","fps":30,"online":true,"raw_battery_pct":81.4,"ts":"2026-06-06T12:23:40Z"}',
     {"Content-Type": "application/json; charset=utf-8"}, 200, True),
    ("POST", "/api/v1/cameras/cam-1/status", '{"fps":30.0}', {}, 400, True),
    ("POST", "/api/v1/cameras/cam-1/status", '{"fps":241}', {}, 400, True),
    ("POST", "/api/v1/cameras/cam-1/status", '{"battery_pct":101}', {}, 400, True),
    ("POST", "/api/v1/cameras/cam-1/status", '{"mode":"' + "m" * 33 + '"}', {}, 400, True),
    ("POST", "/api/v1/cameras/nope/status", "{}", {}, 404, True),
    ("GET", "/api/v1/cameras", None, {}, 200, False),
    ("GET", "/api/v1/cameras/cam-1", None, {}, 200, False),
    ("GET", "/api/v1/cameras/cam-1?since=2026-01-01T00:00:00Z&limit=5", None, {}, 200, False),
    ("GET", "/api/v1/cameras/cam-1?since=yesterday", None, {}, 400, True),
    ("GET", "/api/v1/cameras/cam-1?limit=0", None, {}, 400, True),
    ("GET", "/api/v1/cameras/cam-2", None, {}, 200, False),
    ("GET", "/api/v1/cameras/nope", None, {}, 404, True),
    ("GET", "/api/v1/cameras/" + "a" * 65, None, {}, 400, True),
    ("POST", "/api/v1/cameras/cam-1/start", "ignored", {"Content-Type": "text/plain"}, 200, True),
    ("POST", "/api/v1/cameras/cam-1/stop", None, {}, 200, True),
    ("POST", "/api/v1/cameras/nope/start", None, {}, 404, True),
    ("POST", "/api/v1/cameras//stop", None, {}, 400, True),
    ("GET", "/api/v1/hub", None, {}, 200, False),
    ("GET", "/api/v1/cameras/cam-1/history.csv", None, {}, 200, False),
    ("GET", "/metrics", None, {}, 200, False),
    ("GET", "/api/v1/openapi.json", None, {}, 200, False),
    ("GET", "/", None, {"X-API-Key": None}, 200, False),
]


def key_orders(value, path="", out=None):
    """The key order of every object in `value`, by path (array indices as *)."""
    if out is None:
        out = {}
    if isinstance(value, dict):
        out.setdefault(path, []).append(list(value))
        for k, v in value.items():
            key_orders(v, f"{path}/{k}", out)
    elif isinstance(value, list):
        for v in value:
            key_orders(v, f"{path}/*", out)
    return out


def in_order(keys, example_orders):
    """True when every pair of `keys` found in an example object comes in the
    example's order."""
    for order in example_orders:
        pos = {k: i for i, k in enumerate(order)}
        seen = [pos[k] for k in keys if k in pos]
        if seen != sorted(seen):
            return False
    return True


class AnswerCheck:
    def __init__(self, doc):
        self.doc = doc
        self.checker = Checker(doc)
        self.errors = []
        self.skipped = []
        self.templates = []
        for path, item in doc["paths"].items():
            pattern = "^" + re.sub(r"\\{[^}]*\\}", "[^/]*", re.escape(path)) + "$"
            self.templates.append((re.compile(pattern), path, item))

    def fail(self, where, text):
        self.errors.append(f"{where}: {text}")

    def operation(self, method, path):
        bare = path.split("?")[0]
        # Literal paths win over templates (/cameras/{id} would take /cameras/x.csv otherwise).
        matches = [(p, item) for rx, p, item in self.templates if rx.match(bare)]
        matches.sort(key=lambda m: m[0].count("{"))
        for p, item in matches:
            if method.lower() in item:
                return p, item[method.lower()]
        return None, None

    def examples(self, media):
        values = []
        if "example" in media:
            values.append(media["example"])
        for ex in media.get("examples", {}).values():
            ex = self.checker.deref(ex)
            if isinstance(ex, dict) and "value" in ex:
                values.append(ex["value"])
        return values

    def check(self, method, path, answer, status, exact):
        where = f"{method} {path} -> {answer.status}"
        # Not routed yet: the API router's 404, or the dashboard's start page,
        # which takes every path outside /api/v1 that no route serves.
        dashboard = answer.header("Content-Type").startswith("text/html") and path.split("?")[0] != "/"
        if (answer.status == 404 and answer.body == NOT_SERVED and status != 404) or dashboard:
            self.skipped.append(f"{method} {path}")
            return
        if answer.status != status:
            self.fail(where, f"expected {status}; body {answer.body[:200]!r}")
            return
        doc_path, op = self.operation(method, path)
        if op is None:
            self.fail(where, "no documented operation")
            return
        response = self.checker.deref(op["responses"].get(str(answer.status)))
        if response is None:
            self.fail(where, f"status {answer.status} is not documented for {method.upper()} {doc_path}")
            return
        ctype = answer.header("Content-Type")
        content = response.get("content", {})
        media_type = next((mt for mt in content if ctype.split(";")[0].strip() == mt.split(";")[0].strip()), None)
        if media_type is None:
            self.fail(where, f"Content-Type {ctype!r} is not among {list(content)}")
            return
        media = content[media_type]
        if not media_type.startswith("application/json"):
            if media_type.startswith("text/csv"):
                self.checker.validate(media.get("schema"), answer.body.decode("utf-8"), where)
            return
        try:
            value = json.loads(answer.body)
        except ValueError as e:
            self.fail(where, f"body is not JSON: {e}")
            return
        self.checker.errors = []
        self.checker.validate(media.get("schema"), value, where)
        self.errors += self.checker.errors
        if doc_path == "/api/v1/openapi.json":
            if value != self.doc:
                self.fail(where, "the served document is not internal/api/openapi.json")
            return
        line_feed = "" if doc_path == "/health" or answer.status == 401 else "\n"
        if answer.body.decode("utf-8") != hub_compact(value) + line_feed:
            self.fail(where, f"not written as documented (compact JSON{' and a line feed' if line_feed else ''})")
        examples = self.examples(media)
        orders = {}
        for ex in examples:
            for p, lists in key_orders(ex).items():
                orders.setdefault(p, []).extend(lists)
        for p, lists in key_orders(value).items():
            for keys in lists:
                if not in_order(keys, orders.get(p, [])):
                    self.fail(where, f"keys at {p or '/'} come in another order than in the examples: {keys}")
        if exact and value not in examples:
            self.fail(where, f"answer {answer.body!r} is none of the documented examples")
        if isinstance(value, dict) and answer.status >= 400 and "error" in value:
            texts = {ex.get("error") for ex in examples if isinstance(ex, dict)}
            if value["error"] not in texts:
                self.fail(where, f"error text {value['error']!r} is not among the documented {sorted(texts)}")

    def check_stream(self, frames, events, documented_transcript):
        if not frames:
            self.fail("event stream", "no frames")
            return
        documented = documented_transcript.split("\n\n")[0] + "\n\n"
        if frames[0] != documented:
            self.fail("event stream", f"reconnected frame {frames[0]!r}, documented {documented!r}")
        self.checker.errors = []
        self.checker.check_transcript("".join(frames), events, "event stream")
        self.errors += self.checker.errors


def check_all(doc, answers, frames):
    """Every answer and the stream's frames against `doc`; returns the checker."""
    stream_op = doc["paths"]["/api/v1/events/stream"]["get"]
    media = stream_op["responses"]["200"]["content"]["text/event-stream"]
    transcript = next(iter(media["examples"].values()))["value"]
    check = AnswerCheck(doc)
    for method, path, answer, status, exact in answers:
        check.check(method, path, answer, status, exact)
    check.check_stream(frames, stream_op["x-events"], transcript)
    return check


def example(doc, path, method, status, name):
    return doc["paths"][path][method]["responses"][status]["content"]["application/json"]["examples"][name]["value"]


def swap_mode_and_resolution(doc):
    listed = example(doc, "/api/v1/cameras", "get", "200", "two_cameras")
    for i, item in enumerate(listed):
        keys = list(item)
        a, b = keys.index("mode"), keys.index("resolution")
        keys[a], keys[b] = keys[b], keys[a]
        listed[i] = {k: item[k] for k in keys}


# Faults planted in copies of the document; checked against the answers the
# hub gave, each must be reported.
PLANTED = [
    ("an example that is not the hub's bytes",
     lambda d: example(d, "/api/v1/cameras", "post", "409", "duplicate_id").update(details="UNIQUE")),
    ("example keys in another order", swap_mode_and_resolution),
    ("an event name left out",
     lambda d: d["paths"]["/api/v1/events/stream"]["get"]["x-events"].pop("camera_registered")),
    ("null not allowed where the hub sends it",
     lambda d: d["components"]["schemas"]["CameraStatus"]["properties"]["battery_pct"].update(type="integer")),
    ("an answer left undocumented",
     lambda d: d["paths"]["/api/v1/cameras/{id}/start"]["post"]["responses"].pop("404")),
    ("an error text the hub does not send",
     lambda d: example(d, "/api/v1/cameras/{id}/status", "post", "400", "fps").update(error="fps out of range")),
]


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    hub_exe, doc_file = argv
    with open(doc_file, encoding="utf-8") as f:
        doc = json.load(f)

    answers = []
    rig = Rig(hub_exe)
    try:
        stream = Stream(rig.port, "6")
        wait_until("the connected frame", lambda: len(stream.frames()) >= 2, 10)
        for method, path, body, headers, status, exact in CASES:
            answers.append((method, path, request(rig.port, method, path, body, headers), status, exact))
        # A camera announcing itself and a status report, as a node sends them.
        rig.publish("corvane/cameras/cam-4/announce",
                    '{"mac_address":"aa:bb:cc:dd:ee:04","firmware_version":"1.2.0","capabilities":["video"],'
                    '"friendly_name":"Side"}')
        rig.publish("corvane/cameras/cam-1/status",
                    '{"camera_id":"cam-1","battery_pct":80,"video_remaining_sec":5400,"recording":true,'
                    '"mode":"video","resolution":"4K","fps":30,"online":true}')
        names = lambda: [re.search(r"^event: (.*)$", f, re.M).group(1) for f in stream.frames()
                         if f.startswith("id: ")]
        wait_until("the camera_registered and camera_status events",
                   lambda: {"camera_registered", "camera_status"} <= set(names()), 15)
        frames = stream.frames()
    finally:
        rig.close()

    check = check_all(doc, answers, frames)
    problems = list(check.errors)
    if not problems:
        for name, plant in PLANTED:
            broken = copy.deepcopy(doc)
            try:
                plant(broken)
            except (KeyError, ValueError, IndexError) as e:
                problems.append(f"self-check '{name}': the document no longer has what it changes ({e!r})")
                continue
            if not check_all(broken, answers, frames).errors:
                problems.append(f"self-check '{name}': the planted fault went unnoticed")
    for e in problems:
        print(e)
    for s in check.skipped:
        print(f"skipped (not served by this build): {s}")
    print(f"{len(answers)} answers, events seen {names()}, {len(check.skipped)} skipped, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
