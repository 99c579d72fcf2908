"""Numbers do not depend on the process's locale: under a comma-decimal locale a trace, a
measurement and the settings sent are those of the C locale."""
import json
import os
import shutil
import subprocess
import sys

import pytest

READ = r"""
import hashlib, json, locale, sys
import vqd4k18
if sys.argv[1] != "C":
    locale.setlocale(locale.LC_ALL, sys.argv[1])
    assert locale.localeconv()["decimal_point"] == ","
with vqd4k18.Simulator() as simulator, vqd4k18.open(simulator.resource) as scope:
    scope.channel(1, range="4V", offset=0.25)
    scope.timebase("500us", pretrigger=-0.0005)
    scope.edge_trigger(level=0.5, holdoff=1.5e-6)
    scope.ch2.offset = 0.125
    scope.run()
    trace = scope.read_trace(1)
    print(json.dumps({
        "volts": hashlib.sha256(trace.volts.tobytes()).hexdigest(), "interval": trace.interval,
        "position": trace.trigger_position, "frequency": scope.measure("freq"), "max": scope.measure("max"),
        "sent": [scope.query(q) for q in ("VOLT1:RANG:OFFS?", "VOLT2:RANG:OFFS?", "TRIG:LEV?", "TRIG:HOLD?")],
    }))
"""


@pytest.fixture(scope="module")
def comma_locale(tmp_path_factory):
    if shutil.which("localedef") is None or not os.path.exists("/usr/share/i18n/locales/de_DE"):
        pytest.skip("localedef or the locale sources are missing; scripts/check-deps.sh installs locales")
    folder = tmp_path_factory.mktemp("locales")
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(folder / "de_DE.UTF-8")], check=True,
                   capture_output=True)
    return folder


def read_under(locale_name, folder):
    environment = dict(os.environ, LOCPATH=str(folder), LC_ALL=locale_name)
    done = subprocess.run([sys.executable, "-c", READ, locale_name], capture_output=True, text=True,
                          env=environment, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_trace_and_a_measurement_under_a_comma_locale_equal_those_under_c(comma_locale):
    under_c = read_under("C", comma_locale)
    assert [float(answer) for answer in under_c["sent"]] == [0.25, 0.125, 0.5, 1.5e-6]
    assert read_under("de_DE.UTF-8", comma_locale) == under_c
