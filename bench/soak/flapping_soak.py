#!/usr/bin/python3
"""Flapping soak: the built service against a substitute query server that keeps failing.

1 000 alerts over 100 universes; every 30 s the query server moves to the next of: down (every
route closes connections unanswered), slow (8 s, beyond the service's 7 s query time-out),
garbage (200 with a body that is not JSON), HTTP 500, healthy. Every 5 s the soak reads the
health route and the service's RSS, open descriptors and threads. At the end it prints the
figures: health answers per status and whether each 503 recovered within one cycle, evaluations
recorded as successes and failures, failures per error kind (the back-off shows as fewer
evaluations per minute while failing), and RSS, descriptors and threads at start and end.

    bench/soak/flapping_soak.py BUILD_DIR [--minutes 10] [--alerts 1000] [--universes 100]

Not a test: it prints figures and always exits 0 unless it cannot run.
"""
import argparse
import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODES = [
    ("down", {"down_for": 30}),
    ("slow", {"delay": "8s"}),
    ("garbage", {"failure_rate": 1, "failure_mode": "garbage"}),
    ("http_500", {"failure_rate": 1, "failure_mode": "http_500"}),
    ("healthy", {}),
]
CYCLE_SECONDS = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None, headers=None, timeout=10):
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
        "users": [{"id": 1, "name": "ada", "universe": "u0", "tokens": ["t"], "access": access}],
        "services": [{"name": "alerts", "descriptor": descriptor}],
        "data": {"rate": 1, "error_types": ["SIGSEGV", "OutOfMemoryError"]},
    }


def process_figures(pid):
    with open(f"/proc/{pid}/status") as status:
        fields = dict(line.split(":", 1) for line in status if ":" in line)
    return {"rss_kib": int(fields["VmRSS"].split()[0]), "threads": int(fields["Threads"]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def alert_body(index):
    query = {"group": ["error.type"], "fold": {"error.type": [["count"]]}}
    return {"name": f"soak {index}", "enabled": True, "query": json.dumps(query),
            "query_period": 3600, "min_notification_interval": 3600, "mute_until": 0,
            "triggers": [{"aggregation": {"column": "error.type", "index": 0},
                          "comparison_operator": "ge", "warning_threshold": 1e9,
                          "critical_threshold": 2e9}],
            "targets": []}


def evaluation_figures(db_path):
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=30)
    ok, failed = db.execute("SELECT COUNT(*) FILTER (WHERE error IS NULL), "
                            "COUNT(*) FILTER (WHERE error IS NOT NULL) FROM alert_evaluations").fetchone()
    kinds = db.execute("SELECT substr(error, 1, 40), COUNT(*) FROM alert_evaluations "
                       "WHERE error IS NOT NULL GROUP BY 1 ORDER BY 2 DESC LIMIT 6").fetchall()
    return ok, failed, kinds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--alerts", type=int, default=1000)
    parser.add_argument("--universes", type=int, default=100)
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    work = tempfile.mkdtemp(prefix="flapping-soak-")
    port, ombrexd_port = free_port(), free_port()
    descriptor = os.path.join(work, "descriptor.json")
    with open(descriptor, "w") as f:
        json.dump({"name": "alerts", "server": f"http://127.0.0.1:{port}", "secret": "soak-secret",
                   "resource": "/api/alerts", "proxy": True, "enabled": True}, f)
    with open(os.path.join(work, "ombrexd.json"), "w") as f:
        json.dump(description(args.universes, descriptor), f)
    with open(os.path.join(work, "alerts.conf"), "w") as f:
        json.dump({"data_root": os.path.join(work, "data"), "logging": {"level": "error"},
                   "locations_allowed": ["^127\\.0\\.0\\.1$"],
                   "evaluation": {"scheduler": {"max_evaluation_interval": "30s"}}}, f)
    env = dict(os.environ, ZANVIL_SERVICE_CONFIG_PATH=os.path.join(work, "alerts.conf"),
               ZANVIL_SERVICE_DESCRIPTOR_PATH=descriptor,
               MIGRATIONS_PREFIX=os.path.join(SOURCE_DIR, "migrations"))
    log = open(os.path.join(work, "service.log"), "w")
    service = subprocess.Popen([os.path.join(build, "alerts", "zanvil-alerts")], env=env,
                               stdout=log, stderr=log)
    ombrexd = subprocess.Popen(
        [os.path.join(build, "tools", "fake_ombrexd", "fake_ombrexd"), "--port", str(ombrexd_port),
         "--description", os.path.join(work, "ombrexd.json"), "--handshake", descriptor,
         "--quiet-requests", "--log", "error"], stdout=log, stderr=log)
    base = f"http://127.0.0.1:{port}/api/alerts"
    control = f"http://127.0.0.1:{ombrexd_port}/control/faults"
    headers = {"X-Ombrex-Token": "t", "X-Ombrex-Location": f"http://127.0.0.1:{ombrexd_port}/",
               "Content-Type": "application/json"}
    try:
        deadline = time.monotonic() + 30
        while request("GET", base + "/status")[0] != 200:
            if time.monotonic() > deadline:
                sys.exit("the service did not start; see " + log.name)
            time.sleep(0.2)
        for index in range(args.alerts):
            universe = f"u{index % args.universes}"
            # Until the query server's handshake reaches the service, requests are refused.
            deadline = time.monotonic() + 60
            while True:
                status, body = request("POST", f"{base}/alerts?universe={universe}&project=p",
                                       alert_body(index), headers)
                if status == 200 or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            if status != 200:
                sys.exit(f"creating alert {index}: {status} {body[:200]!r}")
        start_figures = process_figures(service.pid)
        health = {}
        unrecovered = []
        failing_since = None
        started = time.monotonic()
        end = started + args.minutes * 60
        cycle = -1
        while time.monotonic() < end:
            current = int((time.monotonic() - started) // CYCLE_SECONDS)
            if current != cycle:
                cycle = current
                name, faults = MODES[cycle % len(MODES)]
                request("PUT", control, faults)
                print(f"{time.monotonic() - started:6.0f} s  query server: {name}", flush=True)
            status, body = request("GET", base + "/health")
            health[status] = health.get(status, 0) + 1
            if status == 503 and failing_since is None:
                failing_since = time.monotonic()
                print(f"        health 503: {json.loads(body).get('failing')}", flush=True)
            elif status == 200 and failing_since is not None:
                if time.monotonic() - failing_since > len(MODES) * CYCLE_SECONDS:
                    unrecovered.append(time.monotonic() - failing_since)
                failing_since = None
            time.sleep(5)
        end_figures = process_figures(service.pid)
        ok, failed, kinds = evaluation_figures(os.path.join(work, "data", "alerts.db"))
        print(json.dumps({
            "minutes": args.minutes, "alerts": args.alerts, "universes": args.universes,
            "health_answers": health, "still_failing_at_end": failing_since is not None,
            "outages_longer_than_a_cycle": unrecovered,
            "evaluations": {"succeeded": ok, "failed": failed}, "failure_kinds": kinds,
            "service_alive": service.poll() is None,
            "start": start_figures, "end": end_figures}, indent=2))
    finally:
        for child in (service, ombrexd):
            child.send_signal(signal.SIGTERM)
        for child in (service, ombrexd):
            try:
                child.wait(20)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


if __name__ == "__main__":
    main()
