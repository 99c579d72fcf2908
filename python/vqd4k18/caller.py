"""Runs one Scope's driver calls: one at a time, and off the main thread while it waits, so that
Ctrl-C reaches the program within a fraction of a second even while the instrument is silent.

A call interrupted that way goes on in the worker until the driver ends it (its time-out bounds
it); the next call waits for it and starts from a clear line, so no call ever reads another's
answer. Calls from other threads than the main one run on their own thread: no signal reaches
them.
"""
import _thread
import queue
import threading
import weakref
from typing import Any, Callable, Optional

class _Job:
    __slots__ = ("function", "args", "result", "error", "_done")

    def __init__(self, function: Callable[..., Any], args: tuple):
        self.function, self.args = function, args
        self.result: Any = None
        self.error: Optional[BaseException] = None
        # A bare lock, held until the job is done: the cheapest wake-up of the waiting thread.
        self._done = _thread.allocate_lock()
        self._done.acquire()

    def run(self) -> None:
        try:
            self.result = self.function(*self.args)
        except BaseException as error:  # handed to the waiting thread
            self.error = error
        finally:
            self._done.release()

    def wait(self, timeout: float = -1) -> bool:
        """Whether the job is done (waiting up to timeout seconds; -1: until it is). A signal
        interrupts the wait."""
        if self._done.acquire(True, timeout):
            self._done.release()
            return True
        return False

    def is_done(self) -> bool:
        return not self._done.locked()


def _serve(jobs: "queue.SimpleQueue[Optional[_Job]]") -> None:
    while True:
        job = jobs.get()
        if job is None:
            return
        job.run()


class Caller:
    """The lock and the worker of one session. `lock` serialises calls and whole exchanges
    (a query and its answer); `run` makes one call under it."""

    def __init__(self) -> None:
        self.lock = threading.RLock()
        self.clear_line: Callable[[], None] = lambda: None  # drops what a cut exchange left
        self._jobs: Optional[queue.SimpleQueue] = None
        self._abandoned: Optional[_Job] = None  # a call the main thread stopped waiting for
        self.dirty = False  # an exchange was cut short: what it left on the line goes first

    def run(self, function: Callable[..., Any], *args: Any) -> Any:
        """Makes one call under the lock, off the main thread when called from it."""
        with self.lock:
            self.settle()
            if threading.current_thread() is not threading.main_thread():
                return function(*args)
            job = _Job(function, args)
            self._worker().put(job)
            try:
                job.wait()
            except BaseException:
                self._abandoned, self.dirty = job, True
                raise
            if job.error is not None:
                raise job.error
            return job.result

    def settle(self) -> None:
        """Waits for an abandoned call, then clears what it or a cut exchange left behind."""
        with self.lock:
            if self._abandoned is not None:
                self._abandoned.wait()
                self._abandoned = None
            if self.dirty:
                self.dirty = False
                self.clear_line()

    def exchange(self) -> "_Exchange":
        """with caller.exchange(): several calls that belong together; one cut short marks the
        line to be cleared before the next call."""
        return _Exchange(self)

    def finish(self, close: Callable[[], Any]) -> Any:
        """Closes the session: at once, or after an abandoned call, by the worker, without
        making the caller wait for it."""
        with self.lock:
            abandoned, self._abandoned = self._abandoned, None
            if abandoned is not None and not abandoned.is_done():
                self._worker().put(_Job(close, ()))
                self._stop_worker()
                return None
            try:
                return close()
            finally:
                self._stop_worker()

    def _worker(self) -> queue.SimpleQueue:
        if self._jobs is None:
            self._jobs = queue.SimpleQueue()
            # A daemon: a call stuck in the driver never keeps the interpreter from ending.
            threading.Thread(target=_serve, args=(self._jobs,), name="vqd4k18 driver call", daemon=True).start()
            weakref.finalize(self, self._jobs.put, None)
        return self._jobs

    def _stop_worker(self) -> None:
        if self._jobs is not None:
            self._jobs.put(None)
            self._jobs = None


class _Exchange:
    __slots__ = ("_caller",)

    def __init__(self, caller: Caller):
        self._caller = caller

    def __enter__(self) -> Caller:
        self._caller.lock.acquire()
        return self._caller

    def __exit__(self, kind, error, trace) -> None:
        try:
            if kind is not None and not issubclass(kind, Exception):
                self._caller.dirty = True  # Ctrl-C or an exit part-way through
        finally:
            self._caller.lock.release()
