"""The built service and the substitute query server as processes, wired for a benchmark script.

ServiceProcesses writes the descriptor, the query server's description (user `ada` with token
`t`, admin of every universe `u0`, `u1`, ... each holding project `p`) and the service's
configuration into a scratch directory, starts both programs from a build directory, waits
until the service answers and stops both at the end. The helpers beside it make requests and
read a process's figures from /proc.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOKEN = "t"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None, headers=None, timeout=10):
    """(status, body) of one request; status 0 when no answer came."""
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()
    except (urllib.error.URLError, OSError):
        return 0, b""


def description(universes, descriptor):
    access = {f"u{i}": {"*": "admin"} for i in range(universes)}
    return {
        "universes": [{"id": i + 1, "name": f"u{i}",
                       "projects": [{"pid": i + 1, "name": "p", "owner": 1}]}
                      for i in range(universes)],
        "users": [{"id": 1, "name": "ada", "universe": "u0", "tokens": [TOKEN], "access": access}],
        "services": [{"name": "alerts", "descriptor": descriptor}],
        "data": {"rate": 1, "error_types": ["SIGSEGV", "OutOfMemoryError"]},
    }


def process_figures(pid):
    """Resident memory, threads and open descriptors of a running process."""
    with open(f"/proc/{pid}/status") as status:
        fields = dict(line.split(":", 1) for line in status if ":" in line)
    return {"rss_kib": int(fields["VmRSS"].split()[0]), "threads": int(fields["Threads"]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def alert_body(name):
    """A valid alert that counts errors by type and never fires."""
    query = {"group": ["error.type"], "fold": {"error.type": [["count"]]}}
    return {"name": name, "enabled": True, "query": json.dumps(query),
            "query_period": 3600, "min_notification_interval": 3600, "mute_until": 0,
            "triggers": [{"aggregation": {"column": "error.type", "index": 0},
                          "comparison_operator": "ge", "warning_threshold": 1e9,
                          "critical_threshold": 2e9}],
            "targets": []}


class ServiceProcesses:
    """Both programs running from a build directory; use as a context manager."""

    def __init__(self, build_dir, work_prefix, universes=1, config=None):
        self.build = os.path.abspath(build_dir)
        self.work = tempfile.mkdtemp(prefix=work_prefix)
        self.universes = universes
        self.config = config or {}
        self.port, self.ombrexd_port = free_port(), free_port()
        self.base = f"http://127.0.0.1:{self.port}/api/alerts"
        self.control = f"http://127.0.0.1:{self.ombrexd_port}/control/faults"
        self.headers = {"X-Ombrex-Token": TOKEN,
                        "X-Ombrex-Location": f"http://127.0.0.1:{self.ombrexd_port}/",
                        "Content-Type": "application/json"}
        self.service = self.ombrexd = None

    def __enter__(self):
        descriptor = self._write_files()
        env = dict(os.environ, ZANVIL_SERVICE_CONFIG_PATH=os.path.join(self.work, "alerts.conf"),
                   ZANVIL_SERVICE_DESCRIPTOR_PATH=descriptor,
                   MIGRATIONS_PREFIX=os.path.join(SOURCE_DIR, "migrations"))
        self.log = open(os.path.join(self.work, "service.log"), "w")
        self.service = subprocess.Popen([os.path.join(self.build, "alerts", "zanvil-alerts")],
                                        env=env, stdout=self.log, stderr=self.log)
        self.ombrexd = subprocess.Popen(
            [os.path.join(self.build, "tools", "fake_ombrexd", "fake_ombrexd"),
             "--port", str(self.ombrexd_port), "--description",
             os.path.join(self.work, "ombrexd.json"), "--handshake", descriptor,
             "--quiet-requests", "--log", "error"], stdout=self.log, stderr=self.log)
        self._wait_until_answering()
        return self

    def __exit__(self, *exc):
        children = [c for c in (self.service, self.ombrexd) if c is not None]
        for child in children:
            child.send_signal(signal.SIGTERM)
        for child in children:
            try:
                child.wait(20)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        self.log.close()

    def _write_files(self):
        descriptor = os.path.join(self.work, "descriptor.json")
        with open(descriptor, "w") as f:
            json.dump({"name": "alerts", "server": f"http://127.0.0.1:{self.port}",
                       "secret": "bench-secret", "resource": "/api/alerts", "proxy": True,
                       "enabled": True}, f)
        with open(os.path.join(self.work, "ombrexd.json"), "w") as f:
            json.dump(description(self.universes, descriptor), f)
        with open(os.path.join(self.work, "alerts.conf"), "w") as f:
            json.dump(dict({"data_root": os.path.join(self.work, "data"),
                            "logging": {"level": "error"},
                            "locations_allowed": ["^127\\.0\\.0\\.1$"]}, **self.config), f)
        return descriptor

    def _wait_until_answering(self):
        deadline = time.monotonic() + 30
        while request("GET", self.base + "/status")[0] != 200:
            if time.monotonic() > deadline:
                sys.exit("the service did not start; see " + self.log.name)
            time.sleep(0.2)

    def query(self, universe):
        return f"universe={universe}&project=p"

    def create_alert(self, universe, name):
        """The new alert's id; exits when the service keeps refusing it."""
        # Until the query server's handshake reaches the service, requests are refused.
        deadline = time.monotonic() + 60
        while True:
            status, body = request("POST", f"{self.base}/alerts?{self.query(universe)}",
                                   alert_body(name), self.headers)
            if status == 200:
                return json.loads(body)["id"]
            if time.monotonic() > deadline:
                sys.exit(f"creating alert {name!r}: {status} {body[:200]!r}")
            time.sleep(0.5)
