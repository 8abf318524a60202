#!/usr/bin/env python3
"""The monitoring kit of packaging/monitoring against the real executable.

    monitoring_kit_test.py HUB_EXECUTABLE REPOSITORY_ROOT

promtool checks the alerting rules and runs their unit tests; every metric
that a rule or a dashboard query names must be one the hub exports: its
/metrics page is read with a camera registered, reporting and heard, so that
the per-camera series exist.
"""

import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from rig import Broker, Hub, wait_until  # noqa: E402

HUB = None
ROOT = None
KIT = None

# Metric names in an expression: the hub's own, and Prometheus' `up`.
_HUB_METRIC = re.compile(r"\bcorvane_[a-zA-Z0-9_]+")
_UP = re.compile(r"\bup\s*\{")


def sample_names(page):
    """The names of the series a /metrics page holds (not only declares)."""
    names = set()
    for line in page.splitlines():
        if line and not line.startswith("#"):
            names.add(re.match(r"[a-zA-Z_:][a-zA-Z0-9_:]*", line).group(0))
    return names


def dashboard_queries(dashboard):
    """Every query of the dashboard: its panels' (rows' panels included) and
    its template variables'."""
    queries = []

    def panels(items):
        for p in items:
            yield p
            yield from panels(p.get("panels", []))
    for p in panels(dashboard["panels"]):
        queries += [(f"panel {p['title']!r}", t["expr"]) for t in p.get("targets", [])]
    for v in dashboard.get("templating", {}).get("list", []):
        if v.get("type") == "query":
            queries.append((f"variable {v['name']!r}", v["definition"]))
    return queries


class MonitoringKit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="monitoring-kit-")
        cls.broker = Broker(cls.dir.name)
        try:
            cls.hub = Hub(HUB, cls.dir.name,
                          f"db_path: hub.db\nmqtt:\n  broker: {cls.broker.address}\n"
                          "  client_id: monitoring-kit\n")
        except Exception:
            cls.broker.close()
            raise
        try:
            cls.broker.wait_subscribed("monitoring-kit")
            status, body = cls.request("POST", "/api/v1/cameras",
                                       '{"camera_id":"cam-1","friendly_name":"Front"}')
            assert status == 201, body
            for kind, body in (("status", {"camera_id": "cam-1", "battery_pct": 80,
                                           "video_remaining_sec": 3600, "recording": False,
                                           "online": True}),
                               ("heartbeat", {"camera_id": "cam-1", "uptime_sec": 5})):
                subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(cls.broker.port),
                                "-q", "1", "-t", f"corvane/cameras/cam-1/{kind}",
                                "-m", json.dumps(body)], check=True, timeout=30)
            wait_until("cam-1's values on /metrics",
                       lambda: 'corvane_camera_online{camera_id="cam-1"} 1' in cls.metrics()
                       and 'corvane_camera_battery_percent{camera_id="cam-1"} 80' in cls.metrics())
            cls.exported = sample_names(cls.metrics())
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.hub.close()
        cls.broker.close()
        cls.dir.cleanup()

    @classmethod
    def request(cls, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", cls.hub.port, timeout=30)
        conn.request(method, path, body=body,
                     headers={"Content-Type": "application/json"} if body else {})
        res = conn.getresponse()
        data = res.read().decode()
        conn.close()
        return res.status, data

    @classmethod
    def metrics(cls):
        status, body = cls.request("GET", "/metrics")
        assert status == 200, body
        return body

    def promtool(self, *args, cwd=None):
        run = subprocess.run(["promtool", *args], cwd=cwd or KIT, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_rules_pass_promtool_and_their_unit_tests(self):
        self.promtool("check", "rules", "corvane-hub.rules.yml")
        self.promtool("test", "rules", "corvane-hub.rules.test.yml")

    def test_rules_and_dashboard_name_only_exported_metrics(self):
        with open(os.path.join(KIT, "corvane-hub.rules.yml")) as f:
            rules = yaml.safe_load(f)
        exprs = [(f"rule {r['alert']}", r["expr"]) for g in rules["groups"] for r in g["rules"]]
        with open(os.path.join(KIT, "grafana-dashboard.json")) as f:
            dashboard = json.load(f)
        exprs += dashboard_queries(dashboard)
        self.assertGreater(len(exprs), 20)
        for where, expr in exprs:
            with self.subTest(where=where):
                names = set(_HUB_METRIC.findall(expr))
                self.assertTrue(names or _UP.search(expr), f"names no metric: {expr}")
                self.assertLessEqual(names, self.exported,
                                     f"not on the hub's page: {sorted(names - self.exported)}")

        ids = [p["id"] for p in dashboard["panels"]]
        self.assertEqual(len(ids), len(set(ids)), "panel ids repeat")
        for p in dashboard["panels"]:
            if p["type"] != "row":
                self.assertTrue(p["targets"], f"panel {p['title']!r} has no query")

    def test_readme_loads_the_rules_as_promtool_accepts(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        after = readme[readme.index("Copy the rules"):]
        snippet = re.search(r"```yaml\n(.*?)```", after, re.S).group(1)
        with tempfile.TemporaryDirectory(prefix="monitoring-readme-") as d:
            shutil.copy(os.path.join(KIT, "corvane-hub.rules.yml"), d)
            with open(os.path.join(d, "prometheus.yml"), "w") as f:
                f.write(snippet)
            self.promtool("check", "config", "prometheus.yml", cwd=d)


if __name__ == "__main__":
    HUB, ROOT = sys.argv[1], sys.argv[2]
    KIT = os.path.join(ROOT, "packaging", "monitoring")
    del sys.argv[1:3]
    unittest.main(verbosity=2)
