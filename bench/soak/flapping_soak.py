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
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from service_processes import ServiceProcesses, process_figures, request  # noqa: E402

MODES = [
    ("down", {"down_for": 30}),
    ("slow", {"delay": "8s"}),
    ("garbage", {"failure_rate": 1, "failure_mode": "garbage"}),
    ("http_500", {"failure_rate": 1, "failure_mode": "http_500"}),
    ("healthy", {}),
]
CYCLE_SECONDS = 30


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
    config = {"evaluation": {"scheduler": {"max_evaluation_interval": "30s"}}}
    with ServiceProcesses(args.build_dir, "flapping-soak-", args.universes, config) as processes:
        for index in range(args.alerts):
            processes.create_alert(f"u{index % args.universes}", f"soak {index}")
        soak(processes, args)


def soak(processes, args):
    service, base, control = processes.service, processes.base, processes.control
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
    ok, failed, kinds = evaluation_figures(os.path.join(processes.work, "data", "alerts.db"))
    print(json.dumps({
        "minutes": args.minutes, "alerts": args.alerts, "universes": args.universes,
        "health_answers": health, "still_failing_at_end": failing_since is not None,
        "outages_longer_than_a_cycle": unrecovered,
        "evaluations": {"succeeded": ok, "failed": failed}, "failure_kinds": kinds,
        "service_alive": service.poll() is None,
        "start": start_figures, "end": end_figures}, indent=2))


if __name__ == "__main__":
    main()
