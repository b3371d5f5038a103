"""ServiceUnderTest: the built zanvil-alerts beside the substitute query server fake_ombrexd.

Both run from the build directory in process groups of their own, with a data root, a
configuration and a service descriptor in a private temporary directory. The query server
starts the handshake, so the service logs in to it and accepts the demo user's token. Leaving
the `with` block ends both process groups, also when the test failed or was interrupted.
"""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

USER_TOKEN = "demo-token-ada"  # user ada of the substitute server's built-in description
SCOPE = "universe=demo&project=backend"


def free_loopback_port():
    """A port the kernel chose; the service binds it itself a moment later."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Answer:
    def __init__(self, status, content_type, body, etag=None):
        self.status = status
        self.content_type = content_type
        self.body = body
        self.etag = etag

    def json(self):
        return json.loads(self.body)


class ServiceUnderTest:
    def __init__(self, build_dir, source_dir):
        self.build_dir = build_dir
        self.source_dir = source_dir
        self.port = free_loopback_port()
        self.secret = "contract-test-secret-0123456789abcdef"
        self.ombrexd_url = None
        self._dir = None
        self._children = []

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zv-api-contract-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for child in self._children:
            _stop_group(child)
        self._children = []
        if self._dir:
            self._dir.cleanup()
            self._dir = None
        return False

    @property
    def database(self):
        return os.path.join(self._dir.name, "data", "alerts.db")

    @property
    def descriptor(self):
        return os.path.join(self._dir.name, "descriptor.json")

    def log_text(self):
        with open(os.path.join(self._dir.name, "service.log"), encoding="utf-8",
                  errors="replace") as log:
            return log.read()

    def user_headers(self):
        return {"X-Ombrex-Token": USER_TOKEN, "X-Ombrex-Location": self.ombrexd_url}

    def request(self, method, path, query="", body=None, headers=None):
        """One request to /api/alerts/<path>?<query>, with exactly the headers given."""
        target = "/api/alerts/" + path + ("?" + query if query else "")
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            payload = body if body is None or isinstance(body, bytes) else body.encode()
            all_headers = dict(headers or {})
            if payload is not None:
                all_headers.setdefault("Content-Type", "application/json")
            connection.request(method, target, body=payload, headers=all_headers)
            response = connection.getresponse()
            return Answer(response.status, response.getheader("Content-Type"), response.read(),
                          response.getheader("ETag"))
        finally:
            connection.close()

    def _start(self):
        root = self._dir.name
        _write(os.path.join(root, "alerts.conf"), json.dumps({
            "data_root": os.path.join(root, "data"),
            "logging": {"level": "warn"},
            "evaluation": {"scheduler": {"jitter_multiplier": 0,
                                         "max_evaluation_interval": "2s"}},
        }))
        _write(self.descriptor, json.dumps({
            "name": "alerts", "server": f"http://127.0.0.1:{self.port}", "secret": self.secret,
            "resource": "/api/alerts", "proxy": True, "enabled": True}))
        env = dict(os.environ,
                   ZANVIL_SERVICE_CONFIG_PATH=os.path.join(root, "alerts.conf"),
                   ZANVIL_SERVICE_DESCRIPTOR_PATH=self.descriptor,
                   MIGRATIONS_PREFIX=os.path.join(self.source_dir, "migrations"))
        log = open(os.path.join(root, "service.log"), "wb")
        self._children.append(subprocess.Popen(
            [os.path.join(self.build_dir, "alerts", "zanvil-alerts")], env=env,
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True))
        log.close()
        ombrexd = subprocess.Popen(
            [os.path.join(self.build_dir, "tools", "fake_ombrexd", "fake_ombrexd"),
             "--port", "0", "--handshake", self.descriptor, "--quiet-requests", "--log", "warn"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True, text=True)
        self._children.append(ombrexd)
        first_line = ombrexd.stdout.readline()
        match = re.search(r"listening on (\S+)", first_line)
        if not match:
            raise RuntimeError(f"fake_ombrexd did not start: {first_line!r}")
        self.ombrexd_url = match.group(1)
        self._wait_until_logged_in()

    def _wait_until_logged_in(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self._children[0].poll() is not None:
                raise RuntimeError("zanvil-alerts stopped:\n" + self.log_text())
            try:
                answer = self.request("GET", "targets", SCOPE, headers=self.user_headers())
                if answer.status == 200:
                    return
            except OSError:
                pass  # not listening yet
            time.sleep(0.2)
        raise RuntimeError("the service did not accept the user's token within 30 s:\n"
                           + self.log_text())


def _write(path, text):
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def _stop_group(child):
    """SIGTERM to the child's process group, SIGKILL when it has not ended after 10 s."""
    try:
        os.killpg(child.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        child.wait(timeout=10)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
    if child.stdout:
        child.stdout.close()
