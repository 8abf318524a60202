"""The processes of the python tests: a mosquitto broker and the hub
executable on loopback ports, each in a folder the caller owns.

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from rig import Broker, Hub, wait_until

    broker = Broker(folder)
    hub = Hub(hub_exe, folder, "db_path: hub.db\\nmqtt:\\n  broker: " + broker.address + "\\n")
    broker.wait_subscribed("corvane-hub")
    ...
    hub.close(); broker.close()

The hub listens on port "0" and names the port the system gave it. mosquitto
cannot take port 0 and say which port it got, so its port is picked at random
below the system's range for ephemeral ports (which port-0 listeners and the
local ends of connections are given); should another program take it first,
mosquitto exits with "Address already in use" and starts again on another.
"""

import os
import random
import re
import socket
import subprocess
import time

# The topic filters the hub subscribes to on each connection.
HUB_FILTERS = ("corvane/cameras/+/status", "corvane/cameras/+/heartbeat",
               "corvane/cameras/+/announce", "corvane/cameras/+/command")


def wait_until(what, predicate, timeout=30.0):
    """Polls `predicate` until it holds; TimeoutError naming `what` otherwise."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise TimeoutError(f"timed out waiting for {what}")


def accepting(port):
    """Whether something accepts connections on 127.0.0.1:port now."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def _bindable(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port():
    """A loopback port nothing is bound to now, below the ephemeral range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral_from = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_from = 32768
    if ephemeral_from > 11000:
        for _ in range(100):
            port = random.randrange(10000, ephemeral_from)
            if _bindable(port):
                return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read(path):
    with open(path, errors="replace") as f:
        return f.read()


class Broker:
    """mosquitto with anonymous clients on a loopback port; its log (with a
    line per subscription) goes to mosquitto.log in `folder`."""

    def __init__(self, folder, attempts=5):
        self.conf = os.path.join(folder, "mosquitto.conf")
        self.log_path = os.path.join(folder, "mosquitto.log")
        self.process = None
        for _ in range(attempts):
            self.port = free_port()
            if self._launch():
                return
            if "Address already in use" not in self.log():
                break
        raise RuntimeError("mosquitto did not start:\n" + self.log())

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def _launch(self):
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    "log_type error\nlog_type warning\nlog_type notice\n"
                    "log_type information\nlog_type subscribe\n")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.conf],
                                            stdout=subprocess.DEVNULL, stderr=log)
        # "mosquitto version ... running" comes once the listener is bound; a
        # port already taken ends the process instead.
        wait_until("mosquitto to run or end",
                   lambda: " running\n" in self.log() or self.process.poll() is not None, 10)
        return self.process.poll() is None

    def log(self):
        return _read(self.log_path)

    def wait_subscribed(self, client_id, timeout=30.0):
        """Waits until `client_id` has subscribed to every filter of the hub."""
        def subscribed():
            seen = set()
            for line in self.log().splitlines():
                fields = line.split()  # "<time>: <client id> <qos> <filter>"
                if len(fields) == 4 and fields[1] == client_id and len(fields[2]) == 1:
                    seen.add(fields[3])
            return seen.issuperset(HUB_FILTERS)
        wait_until(f"{client_id}'s subscriptions", subscribed, timeout)

    def close(self):
        _end(self.process)


class Hub:
    """The hub executable in `folder`, with config.yaml holding `settings`
    after a line that sets port "0"; its service log goes to hub.stderr."""

    _LISTENING = re.compile(r"Server listening on port (\d+)\n")

    def __init__(self, exe, folder, settings, timeout=30.0):
        with open(os.path.join(folder, "config.yaml"), "w") as f:
            f.write('port: "0"\n' + settings)
        self.stderr_path = os.path.join(folder, "hub.stderr")
        with open(self.stderr_path, "w") as err:
            self.process = subprocess.Popen([exe], cwd=folder, stdout=subprocess.DEVNULL, stderr=err)
        self.port = None

        def listening():
            m = self._LISTENING.search(self.stderr())
            if m:
                self.port = int(m.group(1))
            return m is not None
        wait_until("the hub's port", listening, timeout)

    def stderr(self):
        """The service log so far; RuntimeError with it once the hub has ended."""
        text = _read(self.stderr_path)
        if self.process.poll() is not None:
            raise RuntimeError("the hub ended early:\n" + text)
        return text

    def close(self):
        _end(self.process)


def _end(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
