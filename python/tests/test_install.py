"""pip install ./python into a virtual environment, offline, and pip uninstall; a user's own test
file using the plugin's fixtures there."""
import importlib.util
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

USER_TEST = textwrap.dedent('''
    import pytest
    import vqd4k18


    def test_the_default_signal(scope):
        scope.channel(1, range="4V")
        assert scope.measure("freq") == 1000.0


    @pytest.mark.scope_simulator(signals={2: {"frequency": 2500}}, idn="VQD4k18 bench unit")
    def test_a_signal_of_its_own(scope, scope_simulator):
        assert scope.identity() == "VQD4k18 bench unit" and scope_simulator.resource == scope.resource
        scope.channel(2, range="4V")
        assert scope.measure("freq", channel=2) == pytest.approx(2500, rel=1e-3)


    def test_two_instruments(scope_simulator_factory):
        first, second = scope_simulator_factory(), scope_simulator_factory(idn="VQD4k18 second")
        with vqd4k18.open(first.resource) as one, vqd4k18.open(second.resource) as two:
            assert two.identity() == "VQD4k18 second" and one.identity() != two.identity()
''')


def run(arguments, **options):
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=120, **options)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_pip_installs_and_uninstalls_offline_into_a_virtual_environment(tmp_path):
    missing = [name for name in ("pip", "setuptools", "venv", "ensurepip") if importlib.util.find_spec(name) is None]
    if missing:
        pytest.skip(f"{', '.join(missing)} missing; scripts/check-deps.sh installs python3-pip, python3-setuptools "
                    "and python3-venv")
    # A copy: the build writes its own folders beside the sources.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    environment = tmp_path / "environment"
    # Debian's numpy and pytest come from the system; nothing is fetched.
    run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(environment)])
    python = str(environment / "bin" / "python")
    pip = [sys.executable, "-m", "pip", "--python", python]
    run(pip + ["install", "--no-build-isolation", "--no-index", str(source)])
    outside = {name: value for name, value in os.environ.items() if name not in ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE")}
    where = run([python, "-c", "import vqd4k18, vqd4k18.lib; vqd4k18.lib.load(); print(vqd4k18.__file__)"],
                env=outside, cwd=tmp_path)
    assert where.startswith(str(environment)) and os.path.exists(os.path.join(os.path.dirname(where), "py.typed"))
    (tmp_path / "bench").mkdir()
    (tmp_path / "bench" / "test_bench.py").write_text(USER_TEST)
    report = run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_bench.py"], env=outside,
                 cwd=tmp_path / "bench")
    assert "3 passed" in report
    run(pip + ["uninstall", "-y", "vqd4k18"])
    # Only byte code that pytest wrote of its own may stay behind.
    left = [str(path) for path in (environment / "lib").rglob("*")
            if "vqd4k18" in str(path) and path.is_file() and path.suffix != ".pyc"]
    assert left == []
