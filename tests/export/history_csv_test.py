#!/usr/bin/env python3
"""GET /api/v1/cameras/{id}/history.csv through the real executable.

    history_csv_test.py HUB_EXECUTABLE

Starts mosquitto and the hub on loopback ports in a temporary folder, fills
the hub's SQLite file with samples (several pages of them, in several zones,
with values that need quoting), downloads the export and reads it with
python's csv module.
"""

import csv
import datetime
import http.client
import io
import json
import os
import socket
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from rig import Broker, Hub, wait_until  # noqa: E402

HUB = None
HEADER = ["camera_id", "recorded_at", "battery_pct", "video_remaining_sec", "recording_state", "mode",
          "resolution", "fps", "online", "raw_battery_pct"]
PAGE_ROWS = 500  # the export's page size: the bulk fill crosses several pages


def db_text(t):
    """The store's text form of a time: "YYYY-MM-DD HH:MM:SS +hhmm ZONE"."""
    off = t.utcoffset()
    minutes = int(off.total_seconds()) // 60
    sign = "+" if minutes >= 0 else "-"
    hhmm = f"{sign}{abs(minutes) // 60:02d}{abs(minutes) % 60:02d}"
    zone = "UTC" if minutes == 0 else hhmm
    fraction = f".{t.microsecond:06d}" if t.microsecond else ""
    return t.strftime("%Y-%m-%d %H:%M:%S") + fraction + f" {hhmm} {zone}"


def utc_millis(t):
    """The export's form of a time: UTC, exactly three fraction digits."""
    t = t.astimezone(datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S") + f".{t.microsecond // 1000:03d}Z"


class Rig:
    def __init__(self, hub_exe):
        self.dir = tempfile.TemporaryDirectory(prefix="history-csv-")
        self.broker = self.hub = None
        try:
            self.broker = Broker(self.dir.name)
            self.hub = Hub(hub_exe, self.dir.name,
                           f"db_path: hub.db\nmqtt:\n  broker: {self.broker.address}\n"
                           "  client_id: history-csv\n")
        except BaseException:
            self.close()
            raise
        self.port = self.hub.port
        self.db_path = os.path.join(self.dir.name, "hub.db")

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body=body, headers=headers)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        return res.status, res, data

    def close(self):
        for p in (self.hub, self.broker):
            if p is not None:
                p.close()
        self.dir.cleanup()


UTC = datetime.timezone.utc
BASE = datetime.datetime(2026, 6, 6, 12, 0, 0, tzinfo=UTC)
PLUS2 = datetime.timezone(datetime.timedelta(hours=2))
MINUS1 = datetime.timezone(datetime.timedelta(hours=-1))


class HistoryCSV(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(HUB)
        status, _, body = cls.rig.request("POST", "/api/v1/cameras",
                                          '{"camera_id":"cam 1:a","friendly_name":"Front"}')
        assert status == 201, body
        status, _, body = cls.rig.request("POST", "/api/v1/cameras",
                                          '{"camera_id":"empty","friendly_name":"None"}')
        assert status == 201, body
        cls.expected = []  # (instant, row as the export must write it)
        db = sqlite3.connect(cls.rig.db_path, timeout=10)
        rows = []

        def add(t, battery, remaining, rec, mode, res, fps, online, raw):
            rows.append(("cam 1:a", db_text(t), battery, remaining, rec, mode, res, fps, online, raw))
            cell = lambda v: "" if v is None else str(v)
            cls.expected.append((t, ["cam 1:a", utc_millis(t), cell(battery), cell(remaining), str(rec), cell(mode),
                                     cell(res), cell(fps), str(online), cell(raw)]))

        # Values that need quoting, and absent values.
        add(BASE + datetime.timedelta(microseconds=546999), 81, None, 0, 'a,"b"', "4K\r\nx", 30, 1, 87.5)
        add(BASE + datetime.timedelta(seconds=5), None, 5400, 1, None, None, None, 0, None)
        # Zones: 13:30+02:00 is 11:30Z (before BASE), 11:30-01:00 is 12:30Z.
        add(datetime.datetime(2026, 6, 6, 13, 30, 0, tzinfo=PLUS2), 70, 10, 0, "video", "HD", 25, 1, 70.25)
        add(datetime.datetime(2026, 6, 6, 11, 30, 0, tzinfo=MINUS1), 71, 11, 0, "photo", "HD", 25, 1, None)
        # Several pages of plain samples, a day later.
        day2 = BASE + datetime.timedelta(days=1)
        for i in range(2 * PAGE_ROWS + 37):
            add(day2 + datetime.timedelta(seconds=5 * i), i % 101, 3600 - i, i % 2, "video", "4K", 30, 1,
                i + 0.5)
        # What a hostile node may send: text a spreadsheet would run as a
        # formula, and control characters. (mode, resolution, raw_battery_pct)
        status, _, body = cls.rig.request("POST", "/api/v1/cameras",
                                          '{"camera_id":"@rig","friendly_name":"Sheet"}')
        assert status == 201, body
        cls.hostile = [
            ('=HYPERLINK("http://x.example","go")', "+1", -3.5),
            ("-2", "@SUM(A1)", None),
            ("\tx", "\rx", None),
            ("a\x00b\x7fc\x01\x1b[31m", "4K\n", None),
            ("\x00=1", "1-2", None),
            ("video", "", None),
        ]
        for i, (mode, res, raw) in enumerate(cls.hostile):
            rows.append(("@rig", db_text(BASE + datetime.timedelta(seconds=i)), None, None, 0, mode, res,
                         None, 1, raw))
        db.executemany(
            "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, video_remaining_sec, "
            "recording_state, mode, resolution, fps, online, raw_battery_pct) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
        db.commit()
        db.close()

        # A history far larger than the socket buffers can hold, so that a
        # client that reads nothing holds its download open.
        status, _, body = cls.rig.request("POST", "/api/v1/cameras",
                                          '{"camera_id":"big","friendly_name":"Big"}')
        assert status == 201, body
        db = sqlite3.connect(cls.rig.db_path, timeout=10)
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
            "INSERT INTO status_logs (camera_id, recorded_at, battery_pct, mode, resolution) "
            "SELECT 'big', datetime('2026-01-01', '+' || i || ' seconds'), i % 100, 'video', '4K' FROM n")
        db.commit()
        db.close()

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def stalled_download(self, camera="big"):
        """A download whose client reads its head and then nothing: the socket,
        or None when the hub answered other than 200 (the answer's head is in
        self.last_head)."""
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(30)
        s.connect(("127.0.0.1", self.rig.port))
        s.sendall(f"GET /api/v1/cameras/{camera}/history.csv HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(1024)
            if not chunk:
                break
            head += chunk
        self.last_head = head.decode("latin-1")
        if head.startswith(b"HTTP/1.1 200 "):
            return s
        s.close()
        return None

    def export(self, query="", camera="cam%201:a"):
        status, res, body = self.rig.request("GET", f"/api/v1/cameras/{camera}/history.csv" + query)
        self.assertEqual(status, 200, body)
        self.assertEqual(res.getheader("Content-Type"), "text/csv; charset=utf-8")
        if camera == "cam%201:a":
            self.assertEqual(res.getheader("Content-Disposition"),
                             'attachment; filename="cam_1_a-history.csv"')
        self.assertEqual(res.getheader("Transfer-Encoding"), "chunked")
        reader = csv.reader(io.StringIO(body.decode("utf-8"), newline=""), strict=True)
        records = list(reader)
        self.assertEqual(records[0], HEADER)
        self.assertTrue(body.endswith(b"\r\n"))
        return records[1:]

    def expected_rows(self, since=None, until=None):
        # Ordered as stored: by the stored text, which for one zone is time order.
        chosen = [(db_text(t), row) for t, row in self.expected
                  if (since is None or t >= since) and (until is None or t < until)]
        return [row for _, row in sorted(chosen)]

    def test_whole_history_in_stored_order_over_several_pages(self):
        rows = self.export()
        self.assertEqual(len(rows), len(self.expected))
        self.assertEqual(rows, self.expected_rows())

    def test_quoting_and_empty_cells_survive_a_csv_reader(self):
        first, second = self.export("?since=2026-06-06T12:00:00Z&until=2026-06-06T12:00:06Z")
        self.assertEqual(first, ["cam 1:a", "2026-06-06T12:00:00.546Z", "81", "", "0", 'a,"b"', "4K\r\nx",
                                 "30", "1", "87.5"])
        self.assertEqual(second, ["cam 1:a", "2026-06-06T12:00:05.000Z", "", "5400", "1", "", "", "", "0",
                                  ""])

    def test_since_and_until_compare_instants_across_zones(self):
        cases = [
            # (query, since, until)
            ("?since=2026-06-06T12:00:00Z&until=2026-06-07T00:00:00Z", BASE,
             datetime.datetime(2026, 6, 7, tzinfo=UTC)),
            ("?since=2026-06-06T14:00:00%2B02:00&until=2026-06-06T12:00:05Z", BASE,
             BASE + datetime.timedelta(seconds=5)),
            ("?until=2026-06-06T12:30:00Z", None, datetime.datetime(2026, 6, 6, 12, 30, tzinfo=UTC)),
            ("?since=2026-06-07T12:00:00Z&until=2026-06-07T12:00:25Z", BASE + datetime.timedelta(days=1),
             BASE + datetime.timedelta(days=1, seconds=25)),
            ("?since=2030-01-01T00:00:00Z", datetime.datetime(2030, 1, 1, tzinfo=UTC), None),
            # A bare date is its midnight in UTC.
            ("?since=2026-06-07", BASE.replace(hour=0) + datetime.timedelta(days=1), None),
            ("?since=2026-06-06&until=2026-06-07", BASE.replace(hour=0),
             BASE.replace(hour=0) + datetime.timedelta(days=1)),
            ("?until=2026-06-06", None, BASE.replace(hour=0)),
        ]
        for query, since, until in cases:
            with self.subTest(query=query):
                self.assertEqual(self.export(query), self.expected_rows(since, until))

    def test_text_cells_never_run_as_formulas(self):
        rows = self.export(camera="%40rig")
        # (camera_id, mode, resolution, raw_battery_pct) as a csv reader reads them
        got = [(r[0], r[5], r[6], r[9]) for r in rows]
        self.assertEqual(got, [
            ("'@rig", "'=HYPERLINK(\"http://x.example\",\"go\")", "'+1", "-3.5"),
            ("'@rig", "'-2", "'@SUM(A1)", ""),
            ("'@rig", "'\tx", "'\rx", ""),
            ("'@rig", "ab" + "c[31m", "4K\n", ""),
            ("'@rig", "'=1", "1-2", ""),
            ("'@rig", "video", "", ""),
        ])

    def test_downloads_beyond_the_cap_wait_their_turn(self):
        held = []
        try:
            # The default cap is 4. A download of another test may still be
            # giving its place back: try again until each is served.
            for _ in range(4):
                def served():
                    s = self.stalled_download()
                    if s is not None:
                        held.append(s)
                    return s is not None
                wait_until("a download place", served)
            self.assertIsNone(self.stalled_download("empty"))
            self.assertTrue(self.last_head.startswith("HTTP/1.1 503 "), self.last_head)
            self.assertIn("\r\nRetry-After: 5\r\n", self.last_head)
            status, _, body = self.rig.request("GET", "/api/v1/cameras/empty/history.csv")
            self.assertEqual(status, 503)
            self.assertEqual(json.loads(body)["error"], "too many downloads at once")
            # The rest of the API is not held up.
            self.assertEqual(self.rig.request("GET", "/health")[0], 200)
            # A client that leaves gives its place back.
            held.pop().close()
            wait_until("the left download's place",
                       lambda: self.rig.request("GET", "/api/v1/cameras/empty/history.csv")[0] == 200)
        finally:
            for s in held:
                s.close()

    def test_camera_without_samples_gets_the_header_only(self):
        status, res, body = self.rig.request("GET", "/api/v1/cameras/empty/history.csv")
        self.assertEqual(status, 200)
        self.assertEqual(body, (",".join(HEADER) + "\r\n").encode())

    def test_refusals_are_json_errors(self):
        cases = [
            ("/api/v1/cameras/nope/history.csv", 404, "camera not found"),
            ("/api/v1/cameras/empty/history.csv?since=yesterday", 400,
             "since must be an RFC 3339 time or a date"),
            ("/api/v1/cameras/empty/history.csv?until=2026-06-06T12:00:00", 400,
             "until must be an RFC 3339 time or a date"),
            ("/api/v1/cameras/empty/history.csv?since=2026-06-06+12:00:00Z", 400,
             "since must be an RFC 3339 time or a date"),
            ("/api/v1/cameras/empty/history.csv?until=2026-6-6", 400,
             "until must be an RFC 3339 time or a date"),
            ("/api/v1/cameras/" + "a" * 65 + "/history.csv", 400, "camera_id must be at most 64 characters"),
        ]
        for path, want_status, want_error in cases:
            with self.subTest(path=path):
                status, res, body = self.rig.request("GET", path)
                self.assertEqual(status, want_status, body)
                self.assertTrue(res.getheader("Content-Type").startswith("application/json"))
                self.assertEqual(json.loads(body)["error"], want_error)


if __name__ == "__main__":
    HUB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
