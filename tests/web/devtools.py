"""Debian's headless Chromium driven through its DevTools protocol (python3-websocket): start it
with a fresh profile, open a page, evaluate script in it, take a screenshot."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


def available():
    """Why the browser cannot be driven here, or None."""
    if not os.path.exists(CHROMIUM):
        return "Debian's chromium is not installed"
    try:
        import websocket  # noqa: F401
    except ImportError:
        return "python3-websocket is not installed"
    return None


class Browser:
    """One headless Chromium with one page, closed with its profile on exit."""

    def __init__(self):
        import websocket

        self.profile = tempfile.mkdtemp(prefix="vqd4k18-chromium-")
        arguments = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
                     "--window-size=1400,1000", "about:blank"]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port = self._devtools_port()
            self.socket = websocket.create_connection(self._page_socket(port), timeout=30, suppress_origin=True)
        except Exception:
            self.close()
            raise
        self.next_id = 0
        self.call("Page.enable")
        self.call("Runtime.enable")

    def _devtools_port(self):
        """Chromium writes the port it took into the profile."""
        path = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended with status %d" % self.process.returncode)
            try:
                with open(path) as f:
                    return int(f.readline())
            except (OSError, ValueError):
                time.sleep(0.05)
        raise RuntimeError("chromium did not open its DevTools port")

    @staticmethod
    def _page_socket(port):
        import urllib.request

        deadline = time.monotonic() + 10
        while True:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=5) as answer:
                pages = [t for t in json.load(answer) if t.get("type") == "page"]
            if pages or time.monotonic() > deadline:
                return pages[0]["webSocketDebuggerUrl"]
            time.sleep(0.05)

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def evaluate(self, expression):
        """The value of a script expression in the page (a promise is awaited)."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout):
        """Seconds until the expression held, or an AssertionError after timeout seconds."""
        started = time.monotonic()
        while True:
            if self.evaluate(expression):
                return time.monotonic() - started
            if time.monotonic() - started > timeout:
                raise AssertionError("not within %.1f s: %s" % (timeout, expression))
            time.sleep(0.02)

    def open(self, url):
        """Navigates, and returns once the page's document is parsed."""
        self.call("Page.navigate", url=url)
        self.wait_for("location.href === %s && document.readyState !== 'loading'" % json.dumps(url), 30)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        if getattr(self, "socket", None):
            self.socket.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
