"""Runs one Scope's driver calls: one at a time, and off the main thread while it waits, so that
Ctrl-C reaches the program within a fraction of a second even while the instrument is silent.

A call interrupted that way goes on in the worker until the driver ends it (its time-out bounds
it); the next call waits for it and starts from a clear line, so no call ever reads another's
answer. Calls from other threads than the main one run on their own thread: no signal reaches
them.
"""
import os
import queue
import threading
import weakref
from typing import Any, Callable, Optional


class _Job:
    __slots__ = ("function", "args", "result", "error", "done", "number")

    def __init__(self, function: Callable[..., Any], args: tuple):
        self.function, self.args = function, args
        self.result: Any = None
        self.error: Optional[BaseException] = None
        self.done = False
        self.number = 0  # the worker's count of jobs, given when it is submitted

    def run(self) -> None:
        try:
            self.result = self.function(*self.args)
        except BaseException as error:  # handed to the waiting thread
            self.error = error
        finally:
            self.done = True


_NUMBER_BYTES = 8


class _Worker:
    """The thread that makes the main thread's calls. Jobs go through a queue; each side wakes
    the other through a pipe, whose read and write let go of the GIL for the system call, so the
    thread woken finds it free. (A lock's release keeps the GIL: the woken thread then waits a
    second time, for the GIL, which made a call's hand-over cost 15-60 us rather than 7.)"""

    def __init__(self) -> None:
        self._jobs: "queue.SimpleQueue[Optional[_Job]]" = queue.SimpleQueue()
        self._submitted = 0
        # The caller's ends: _ring (jobs are queued) and _finished (each job's number once done,
        # in order).
        self._rung, self._ring = os.pipe()
        self._finished, self._finish = os.pipe()
        self._stopped = False
        # A daemon: a call stuck in the driver never keeps the interpreter from ending.
        threading.Thread(target=self._serve, name="vqd4k18 driver call", daemon=True).start()

    def submit(self, job: Optional[_Job]) -> None:
        if job is not None:
            self._submitted += 1
            job.number = self._submitted
        self._jobs.put(job)
        os.write(self._ring, b"j")

    def wait(self, job: _Job) -> None:
        """Until job is done; a signal interrupts the wait. Numbers below job's are those of
        jobs whose waiter was interrupted."""
        while self._next_finished() < job.number:
            pass

    def wait_abandoned(self, job: _Job) -> None:
        """Until a job whose waiter was interrupted is done (its number may be read already)."""
        while not job.done:
            self._next_finished()

    def _next_finished(self) -> int:
        # A pipe holds whole numbers only (writes this short are atomic), so a read gets one.
        number = os.read(self._finished, _NUMBER_BYTES)
        if not number:
            raise RuntimeError("the thread that makes the driver's calls has ended")
        return int.from_bytes(number, "little")

    def stop(self) -> None:
        """The worker ends once the jobs queued before have run; nobody waits for them."""
        if self._stopped:
            return
        self._stopped = True
        self.submit(None)
        os.close(self._ring)  # the rest are the worker's to close, once no job can write there

    def _serve(self) -> None:
        try:
            while os.read(self._rung, 64):
                # One wake-up may stand for several jobs, a job for no wake-up of its own (its
                # caller interrupted between the two): whatever is queued runs, in order.
                while True:
                    try:
                        job = self._jobs.get_nowait()
                    except queue.Empty:
                        break
                    if job is None:
                        return
                    job.run()
                    os.write(self._finish, job.number.to_bytes(_NUMBER_BYTES, "little"))
        finally:
            for end in (self._rung, self._finish, self._finished):
                os.close(end)


class Caller:
    """The lock and the worker of one session. `lock` serialises calls and whole exchanges
    (a query and its answer); `run` makes one call under it."""

    def __init__(self) -> None:
        self.lock = threading.RLock()
        self.clear_line: Callable[[], None] = lambda: None  # drops what a cut exchange left
        self._worker: Optional[_Worker] = None
        self._abandoned: Optional[_Job] = None  # a call the main thread stopped waiting for
        self.dirty = False  # an exchange was cut short: what it left on the line goes first

    def run(self, function: Callable[..., Any], *args: Any) -> Any:
        """Makes one call under the lock, off the main thread when called from it."""
        with self.lock:
            self.settle()
            if threading.current_thread() is not threading.main_thread():
                return function(*args)
            job = _Job(function, args)
            worker = self._started_worker()
            worker.submit(job)
            try:
                worker.wait(job)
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
                self._started_worker().wait_abandoned(self._abandoned)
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
            if abandoned is not None and not abandoned.done:
                self._started_worker().submit(_Job(close, ()))
                self._stop_worker()
                return None
            try:
                return close()
            finally:
                self._stop_worker()

    def _started_worker(self) -> _Worker:
        if self._worker is None:
            self._worker = _Worker()
            weakref.finalize(self, self._worker.stop)
        return self._worker

    def _stop_worker(self) -> None:
        if self._worker is not None:
            self._worker.stop()
            self._worker = None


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
