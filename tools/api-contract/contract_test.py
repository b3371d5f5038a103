#!/usr/bin/python3
"""The API contract test: docs/openapi.yaml against the real program, as a client reads them.

Starts the built zanvil-alerts beside the substitute query server and calls every documented
operation: the main path, the error answers each lists (bad authentication, bad parameters and
bodies, unknown items, no database), and paging to the end. Every answer's status, content
type and body must be what the operation lists, every case's status must be the expected one,
and every answer an operation lists must have been seen once. Ends with "N passed, N failed".

usage: contract_test.py BUILD_DIR   (run from anywhere; Debian's python3-jsonschema and
python3-yaml, so /usr/bin/python3)
"""

import hashlib
import hmac
import json
import os
import sqlite3
import sys
import time

from openapi_contract import OpenApiContract
from service_under_test import SCOPE, ServiceUnderTest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UNKNOWN_ID = "00000000-0000-4000-8000-000000000000"

# Answers the description lists that one node alone cannot give: the cluster routes answer
# only inside a configured cluster.
NOT_PROVOKED = {
    ("/cluster/list_nodes", "get", "200", "application/json"),
    ("/cluster/coordinator/node_config_sync", "get", "200", "application/json"),
    # A loop must stop for a minute or more; the program tests provoke it with a short retention.
    ("/health", "get", "503", "application/json"),
}


def target_body(name="pager", workflow="ops-workflow", notify_on_recovery=True):
    return {"name": name, "target_type": "workflow1", "workflow1": {"workflow_name": workflow},
            "notify_on_recovery": notify_on_recovery}


def alert_body(name, targets, error_type="OutOfMemoryError", column="error.type"):
    """Counts one error type over the last hour: the demo data's burst makes it critical."""
    query = {"filter": [{"error.type": [["equal", error_type]]}], "group": [column],
             "fold": {column: [["count"]]}}
    return {"name": name, "enabled": True, "query": json.dumps(query), "query_period": 3600,
            "min_notification_interval": 60, "mute_until": 0,
            "triggers": [{"aggregation": {"column": column, "index": 0},
                          "comparison_operator": "ge", "warning_threshold": 1500,
                          "critical_threshold": 2500}],
            "targets": targets}


class ContractRun:
    """Sends the cases, checks each against the description and its expected status."""

    def __init__(self, contract, service):
        self.contract = contract
        self.service = service
        self.passed = 0
        self.failed = []

    def call(self, method, template, expect, ids=None, query=SCOPE, body=None, headers=None,
             note=""):
        path = template
        for name, value in (ids or {}).items():
            path = path.replace("{" + name + "}", value)
        data = None
        if body is not None:
            data = body if isinstance(body, str) else json.dumps(body)
        answer = self.service.request(method.upper(), path.lstrip("/"), query, data,
                                      self.service.user_headers() if headers is None else headers)
        problems = self.contract.check(template, method, answer.status, answer.content_type,
                                       answer.body)
        if answer.status != expect:
            problems.append(f"expected status {expect}")
        self.record(f"{method.upper()} {path}?{query} {note}".rstrip(), problems, answer)
        return answer

    def record(self, case, problems, answer=None):
        if problems:
            shown = answer.body[:300].decode("utf-8", "replace") if answer else ""
            status = f" -> {answer.status} {answer.content_type}: {shown}" if answer else ""
            self.failed.append(f"{case}{status}\n    " + "\n    ".join(problems))
        else:
            self.passed += 1

    def expect(self, case, condition, detail=""):
        self.record(case, [] if condition else [detail or "not as expected"])

    def page_through(self, template, query, limit, id_key):
        """Sizes of the pages and the ids on them, following next_page_token to the end."""
        sizes, ids, token = [], [], None
        while len(sizes) < 100:
            page_query = f"{SCOPE}&limit={limit}{query}"
            if token:
                page_query += "&page_token=" + token
            answer = self.call("get", template, 200, query=page_query, note="(paging)")
            if answer.status != 200:
                break
            page = answer.json()
            sizes.append(len(page["values"]))
            ids += [item[id_key] for item in page["values"]]
            token = page["next_page_token"]
            if not page["values"]:
                self.expect(f"{template}: the empty last page has a null token", token is None)
                break
        self.expect(f"{template}: paging lists every item once", len(ids) == len(set(ids)), ids)
        return sizes, ids


def targets_cases(run):
    body = target_body()
    run.expect("the target body conforms",
               not run.contract.request_problems("/targets", "post", json.dumps(body)))
    created = [run.call("post", "/targets", 200, body=target_body(f"t{n}")).json()["id"]
               for n in range(3)]
    run.call("post", "/targets", 400, body=dict(body, target_type="email"), note="(unknown type)")
    sizes, ids = run.page_through("/targets", "", 2, "id")
    run.expect("targets page 2, 1, 0", sizes == [2, 1, 0], sizes)
    run.expect("every created target is listed", sorted(ids) == sorted(created), ids)
    run.call("get", "/targets", 400, query=SCOPE + "&page_token=%25", note="(bad token)")
    run.call("get", "/targets", 400, query=SCOPE + "&limit=many", note="(bad limit)")

    first = {"id": created[0]}
    unknown = {"id": UNKNOWN_ID}
    run.call("get", "/targets/{id}", 200, first)
    run.call("get", "/targets/{id}", 404, unknown)
    run.call("put", "/targets/{id}", 200, first, body=target_body("renamed"))
    run.call("put", "/targets/{id}", 404, unknown, body=body)
    run.call("put", "/targets/{id}", 400, first, body={"name": "no type"})
    run.call("post", "/targets/{id}/test", 200, first)
    run.call("post", "/targets/{id}/test", 404, unknown)
    run.call("delete", "/targets/{id}", 200, {"id": created[2]})
    run.call("delete", "/targets/{id}", 404, {"id": created[2]}, note="(again)")
    return created[:2]


def target_without_settings_cases(run):
    """A target whose settings row is gone reads as not found, and a replacement says so too."""
    target = run.call("post", "/targets", 200, body=target_body("orphan")).json()["id"]
    with sqlite3.connect(run.service.database, timeout=30) as db:
        db.execute("DELETE FROM workflow1_target_configurations WHERE target_id = ?", (target,))
    ids = {"id": target}
    read = run.call("get", "/targets/{id}", 404, ids, note="(no settings)")
    run.call("get", "/targets", 404, note="(a target without settings)")
    replaced = run.call("put", "/targets/{id}", 404, ids, body=target_body("replaced"),
                        note="(no settings)")
    run.expect("the replacement's 404 has the read's text", replaced.body == read.body,
               f"{replaced.body!r} != {read.body!r}")
    with sqlite3.connect(run.service.database, timeout=30) as db:
        name = db.execute("SELECT name FROM targets WHERE id = ?", (target,)).fetchone()
    run.expect("the refused replacement wrote nothing", name == ("orphan",), name)
    run.call("delete", "/targets/{id}", 200, ids, note="(no settings)")


def alerts_cases(run, targets):
    body = alert_body("out of memory", targets)
    run.expect("the alert body conforms",
               not run.contract.request_problems("/alerts", "post", json.dumps(body)))
    created = [run.call("post", "/alerts", 200, body=body).json()["id"]]
    created += [run.call("post", "/alerts", 200,
                         body=alert_body(f"quiet {n}", [targets[0]], "NoSuchError")).json()["id"]
                for n in range(2)]
    # A column the query server does not know: its evaluations fail, for the error log.
    created.append(run.call("post", "/alerts", 200,
                            body=alert_body("broken", [], column="no.such.column")).json()["id"])
    run.call("post", "/alerts", 400, body=dict(body, query_period=1), note="(short period)")
    run.call("post", "/alerts", 404, body=alert_body("lost", [UNKNOWN_ID]), note="(no target)")
    preview = run.call("post", "/alerts/preview", 200, body=body)
    if preview.status == 200:
        run.expect("the preview of the out-of-memory alert is critical",
                   preview.json().get("critical_trigger_count") == 1, preview.body)
    run.call("post", "/alerts/preview", 400, body=dict(body, query_period=1), note="(short)")
    run.call("post", "/alerts/preview", 404, body=alert_body("lost", [UNKNOWN_ID]))
    sizes, ids = run.page_through("/alerts", "", 3, "id")
    run.expect("alerts page 3, 1, 0", sizes == [3, 1, 0], sizes)
    run.call("get", "/alerts", 400, query=SCOPE + "&page_token=%25", note="(bad token)")
    run.call("get", "/alerts", 400, query=SCOPE + "&limit=-1", note="(bad limit)")
    sizes, _ = run.page_through("/alerts_status", "", 3, "id")
    run.expect("alert statuses page 3, 1, 0", sizes == [3, 1, 0], sizes)
    run.call("get", "/alerts_status", 400, query=SCOPE + "&limit=-1", note="(bad limit)")

    quiet = {"id": created[1]}
    unknown = {"id": UNKNOWN_ID}
    run.call("get", "/alerts/{id}", 200, {"id": created[0]})
    run.call("get", "/alerts/{id}", 404, unknown)
    run.call("put", "/alerts/{id}", 200, quiet, body=alert_body("renamed", [], "NoSuchError"))
    run.call("put", "/alerts/{id}", 404, unknown, body=body)
    run.call("put", "/alerts/{id}", 400, quiet, body="{", note="(no JSON)")
    run.call("delete", "/alerts/{id}", 200, {"id": created[2]})
    run.call("delete", "/alerts/{id}", 404, {"id": created[2]}, note="(again)")
    return created[0]


def wait_for_history(run):
    """Waits until the evaluations, a notification and an evaluation error are stored."""
    def count(path, query=""):
        answer = run.service.request("GET", path, SCOPE + query, None, run.service.user_headers())
        return len(answer.json()["values"]) if answer.status == 200 else 0

    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if (count("alert_evaluations") >= 5 and count("notifications") >= 1
                and count("error_log") >= 1):
            return True
        time.sleep(0.5)
    run.expect("evaluations, a notification and an error are stored within 60 s", False)
    return False


def history_cases(run, firing_alert):
    now = int(time.time())
    sizes, evaluations = run.page_through("/alert_evaluations", "", 2, "uuid")
    run.expect("evaluations page to an empty end", sizes[-1] == 0 and len(sizes) >= 3, sizes)
    run.call("get", "/alert_evaluations", 200, query=f"{SCOPE}&alert_id={firing_alert}")
    run.call("get", "/alert_evaluations", 400, query=SCOPE + "&evaluation_start=abc")
    run.call("get", "/alert_evaluations", 400, query=SCOPE + "&limit=x", note="(bad limit)")
    run.call("get", "/alert_evaluations/{id}", 200, {"id": evaluations[0]})
    run.call("get", "/alert_evaluations/{id}", 400, {"id": UNKNOWN_ID}, note="(unknown)")

    _, notifications = run.page_through("/notifications", "", 1, "uuid")
    run.call("get", "/notifications", 400, query=SCOPE + "&start_time=abc")
    run.call("get", "/notifications/{id}", 200, {"id": notifications[0]})
    run.call("get", "/notifications/{id}", 404, {"id": UNKNOWN_ID})

    run.call("get", "/error_log", 200, query=SCOPE + "&include_transient=true")
    run.call("get", "/error_log", 400, query=SCOPE + "&include_transient=maybe")
    run.call("get", "/error_log", 400, query=SCOPE + "&end_time=soon")

    buckets = "/aggregations/most_important_evaluation_per_bucket"
    window = f"{SCOPE}&alert_id={firing_alert}&start_time={now - 600}&end_time={now + 60}"
    answer = run.call("get", buckets, 200, query=window + "&period=60")
    if answer.status == 200:
        filled = [b for b in answer.json()["buckets"] if b["evaluation"]]
        run.expect("a bucket holds an evaluation of the firing alert", filled, answer.body)
    run.call("get", buckets, 400, query=window, note="(no period)")
    run.call("get", buckets, 400, query=window + "&period=0")


def required_query(operation):
    """Values for the operation's required query parameters other than the scope's."""
    values = {"alert_id": UNKNOWN_ID, "start_time": "0", "end_time": "60", "period": "60"}
    names = [p["name"] for p in operation.get("parameters", []) if "name" in p
             and p.get("in") == "query" and p.get("required")]
    return "".join(f"&{name}={values[name]}" for name in names)


def authenticated_operations(contract):
    for path, method, operation in contract.operations():
        if operation.get("security", contract.document.get("security")):
            yield path, method, operation


def a_valid_body(path):
    return target_body() if path.startswith("/targets") else alert_body("any", [])


def authentication_cases(run, ids):
    """The answers every authenticated operation gives before its handler runs."""
    headers = run.service.user_headers()
    cases = [
        ("(no token header)", SCOPE, {"X-Ombrex-Location": headers["X-Ombrex-Location"]}, 400),
        ("(no project)", "universe=demo", headers, 400),
        ("(location no URL)", SCOPE, dict(headers, **{"X-Ombrex-Location": "no url"}), 400),
        ("(unknown token)", SCOPE, dict(headers, **{"X-Ombrex-Token": "stolen"}), 401),
        ("(a project the user cannot see)", "universe=demo&project=nowhere", headers, 401),
    ]
    for path, method, operation in authenticated_operations(run.contract):
        body = a_valid_body(path) if "requestBody" in operation else None
        for note, query, case_headers, status in cases:
            run.call(method, path, status, ids, query=query + required_query(operation),
                     body=body, headers=case_headers, note=note)


def unavailable_cases(run, ids):
    """With the database file unusable, every route that needs it answers 503.

    The connections already open keep working on the moved file until the pool's reaper closes
    the idle ones (every 30 s); from then on every new connection fails to open. A connection the
    loops held at the reaper's pass survives it until the next pass, so each case first waits
    (unrecorded) for its own 503 for up to one more pass.
    """
    database = run.service.database
    os.rename(database, database + ".moved")
    os.mkdir(database)

    def wait_until_unavailable(method, path, query, body, seconds):
        data = None if body is None else json.dumps(body)
        deadline = time.monotonic() + seconds
        while True:
            answer = run.service.request(method.upper(), path.lstrip("/"), query, data,
                                         run.service.user_headers())
            if answer.status == 503 or time.monotonic() > deadline:
                return answer
            time.sleep(0.2)

    answer = wait_until_unavailable("get", "/alerts", SCOPE, None, 45)
    run.expect("no connection opens on a directory in place of the database", answer.status == 503,
               f"still {answer.status} after 45 s")
    for path, method, operation in authenticated_operations(run.contract):
        body = a_valid_body(path) if "requestBody" in operation else None
        query = SCOPE + required_query(operation)
        target = path.replace("{id}", ids["id"])
        wait_until_unavailable(method, target, query, body, 35)
        run.call(method, path, 503, ids, query=query, body=body, note="(no database)")


def framework_cases(run):
    none = {}
    for method in ("get", "head", "post", "put", "patch", "delete"):
        run.call(method, "/status", 200, query="", headers=none)
    answer = run.call("get", "/metrics", 200, query="", headers=none)
    run.expect("the metrics count HTTP requests", b"# TYPE" in answer.body, answer.body[:200])
    answer = run.call("get", "/health", 200, query="", headers=none)
    if answer.status == 200:
        loops = answer.json()["loops"]
        run.expect("the health report watches the evaluation, delivery and promotion loops",
                   {"alert_evaluation", "notification_delivery",
                    "notification_promotion"} <= set(loops), sorted(loops))

    nonce = "contract-test-nonce"
    signed = hmac.new(run.service.secret.encode(), nonce.encode(), hashlib.sha256).hexdigest()
    handshake = {"action": "register", "nonce": nonce, "hmac": signed,
                 "url": run.service.ombrexd_url}
    run.call("post", "/service", 200, query="", body=handshake, headers=none)
    run.call("post", "/service", 401, query="", body=dict(handshake, hmac="00" * 32),
             headers=none, note="(wrong hmac)")
    run.call("post", "/service", 400, query="", body="[]", headers=none, note="(no object)")

    for path in ("/cluster/list_nodes", "/cluster/coordinator/node_config_sync"):
        run.call("get", path, 400, query="", headers=none, note="(unsigned)")
        run.call("get", path, 400, query=f"hmac=x&timestamp={int(time.time())}", headers=none,
                 note="(no cluster)")


def console_cases(run):
    """The console's files: served to anyone, each with its type, revalidated by ETag."""
    def fetch(template, path, expect, headers=None, note=""):
        answer = run.service.request("GET", path, "", None, headers or {})
        problems = run.contract.check(template, "get", answer.status, answer.content_type,
                                      answer.body)
        if answer.status != expect:
            problems.append(f"expected status {expect}")
        run.record(f"GET {path} {note}".rstrip(), problems, answer)
        return answer

    fetch("/console", "console", 308, note="(no slash)")
    fetch("/console", "console/", 200)
    for name in ("index.html", "app.js", "console.css"):
        fetch("/console/{file}", "console/" + name, 200)
    fetch("/console/{file}", "console/no-such-file.js", 404)
    etag = run.service.request("GET", "console/app.js", "", None, {}).etag
    fetch("/console/{file}", "console/app.js", 304, {"If-None-Match": etag}, "(unchanged)")
    fetch("/console", "console/", 304, {"If-None-Match": run.service.request(
        "GET", "console/", "", None, {}).etag}, "(unchanged)")


def wrong_method_cases(run, ids):
    """A method a documented path does not list is the HTTP layer's 405, as the intro says."""
    for path, item in run.contract.document["paths"].items():
        if "patch" in item or path == "/service":  # these two take any method
            continue
        target = path
        for name, value in ids.items():
            target = target.replace("{" + name + "}", value)
        answer = run.service.request("PATCH", target.lstrip("/"), SCOPE, None,
                                     run.service.user_headers())
        media_type = (answer.content_type or "").split(";")[0]
        run.expect(f"PATCH {path} answers 405 in plain text",
                   answer.status == 405 and media_type == "text/plain",
                   f"{answer.status} {answer.content_type}")


def coverage_cases(run):
    for path, method, _ in run.contract.operations():
        for status, media_type in sorted(run.contract.listed(path, method)):
            key = (path, method, status, media_type)
            if key not in NOT_PROVOKED:
                run.expect(f"{method.upper()} {path} answered {status} {media_type}",
                           key in run.contract.seen, "listed, but no case provoked it")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    contract = OpenApiContract(os.path.join(SOURCE_DIR, "docs", "openapi.yaml"))
    problems = contract.compile_problems()
    with ServiceUnderTest(build_dir, SOURCE_DIR) as service:
        run = ContractRun(contract, service)
        for problem in problems:
            run.record("the description's schemas compile", [problem])
        framework_cases(run)
        console_cases(run)
        targets = targets_cases(run)
        target_without_settings_cases(run)
        firing_alert = alerts_cases(run, targets)
        if wait_for_history(run):
            history_cases(run, firing_alert)
        ids = {"id": UNKNOWN_ID}
        authentication_cases(run, ids)
        wrong_method_cases(run, ids)
        unavailable_cases(run, ids)
        coverage_cases(run)
        if run.failed:
            print("zanvil-alerts log:\n" + service.log_text()[-4000:])
    for failure in run.failed:
        print("FAILED " + failure)
    print(f"api-contract: {run.passed} passed, {len(run.failed)} failed")
    return 1 if run.failed else 0


if __name__ == "__main__":
    sys.exit(main())
