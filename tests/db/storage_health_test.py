#!/usr/bin/env python3
"""Storage health through the real executable: GET /health, the `storage`
object of GET /api/v1/hub and the storage_failing alert while reports cannot
be stored.

    storage_health_test.py HUB_EXECUTABLE

Starts mosquitto and the hub on loopback ports in a temporary folder. Another
connection to the hub's SQLite file holds the write lock, so the hub's next
report waits out its busy timeout and fails, as it would on a full disk.
"""

import http.client
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from rig import Broker, Hub, wait_until  # noqa: E402

HUB = None


class StorageHealth(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="storage-health-")
        self.broker = Broker(self.dir.name)
        self.addCleanup(self.dir.cleanup)
        self.addCleanup(self.broker.close)
        self.hub = Hub(HUB, self.dir.name,
                       f"db_path: data/hub.db\nmqtt:\n  broker: {self.broker.address}\n"
                       "  client_id: storage-health\n")
        self.addCleanup(self.hub.close)
        self.broker.wait_subscribed("storage-health")
        status, body = self.request("POST", "/api/v1/cameras", '{"camera_id":"cam-1","friendly_name":"A"}')
        self.assertEqual(status, 201, body)

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.hub.port, timeout=30)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body=body, headers=headers)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        return res.status, data

    def storage(self):
        status, body = self.request("GET", "/api/v1/hub")
        self.assertEqual(status, 200, body)
        return json.loads(body)["storage"]

    def report(self, battery):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-q", "1",
                        "-t", "corvane/cameras/cam-1/status",
                        "-m", json.dumps({"camera_id": "cam-1", "battery_pct": battery})],
                       check=True, timeout=30)

    def test_health_fails_while_reports_cannot_be_stored(self):
        self.assertEqual(self.request("GET", "/health"), (200, b'{"status":"ok"}'))
        healthy = self.storage()
        self.assertEqual(healthy["writable"], True)
        self.assertIsNone(healthy["last_error"])
        self.assertIsInstance(healthy["free_bytes"], int)
        self.assertGreater(healthy["free_bytes"], 0)

        lock = sqlite3.connect(os.path.join(self.dir.name, "data", "hub.db"), timeout=30,
                               isolation_level=None)
        try:
            lock.execute("BEGIN IMMEDIATE")
            self.report(50)
            wait_until("/health to fail", lambda: self.request("GET", "/health")[0] == 503)
            self.assertEqual(self.request("GET", "/health"), (503, b'{"status":"storage_unwritable"}'))
            failing = self.storage()
            self.assertEqual(failing["writable"], False)
            self.assertIn("database is locked", failing["last_error"])
            self.assertGreaterEqual(failing["since"], healthy["since"])

            # The alert cannot be stored either, and is raised all the same:
            # listed, and acknowledged in memory until it can be stored.
            alert = self.wait_active_alert("storage_failing")
            self.assertEqual(alert["severity"], "critical")
            self.assertIn("database is locked", alert["message"])
            status, body = self.request("POST", f"/api/v1/alerts/{alert['id']}/ack")
            self.assertEqual(status, 200, body)
            self.assertEqual(json.loads(body)["acked_by"], "127.0.0.1")
            self.assertEqual(self.stored_alerts(), [])
        finally:
            lock.execute("ROLLBACK")
            lock.close()

        # The next report stored, by the API this time, ends it.
        status, body = self.request("POST", "/api/v1/cameras/cam-1/status", '{"battery_pct":51}')
        self.assertEqual(status, 200, body)
        self.assertEqual(self.request("GET", "/health"), (200, b'{"status":"ok"}'))
        recovered = self.storage()
        self.assertEqual(recovered["writable"], True)
        self.assertIn("database is locked", recovered["last_error"])
        self.assertIn("MQTT status insert error for cam-1", self.hub.stderr())

        # Once writes work again the alert clears, and is stored with its
        # id, its acknowledgement and its end.
        wait_until("the alert to be stored cleared", lambda: self.stored_alerts() == [
            (alert["id"], "storage_failing", "127.0.0.1", True)])
        status, body = self.request("GET", "/api/v1/alerts")
        self.assertEqual(status, 200, body)
        [listed] = [a for a in json.loads(body) if a["id"] == alert["id"]]
        self.assertIsNotNone(listed["cleared_at"])
        self.assertEqual(listed["acked_by"], "127.0.0.1")

    def wait_active_alert(self, kind):
        found = []

        def listed():
            status, body = self.request("GET", "/api/v1/alerts?active=true")
            self.assertEqual(status, 200, body)
            found[:] = [a for a in json.loads(body) if a["kind"] == kind]
            return bool(found)
        wait_until(f"an active {kind} alert", listed)
        return found[0]

    def stored_alerts(self):
        db = sqlite3.connect(os.path.join(self.dir.name, "data", "hub.db"), timeout=30)
        try:
            return [(i, k, by, cleared) for i, k, by, cleared in db.execute(
                "SELECT id, kind, acked_by, cleared_at IS NOT NULL FROM alerts ORDER BY id")]
        finally:
            db.close()


if __name__ == "__main__":
    HUB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
