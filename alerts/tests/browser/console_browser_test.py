#!/usr/bin/python3
"""The console in a real headless browser, against the demo: the service and the substitute
query server as scripts/demo starts them, on free ports, in a temporary directory.

Run by scripts/browser-test (which installs chromium, chromium-driver and python3-selenium);
every process started here is ended, also when a check fails.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOKEN = "demo-token-ada"
SCOPE = {"universe": "demo", "project": "backend"}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def level_of(evaluation):
    """The level the console colours an evaluation with."""
    if evaluation is None:
        return None
    if evaluation["error"]:
        return "failed"
    if evaluation["critical_trigger_count"] > 0:
        return "critical"
    if evaluation["warning_trigger_count"] > 0:
        return "warning"
    return "ok"


class Demo:
    """scripts/demo in a process group of its own, stopped like Ctrl-C stops it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="console-browser-")
        self.port, self.ombrexd_port = free_port(), free_port()
        env = dict(os.environ, ZV_DEMO_DIR=os.path.join(self.dir, "demo"),
                   ZV_DEMO_PORT=str(self.port), ZV_DEMO_OMBREXD_PORT=str(self.ombrexd_port))
        self.log = open(os.path.join(self.dir, "demo.log"), "w+")
        self.process = subprocess.Popen([os.path.join(REPO, "scripts", "demo")], cwd=REPO,
                                        env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.api_root = f"http://127.0.0.1:{self.port}/api/alerts/"
        self.ombrexd = f"http://127.0.0.1:{self.ombrexd_port}/"

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.log.seek(0)
            if text in self.log.read():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.2)
        self.log.seek(0)
        raise AssertionError(f"the demo did not print {text!r}:\n{self.log.read()}")

    def api(self, method, path, query=None, body=None):
        url = self.api_root + path + "?" + urllib.parse.urlencode({**SCOPE, **(query or {})})
        request = urllib.request.Request(url, method=method, headers={
            "X-Ombrex-Token": TOKEN, "X-Ombrex-Location": self.ombrexd,
            "Content-Type": "application/json"},
            data=None if body is None else json.dumps(body).encode())
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.load(response)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


class ConsoleInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()
        try:
            cls.demo.wait_for("demo: following evaluations", timeout=120)
            # A target whose watcher the query server does not know: its deliveries fail.
            broken = cls.demo.api("POST", "targets", body={
                "name": "broken", "target_type": "workflow1",
                "workflow1": {"workflow_name": "no-such-watcher"}})
            alerts = cls.demo.api("GET", "alerts_status")["values"]
            firing = next(a for a in alerts if a["name"] == "Out of memory, last hour")
            definition = cls.demo.api("GET", f"alerts/{firing['id']}")
            definition = {k: definition[k] for k in (
                "name", "enabled", "query", "query_period", "min_notification_interval",
                "mute_until", "triggers")}
            cls.demo.api("POST", "alerts", body={**definition, "name": "to a broken target",
                                                  "targets": [broken["id"]]})
            options = webdriver.ChromeOptions()
            for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                             "--disable-dev-shm-usage", "--window-size=1280,720"):
                options.add_argument(argument)
            cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                           options=options)
        except BaseException:
            cls.demo.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.browser.quit()
        finally:
            cls.demo.stop()

    def setUp(self):
        # A page redraws its content when its data arrive: an element found just before that is
        # stale, and the wait looks for it again.
        self.wait = WebDriverWait(self.browser, 20,
                                  ignored_exceptions=[StaleElementReferenceException])
        # A new document each time, signed out.
        self.browser.get("about:blank")
        self.browser.get(self.demo.api_root + "console/")
        self.browser.execute_script("sessionStorage.clear()")

    def sign_in(self, token=TOKEN):
        self.browser.get("about:blank")
        self.browser.get(self.demo.api_root + "console/#/alerts")
        field = self.wait.until(ec.presence_of_element_located((By.ID, "field-location")))
        field.send_keys(self.demo.ombrexd)
        self.browser.find_element(By.ID, "field-token").send_keys(token)
        self.browser.find_element(By.ID, "field-universe").send_keys("demo")
        self.browser.find_element(By.ID, "field-project").send_keys("backend")
        self.browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

    def test_the_firing_alert_shows_its_latest_evaluation_and_a_chart_of_the_summary(self):
        self.sign_in()
        row = self.wait.until(ec.presence_of_element_located(
            (By.XPATH, "//tr[td/a[text()='Out of memory, last hour']]")))
        self.wait.until(lambda _: "firing" in row.text and "critical" in row.text)
        canvas = row.find_element(By.CSS_SELECTOR, "canvas.spark")
        drawn = json.loads(canvas.get_attribute("data-buckets"))
        self.assertEqual(len(drawn), 48)
        self.assertTrue(self.browser.execute_script(
            "return window.Chart.getChart(arguments[0]) !== undefined", canvas))
        summary = self.demo.api("GET", "aggregations/most_important_evaluation_per_bucket", {
            "alert_id": canvas.get_attribute("data-alert"), "start_time": drawn[0][0],
            "end_time": drawn[0][0] + 48 * 1800, "period": 1800})
        expected = [[b["start"], level_of(b["evaluation"])] for b in summary["buckets"]]
        # The summary may hold evaluations made after the page was drawn, in the last bucket.
        self.assertEqual(drawn[:47], expected[:47])
        self.assertIn("critical", [level for _, level in drawn])

    def test_an_alert_opens_with_its_history_chart(self):
        self.sign_in()
        link = self.wait.until(ec.element_to_be_clickable(
            (By.LINK_TEXT, "Out of memory, last hour")))
        link.click()
        self.wait.until(ec.presence_of_element_located((By.ID, "history-chart")))
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "h1").text,
                         "Out of memory, last hour")
        self.wait.until(lambda b: "delivered" in b.find_element(By.TAG_NAME, "main").text)

    def test_a_refused_field_is_shown_beside_it_and_an_alert_is_created_after_a_preview(self):
        self.sign_in()
        self.wait.until(ec.presence_of_element_located((By.LINK_TEXT, "Create an alert"))).click()
        name = self.wait.until(ec.presence_of_element_located((By.ID, "field-name")))
        name.send_keys("made in the browser")
        period = self.browser.find_element(By.ID, "field-query_period")
        period.clear()
        period.send_keys("30")
        self.browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        error = self.browser.find_element(By.ID, "field-query_period-error")
        self.wait.until(lambda _: error.text)
        self.assertEqual(error.text, "invalid argument query_period value 'Must be at least 60'")

        period.clear()
        period.send_keys("3600")
        self.browser.find_element(By.ID, "preview-button").click()
        result = self.wait.until(ec.presence_of_element_located((By.ID, "preview-result")))
        self.assertIn("critical", result.text)
        self.browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait.until(lambda b: b.find_element(By.TAG_NAME, "h1").text == "made in the browser")
        names = [a["name"] for a in self.demo.api("GET", "alerts", {"limit": 100})["values"]]
        self.assertIn("made in the browser", names)

    def test_a_test_notification_shows_its_outcome(self):
        self.sign_in()
        self.wait.until(ec.presence_of_element_located((By.LINK_TEXT, "Targets"))).click()
        row = self.wait.until(ec.presence_of_element_located(
            (By.XPATH, "//tr[td[text()='broken']]")))
        row.find_element(By.XPATH, ".//button[text()='Send a test notification']").click()
        outcome = row.find_element(By.CSS_SELECTOR, "[data-test-outcome]")
        self.wait.until(lambda _: "Test notification failed" in outcome.text)

    def test_the_failed_delivery_is_in_the_error_log(self):
        self.sign_in()
        self.wait.until(ec.presence_of_element_located((By.LINK_TEXT, "Error log"))).click()
        deadline = time.monotonic() + 60
        while True:
            switch = self.wait.until(ec.element_to_be_clickable((By.ID, "include-transient")))
            if not switch.is_selected():
                switch.click()
                continue
            main = self.browser.find_element(By.TAG_NAME, "main").text
            if "no-such-watcher" in main or time.monotonic() > deadline:
                break
            time.sleep(1)
            self.browser.refresh()
        self.assertIn("no-such-watcher", main)

    def test_the_link_a_workflow_received_opens_the_alert_in_the_console(self):
        deliveries = os.path.join(self.demo.dir, "demo", "deliveries.jsonl")
        deadline = time.monotonic() + 60
        received = []
        while not received and time.monotonic() < deadline:
            if os.path.exists(deliveries):
                with open(deliveries) as lines:
                    received = [json.loads(line)["arguments"] for line in lines if line.strip()]
            time.sleep(0.5)
        self.assertTrue(received, "no workflow command received a notification")
        # The link points at the query server, which sends the browser on to the console.
        self.assertTrue(received[0]["alert_url"].startswith(self.demo.ombrexd))
        self.browser.get(received[0]["alert_url"])
        project = self.wait.until(ec.presence_of_element_located((By.ID, "field-project")))
        self.assertEqual(project.get_attribute("value"), "backend")
        self.browser.find_element(By.ID, "field-location").send_keys(self.demo.ombrexd)
        self.browser.find_element(By.ID, "field-token").send_keys(TOKEN)
        self.browser.find_element(By.ID, "field-universe").send_keys("demo")
        self.browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait.until(lambda b: b.find_element(By.TAG_NAME, "h1").text == received[0]["alert_name"])
        self.assertTrue(self.browser.current_url.startswith(self.demo.api_root + "console/#/alert/"))

    # Controls without a name a screen reader can say: no label for them, no aria-label.
    UNLABELLED_CONTROLS = """
        return [...document.querySelectorAll('input, select, textarea, button')]
          .filter(c => !(c.labels && c.labels.length) && !c.getAttribute('aria-label')
                       && !(c.tagName === 'BUTTON' && c.textContent.trim()))
          .map(c => c.outerHTML);"""
    OVERFLOW = "return document.documentElement.scrollWidth - window.innerWidth;"

    def test_a_phone_user_signs_in_and_opens_an_alert_with_the_keyboard_alone(self):
        self.browser.set_window_size(390, 844)
        try:
            self.browser.get("about:blank")
            self.browser.get(self.demo.api_root + "console/#/alerts")
            self.wait.until(ec.presence_of_element_located((By.ID, "field-location")))
            self.assertEqual(self.browser.execute_script(self.UNLABELLED_CONTROLS), [])
            # The location field has the focus; Tab walks the form in order, Enter submits.
            ActionChains(self.browser).send_keys(
                self.demo.ombrexd, Keys.TAB, TOKEN, Keys.TAB, "demo", Keys.TAB, "backend",
                Keys.ENTER).perform()
            link = self.wait.until(ec.presence_of_element_located(
                (By.LINK_TEXT, "Out of memory, last hour")))
            self.assertLessEqual(self.browser.execute_script(self.OVERFLOW), 0)
            self.assertEqual(self.browser.execute_script(self.UNLABELLED_CONTROLS), [])
            link.send_keys(Keys.ENTER)
            self.wait.until(ec.presence_of_element_located((By.ID, "history-chart")))
            self.assertLessEqual(self.browser.execute_script(self.OVERFLOW), 0)
            self.browser.find_element(By.LINK_TEXT, "Edit").send_keys(Keys.ENTER)
            self.wait.until(ec.presence_of_element_located((By.ID, "field-name")))
            self.assertEqual(self.browser.execute_script(self.UNLABELLED_CONTROLS), [])
            self.assertLessEqual(self.browser.execute_script(self.OVERFLOW), 0)
        finally:
            self.browser.set_window_size(1280, 720)

    def test_a_wrong_token_is_refused_and_shows_no_data(self):
        self.sign_in(token="not-a-token")
        alert = self.wait.until(ec.presence_of_element_located((By.CSS_SELECTOR, ".message.error")))
        self.assertEqual(alert.text, "Unauthorized request")
        self.assertEqual(self.browser.find_elements(By.TAG_NAME, "table"), [])
        self.assertIsNone(self.browser.execute_script(
            "return sessionStorage.getItem('zanvil-alerts-console-session')"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
