"""What the interop tests share: the simulator's own answer, to compare a client's read against, and
the wait for a lock whose holder has gone."""
import os
import subprocess
import time

SIM_ANSWER = os.environ["VQD4K18_SIM_ANSWER"]


def own_answer(*messages):
    """What a fresh simulator answers to the last of these messages."""
    return subprocess.run([SIM_ANSWER, *messages], check=True, stdout=subprocess.PIPE, timeout=30).stdout


def lock_once_its_holder_is_gone(inst, seconds=5):
    """Takes the exclusive lock with a pyvisa session as soon as the server has let go of the one
    a killed process held; fails the test when that lock outlives its process by `seconds`."""
    from pyvisa import errors
    deadline = time.monotonic() + seconds
    while True:
        try:
            inst.lock_excl()
            return
        except errors.VisaIOError:
            assert time.monotonic() < deadline, "the lock outlived its process"
            time.sleep(0.02)
