"""What the interop tests share: the simulator's own answer, to compare a client's read against."""
import os
import subprocess

SIM_ANSWER = os.environ["VQD4K18_SIM_ANSWER"]


def own_answer(*messages):
    """What a fresh simulator answers to the last of these messages."""
    return subprocess.run([SIM_ANSWER, *messages], check=True, stdout=subprocess.PIPE, timeout=30).stdout
