"""The scope's web page in Debian's headless Chromium, driven through the DevTools protocol,
against the page served in front of `vqd4k18-sim` on its pseudo-terminal: it draws both channels,
keeps redrawing, reads the simulator's frequency, sends a timebase change that the simulator
records, shows a refused value's message and the instrument's identity as text."""
import os
import subprocess
import time
import urllib.request

import pytest

import devtools

SIM = os.environ["VQD4K18_SIM"]
SERVE = os.environ["VQD4K18_WEB_SERVE"].split(";")
ARTEFACTS = os.environ["VQD4K18_ARTEFACTS"]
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

pytestmark = pytest.mark.skipif(devtools.available() is not None, reason=str(devtools.available()))


@pytest.fixture
def scope(tmp_path):
    """The simulator with its record file, the page served in front of it, its address."""
    record = tmp_path / "received.txt"
    sim = subprocess.Popen([SIM, "--record", str(record), "--frequency1", str(FREQUENCY), "--idn", IDENTITY],
                           stdout=subprocess.PIPE, text=True)
    server = None
    try:
        device = sim.stdout.readline().strip()
        server = subprocess.Popen(SERVE + ["ASRL%s::INSTR" % device], stdout=subprocess.PIPE, text=True)
        url = server.stdout.readline().strip()
        assert url.startswith("http://127.0.0.1:"), url
        yield url, record
    finally:
        for process in (server, sim):
            if process:
                process.terminate()
                process.wait(timeout=10)


@pytest.fixture
def browser():
    b = devtools.Browser()
    try:
        yield b
    finally:
        b.close()


def received(record):
    return record.read_bytes().decode("latin-1") if record.exists() else ""


def test_page_shows_and_drives_the_scope(scope, browser):
    url, record = scope
    browser.open(url)
    first = browser.wait_for("window.scopeStats && window.scopeStats.frames >= 1", timeout=5)
    drawn = browser.wait_for("(%s).every(n => n > %d)" % (COUNT_CHANNEL_PIXELS, LEAST_TRACE_PIXELS), timeout=1)
    print("first screen %.0f ms after the page opened, both channels drawn %.0f ms later" % (first * 1000, drawn * 1000))

    # It keeps redrawing as acquisitions arrive.
    frames = browser.evaluate("window.scopeStats.frames")
    time.sleep(2)
    rate = (browser.evaluate("window.scopeStats.frames") - frames) / 2
    print("redraws per second with both channels on: %.1f" % rate)
    assert rate >= 5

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
    while "DISP:TRAC:X:PDIV 2E-3\r" not in received(record):
        assert time.monotonic() < deadline, "the simulator did not receive the timebase"
        time.sleep(0.02)
    browser.wait_for("window.scopeStats.timebase === '2ms'", 5)
    assert browser.evaluate("document.getElementById('scale-time').textContent") == "2.000 ms/div"
    assert browser.evaluate("document.getElementById('screen').toDataURL()") != before

    # A value the driver refuses shows its message on the page, and is not sent.
    sent = len(received(record))
    browser.evaluate("""(() => { const p = document.getElementById('pretrigger'); p.value = '99999';
                        p.dispatchEvent(new Event('change')); })()""")
    browser.wait_for("!document.getElementById('message').hidden", 5)
    message = browser.evaluate("document.getElementById('message').textContent")
    assert "Parameter 3 out of range" in message, message
    assert "SWE:OFFS:TIME 99" not in received(record)[sent:]

    browser.screenshot(os.path.join(ARTEFACTS, "web_page.png"))


def test_page_is_small_and_served_from_the_program(scope):
    url, _ = scope
    base = url.split("?")[0]
    total = 0
    for path in ("", "scope.js", "scope.css"):
        with urllib.request.urlopen(base + path, timeout=5) as answer:
            body = answer.read()
            total += len(body)
            # Nothing is fetched from elsewhere.
            assert b"http://" not in body and b"https://" not in body, path
    print("the page with its script and style: %d bytes" % total)
    assert total < 200 * 1024
