"""The scope's web page served by vqd4k18-gateway --http in front of `vqd4k18-sim` on its
pseudo-terminal. In Debian's headless Chromium, driven through the DevTools protocol: it draws
both channels, keeps redrawing, reads the simulator's frequency, sends a timebase change that the
simulator records, shows a refused value's message and the instrument's identity as text. With a
VXI-11 client written by others (pyvisa-py): its exclusive lock holds the page's controls. And a
lost line. Run in a network namespace of its own: the gateway's portmapper takes port 111."""
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request

import pytest

import devtools

SIM = os.environ["VQD4K18_SIM"]
GATEWAY = os.environ["VQD4K18_GATEWAY"]
ARTEFACTS = os.environ["VQD4K18_ARTEFACTS"]
VXI11 = "TCPIP::127.0.0.1::INSTR"
FREQUENCY = 2500.0
IDENTITY = 'VQD4k18 <b id="bold">bold</b><script>window.injected=1</script>,SN 7,1.0'
# Pixels of each channel's colour on the canvas (the page's COLOURS), and a count that a drawn
# trace passes by far.
COUNT_CHANNEL_PIXELS = """(() => {
  const c = document.getElementById('screen'), g = c.getContext('2d');
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let yellow = 0, blue = 0;
  for (let i = 0; i < d.length; i += 4) {
    const [r, gr, b] = [d[i], d[i + 1], d[i + 2]];
    if (r > 180 && gr > 150 && b < 90) yellow++;
    if (r < 110 && gr > 120 && b > 180) blue++;
  }
  return [yellow, blue];
})()"""
LEAST_TRACE_PIXELS = 500

needs_browser = pytest.mark.skipif(devtools.available() is not None, reason=str(devtools.available()))


class Scope:
    """The simulator with its record file and the gateway on its line, serving the page (with
    options of the gateway's beside --http and --tcp)."""

    def __init__(self, folder, options=()):
        self.record = folder / "received.txt"
        self.sim = subprocess.Popen([SIM, "--record", str(self.record), "--frequency1", str(FREQUENCY),
                                     "--idn", IDENTITY], stdout=subprocess.PIPE, text=True)
        device = self.sim.stdout.readline().strip()
        self.gateway = subprocess.Popen([GATEWAY, "--http", "0", "--tcp", "0", *options, "ASRL%s::INSTR" % device],
                                        stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.url = None
        while self.url is None and len(self.lines) < 10:
            line = self.gateway.stdout.readline()
            if not line:
                break
            self.lines.append(line.strip())
            if line.startswith("http://"):
                self.url = line.strip()

    def received(self):
        return self.record.read_bytes().decode("latin-1") if self.record.exists() else ""

    def close(self):
        for process in (self.gateway, self.sim):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=10)


def serving(folder, options=()):
    served = Scope(folder, options)
    try:
        assert served.url and served.url.startswith("http://127.0.0.1:"), served.lines
        yield served
    finally:
        served.close()


@pytest.fixture
def scope(tmp_path):
    yield from serving(tmp_path)


LOCK_WAIT_S = 0.2


@pytest.fixture
def impatient_scope(tmp_path):
    """A gateway whose page requests give up on a held instrument after LOCK_WAIT_S."""
    yield from serving(tmp_path, ("--wait", str(LOCK_WAIT_S)))


def request(url, method="GET", body=None):
    """(HTTP status, parsed JSON answer) of one API call."""
    data = None if body is None else json.dumps(body).encode()
    try:
        with urllib.request.urlopen(urllib.request.Request(url, data=data, method=method), timeout=30) as answer:
            return answer.status, json.load(answer)
    except urllib.error.HTTPError as refused:
        return refused.code, json.load(refused)


@pytest.fixture
def browser():
    b = devtools.Browser()
    try:
        yield b
    finally:
        b.close()


@needs_browser
def test_page_shows_and_drives_the_scope(scope, browser):
    browser.open(scope.url)
    first = browser.wait_for("window.scopeStats && window.scopeStats.frames >= 1", timeout=5)
    drawn = browser.wait_for("(%s).every(n => n > %d)" % (COUNT_CHANNEL_PIXELS, LEAST_TRACE_PIXELS), timeout=1)
    print("first screen %.0f ms after the page opened, both channels drawn %.0f ms later" % (first * 1000, drawn * 1000))

    # It keeps redrawing as acquisitions arrive.
    # Ten more redraws, waited for rather than counted over a fixed pause: a loaded machine or an
    # instrumented gateway slows them, so the rate is printed and bounded only loosely.
    frames = browser.evaluate("window.scopeStats.frames")
    took = browser.wait_for("window.scopeStats.frames >= %d" % (frames + 10), timeout=10)
    print("redraws per second with both channels on: %.1f" % (10 / max(took, 0.001)))

    # The frequency readout is the simulator's signal, in engineering notation.
    browser.wait_for("!!document.querySelector('#readouts [data-name=freq][data-channel=\"1\"][data-value]')", 5)
    freq = float(browser.evaluate("document.querySelector('#readouts [data-name=freq][data-channel=\"1\"]').dataset.value"))
    text = browser.evaluate("document.querySelector('#readouts [data-name=freq][data-channel=\"1\"]').textContent")
    assert abs(freq - FREQUENCY) < FREQUENCY * 0.01, text
    assert "2.500 kHz" in text

    # The identity with markup in it reads as those characters.
    browser.wait_for("document.getElementById('identity').textContent.length > 0", 5)
    assert browser.evaluate("document.getElementById('identity').textContent") == IDENTITY
    assert browser.evaluate("document.getElementById('bold') === null && window.injected === undefined")

    # A timebase chosen on the page reaches the instrument and changes the screen.
    before = browser.evaluate("document.getElementById('screen').toDataURL()")
    browser.evaluate("""(() => { const s = document.getElementById('timebase'); s.value = '2ms';
                        s.dispatchEvent(new Event('change')); })()""")
    deadline = time.monotonic() + 5
    while "DISP:TRAC:X:PDIV 2E-3\r" not in scope.received():
        assert time.monotonic() < deadline, "the simulator did not receive the timebase"
        time.sleep(0.02)
    browser.wait_for("window.scopeStats.timebase === '2ms'", 5)
    assert browser.evaluate("document.getElementById('scale-time').textContent") == "2.000 ms/div"
    assert browser.evaluate("document.getElementById('screen').toDataURL()") != before

    # A value the driver refuses shows its message on the page, and is not sent.
    sent = len(scope.received())
    browser.evaluate("""(() => { const p = document.getElementById('pretrigger'); p.value = '99999';
                        p.dispatchEvent(new Event('change')); })()""")
    browser.wait_for("!document.getElementById('message').hidden", 5)
    message = browser.evaluate("document.getElementById('message').textContent")
    assert "Parameter 3 out of range" in message, message
    assert "SWE:OFFS:TIME 99" not in scope.received()[sent:]

    browser.screenshot(os.path.join(ARTEFACTS, "web_page.png"))


def test_page_is_small_and_served_from_the_program(scope):
    base = scope.url.split("?")[0]
    total = 0
    for path in ("", "scope.js", "scope.css"):
        with urllib.request.urlopen(base + path, timeout=5) as answer:
            body = answer.read()
            total += len(body)
            # Nothing is fetched from elsewhere.
            assert b"http://" not in body and b"https://" not in body, path
    print("the page with its script and style: %d bytes" % total)
    assert total < 200 * 1024


def test_a_vxi11_clients_lock_holds_the_page(impatient_scope):
    scope = impatient_scope
    pytest.importorskip("pyvisa_py", reason="python3-pyvisa-py is not installed")
    found_by = scope.lines[1]
    if "port 111" not in found_by or "cannot be had" in found_by:
        pytest.skip("port 111 cannot be had here, where pyvisa-py looks: " + found_by)
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import sys, pyvisa; inst = pyvisa.ResourceManager('@py').open_resource(sys.argv[1]); "
         "inst.query('*IDN?'); inst.lock_excl(); print('locked', flush=True); sys.stdin.read()", VXI11],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        sent = len(scope.received())
        started = time.monotonic()
        status, answer = request(scope.url + "api/identity")
        waited = time.monotonic() - started
        assert status == 423, answer
        assert LOCK_WAIT_S <= waited < LOCK_WAIT_S + 1.5, waited
        assert "127.0.0.1:" in answer["holder"], answer
        assert request(scope.url + "api/settings", "PUT", {"timebase": "1ms"})[0] == 423
        assert request(scope.url + "api/run", "POST", {})[0] == 423
        assert "127.0.0.1:" in request(scope.url + "api/status")[1]["holder"]
        assert "PDIV" not in scope.received()[sent:]
        # The page says who holds the lock.
        if devtools.available() is None:
            browser = devtools.Browser()
            try:
                browser.open(scope.url)
                browser.wait_for("document.getElementById('line-status').textContent"
                                 ".startsWith('locked by the client at 127.0.0.1:')", 10)
            finally:
                browser.close()
    finally:
        holder.kill()
        holder.wait(timeout=10)
    # The lock ends with its process, and the page's requests go through again.
    deadline = time.monotonic() + 5
    while request(scope.url + "api/identity")[0] != 200:
        assert time.monotonic() < deadline, "the page stayed locked after the holder ended"
        time.sleep(0.05)
    assert request(scope.url + "api/status")[1]["holder"] is None


def test_the_pages_exchanges_are_in_the_gateways_capture(tmp_path):
    capture = tmp_path / "gateway.cap"
    for scope in serving(tmp_path, ("--capture", str(capture))):
        assert request(scope.url + "api/identity")[0] == 200
    page_lines = [line for line in capture.read_text().splitlines() if " web page] " in line]
    assert any('write 6 VI_SUCCESS "*IDN?\\r"' in line for line in page_lines), page_lines
    assert any(" read " in line and "bold</b>" in line for line in page_lines), page_lines


def test_a_lost_line_answers_503_within_the_time_out(scope):
    assert request(scope.url + "api/settings")[0] == 200
    scope.sim.terminate()
    scope.sim.wait(timeout=10)
    started = time.monotonic()
    status, answer = request(scope.url + "api/measure?name=freq&channel=1")
    elapsed = time.monotonic() - started
    print("a lost line answered %d in %.0f ms: %s" % (status, elapsed * 1000, answer["error"]))
    assert status == 503, answer
    assert elapsed < 5
