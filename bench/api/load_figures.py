#!/usr/bin/python3
"""Load figures: many clients at once, then 10 000 idle connections, against the built service.

Starts the built service and the substitute query server as processes (as the flapping soak
does), creates some alerts, then measures two things:

1. Many clients: 1 000 concurrent clients for --seconds after a warm-up, as eight h2load
   processes running at once. Half speak HTTP/1.1 with keep-alive (125 connections per kind),
   half HTTP/2 with prior knowledge on the same port (5 connections of 100 streams: two for
   reading an alert, one for each other kind). The kinds: GET one alert (round robin over the
   created ones), GET the alert list, GET the evaluation history, POST a new alert. Per kind
   and protocol it prints requests/s, latency percentiles (from h2load's per-request log,
   since h2load's summary has only min/mean/max/sd) and the answers that were not 2xx.
2. Idle connections: a child process raises its open-file limit and opens --idle TCP
   connections to the service at once, holding them idle (well within the 30 s idle
   time-out) while this process times `GET /api/alerts/status` on fresh connections. It
   prints the status latency, the service's RSS and descriptors before and with the
   connections, and how many connections the service closed while they were held.

    bench/api/load_figures.py BUILD_DIR [--seconds 25] [--warm-up 5] [--idle 10000]

Needs h2load (scripts/install-deps --bench). Not a test: it prints figures and exits 0 unless
it cannot run.
"""
import argparse
import json
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from service_processes import ServiceProcesses, alert_body, process_figures  # noqa: E402

UNIVERSE = "u0"
ALERTS_TO_READ = 50
STATUS_SAMPLES = 20
# (kind, HTTP/1.1 connections, HTTP/2 connections); HTTP/2 connections carry 100 streams each.
KINDS = [("get alert", 125, 2), ("list alerts", 125, 1), ("history", 125, 1),
         ("create alert", 125, 1)]
H2_STREAMS = 100


def kind_uris(processes, kind, alert_ids):
    query = processes.query(UNIVERSE)
    if kind == "get alert":
        return [f"{processes.base}/alerts/{i}?{query}" for i in alert_ids]
    if kind == "history":
        return [f"{processes.base}/alert_evaluations?{query}"]
    return [f"{processes.base}/alerts?{query}"]


def h2load_command(processes, kind, protocol, connections, uris, post_body, log_file, args):
    command = ["h2load", "-c", str(connections), "-D", str(args.seconds),
               f"--warm-up-time={args.warm_up}", f"--log-file={log_file}",
               "-H", f"X-Ombrex-Token: {processes.headers['X-Ombrex-Token']}",
               "-H", f"X-Ombrex-Location: {processes.headers['X-Ombrex-Location']}"]
    if protocol == "HTTP/1.1":
        command.append("--h1")
    else:
        command += ["-m", str(H2_STREAMS)]
    if kind == "create alert":
        command += ["-d", post_body, "-H", "Content-Type: application/json"]
    return command + uris


def summary_field(output, prefix):
    """The words after `prefix` on h2load's summary line that starts with it."""
    for line in output.splitlines():
        if line.strip().startswith(prefix):
            return line.strip()[len(prefix):].replace(",", " ").split()
    return []


def percentile(sorted_values, fraction):
    return sorted_values[min(len(sorted_values) - 1, int(fraction * len(sorted_values)))]


def load_figures(output, log_file):
    """Requests/s, latency percentiles and the answers that were not 2xx of one h2load run."""
    finished = summary_field(output, "finished in")
    requests = summary_field(output, "requests:")
    latencies, other_statuses = [], {}
    with open(log_file) as log:
        for row in log:
            _, status, micros = row.split("\t")[:3]
            if not status.startswith("2"):
                other_statuses[status] = other_statuses.get(status, 0) + 1
            latencies.append(int(micros) / 1000)
    latencies.sort()
    words = dict(zip(requests[1::2], requests[0::2]))
    return {"requests_per_s": float(finished[1]) if finished else 0.0,
            "p50_ms": percentile(latencies, 0.5) if latencies else None,
            "p99_ms": percentile(latencies, 0.99) if latencies else None,
            "max_ms": latencies[-1] if latencies else None,
            # h2load logs a failed stream with status -1.
            "not_2xx": other_statuses,
            "failed_errored_timeout": "/".join(words.get(w, "?")
                                               for w in ("failed", "errored", "timeout"))}


def many_clients(processes, alert_ids, args):
    scratch = tempfile.mkdtemp(prefix="load-figures-", dir=processes.work)
    post_body = os.path.join(scratch, "alert.json")
    with open(post_body, "w") as f:
        json.dump(alert_body("load"), f)
    before = process_figures(processes.service.pid)
    runs = []
    for kind, h1_connections, h2_connections in KINDS:
        uris = kind_uris(processes, kind, alert_ids)
        for protocol, connections in (("HTTP/1.1", h1_connections), ("HTTP/2", h2_connections)):
            log_file = os.path.join(scratch, f"{kind}-{protocol}.log".replace(" ", "_")
                                    .replace("/", ""))
            command = h2load_command(processes, kind, protocol, connections, uris, post_body,
                                     log_file, args)
            runs.append((kind, protocol, connections, log_file,
                         subprocess.Popen(command, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True)))
    cpu = measured_cpu_seconds([processes.service.pid, processes.ombrexd.pid], args)
    results = []
    for kind, protocol, connections, log_file, run in runs:
        output = run.communicate()[0]
        if run.returncode != 0:
            sys.exit(f"h2load for {kind} over {protocol} failed:\n{output}")
        results.append(dict({"kind": kind, "protocol": protocol, "connections": connections},
                            **load_figures(output, log_file)))
    return before, process_figures(processes.service.pid), cpu, results


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The fields after the command name, which is in parentheses and may hold spaces.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measured_cpu_seconds(pids, args):
    """Processor seconds each process used during the measured part (after the warm-up)."""
    time.sleep(args.warm_up)
    start = [cpu_seconds(pid) for pid in pids]
    time.sleep(args.seconds)
    return [cpu_seconds(pid) - started for pid, started in zip(pids, start)]


def print_many_clients(before, after, cpu, results, args):
    print(f"Many clients: {sum(k[1] for k in KINDS)} HTTP/1.1 keep-alive connections and "
          f"{sum(k[2] for k in KINDS)} HTTP/2 connections x {H2_STREAMS} streams, "
          f"{args.seconds} s after a {args.warm_up} s warm-up")
    print(f"{'kind':<13}{'protocol':<10}{'clients':>14}{'req/s':>9}{'p50 ms':>9}{'p99 ms':>9}"
          f"{'max ms':>9}  not 2xx   failed/errored/timeout")
    for r in results:
        clients = (f"{r['connections']} conns" if r["protocol"] == "HTTP/1.1"
                   else f"{r['connections']}x{H2_STREAMS} streams")
        print(f"{r['kind']:<13}{r['protocol']:<10}{clients:>14}{r['requests_per_s']:>9.0f}"
              f"{r['p50_ms'] or 0:>9.1f}{r['p99_ms'] or 0:>9.1f}{r['max_ms'] or 0:>9.1f}  "
              f"{json.dumps(r['not_2xx']) if r['not_2xx'] else 'none':<9} "
              f"{r['failed_errored_timeout']}")
    print(f"total {sum(r['requests_per_s'] for r in results):.0f} requests/s; service "
          f"{describe(before)} at the start, {describe(after)} at the end")
    total = sum(r["requests_per_s"] for r in results) * args.seconds
    print(f"processor time while measured: service {cpu[0]:.1f} s "
          f"({cpu[0] * 1000 / max(total, 1):.2f} ms per request), query server {cpu[1]:.1f} s\n",
          flush=True)


def describe(figures):
    return f"RSS {figures['rss_kib'] / 1024:.1f} MB, {figures['fds']} descriptors"


def hold_connections(port, count):
    """Child process: open `count` connections at once, report, hold them until told to stop."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    selector = selectors.DefaultSelector()
    sockets = []
    opened_at = time.monotonic()
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        selector.register(s, selectors.EVENT_WRITE)
        sockets.append(s)
    connected, failed = 0, 0
    deadline = time.monotonic() + 15
    while connected + failed < count and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            selector.unregister(key.fileobj)
            if key.fileobj.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                connected += 1
            else:
                failed += 1
    report = {"open_file_limit": hard, "connected": connected, "failed": failed,
              "pending": count - connected - failed,
              "seconds_to_connect": round(time.monotonic() - opened_at, 2)}
    print(json.dumps(report), flush=True)
    sys.stdin.readline()
    print(json.dumps({"closed_by_service": closed_by_peer(sockets),
                      "held_seconds": round(time.monotonic() - opened_at, 1)}), flush=True)


def closed_by_peer(sockets):
    """How many of the connections the other end has closed (readable with nothing to read)."""
    closed = 0
    for s in sockets:
        try:
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    return closed


def status_on_fresh_connection(port):
    """The status code of GET status on a new connection, or why there was none."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET /api/alerts/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
    except OSError as error:
        return type(error).__name__
    return answer.split(b" ", 2)[1].decode() if answer else "closed unanswered"


def status_latencies(processes):
    """Milliseconds of GET status on a fresh connection each, STATUS_SAMPLES times."""
    latencies, statuses = [], {}
    for _ in range(STATUS_SAMPLES):
        started = time.perf_counter()
        status = status_on_fresh_connection(processes.port)
        latencies.append((time.perf_counter() - started) * 1000)
        statuses[status] = statuses.get(status, 0) + 1
        time.sleep(0.1)
    return {"median_ms": round(statistics.median(latencies), 2),
            "max_ms": round(max(latencies), 2), "statuses": statuses}


def settled_figures(pid, limit_seconds=15):
    """The process's figures once its descriptor count stops changing (closed clients go)."""
    figures = process_figures(pid)
    deadline = time.monotonic() + limit_seconds
    while time.monotonic() < deadline:
        time.sleep(2)
        latest = process_figures(pid)
        if latest["fds"] == figures["fds"]:
            return latest
        figures = latest
    return figures


def idle_connections(processes, count):
    pid = processes.service.pid
    before = settled_figures(pid)
    before_status = status_latencies(processes)
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--hold",
                              str(processes.port), str(count)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    opened = json.loads(child.stdout.readline())
    time.sleep(1)  # let the service accept the last of them
    with_connections = process_figures(pid)
    during_status = status_latencies(processes)
    child.stdin.write("stop\n")
    child.stdin.flush()
    held = json.loads(child.stdout.readline())
    child.wait()
    after = settled_figures(pid)
    print(f"Idle connections: {count} opened at once by a child process (its open-file limit "
          f"{opened['open_file_limit']}); the service's limit (soft, hard): "
          f"{', '.join(service_file_limit(pid))}")
    print(f"  {opened['connected']} connected in {opened['seconds_to_connect']} s, "
          f"{opened['failed']} failed, {opened['pending']} still pending; "
          f"{held['closed_by_service']} closed by the service while held "
          f"({held['held_seconds']} s)")
    for label, status in (("without them", before_status), ("with them open", during_status)):
        print(f"  GET status {label}: median {status['median_ms']:.2f} ms, max "
              f"{status['max_ms']:.2f} ms over {STATUS_SAMPLES} fresh connections, "
              f"answers {json.dumps(status['statuses'])}")
    print(f"  service: {describe(before)} before, {describe(with_connections)} with them, "
          f"{describe(after)} after they closed", flush=True)


def service_file_limit(pid):
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                return line.split()[3:5]
    return ["?", "?"]


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--hold":
        hold_connections(int(sys.argv[2]), int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=int, default=25)
    parser.add_argument("--warm-up", type=int, default=5)
    parser.add_argument("--idle", type=int, default=10000)
    args = parser.parse_args()
    with ServiceProcesses(args.build_dir, "load-figures-") as processes:
        alert_ids = [processes.create_alert(UNIVERSE, f"read {i}") for i in range(ALERTS_TO_READ)]
        print_many_clients(*many_clients(processes, alert_ids, args), args)
        idle_connections(processes, args.idle)
        if processes.service.poll() is not None:
            sys.exit("the service stopped during the run; see " + processes.log.name)

if __name__ == "__main__":
    main()
