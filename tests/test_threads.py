"""The four functions that give the interpreter lock away while they compute, called from 8
threads at once on different inputs, give the results of sequential calls."""
import subprocess
import sys
import threading

import numpy as np

from lumora.ext import quenta, zarvex

THREADS = 8
ROUNDS = 4


def test_lock_free_functions_from_eight_threads_at_once():
    rng = np.random.default_rng(9)
    images = [rng.integers(0, 65536, size=(120 + 9 * k, 97 + 5 * k)).astype(np.uint32) for k in range(THREADS)]
    frames = [rng.poisson(20.0, size=(300 + k, 211)).astype(np.int32) for k in range(THREADS)]
    streams = [quenta.comp_cbf(f).tobytes() for f in frames]
    packed = [zarvex.compress_pck(im) for im in images]
    expected = {k: (packed[k], zarvex.uncompress_pck(packed[k]), quenta.dec_cbf(streams[k]),
                    quenta.dec_cbf32(streams[k])) for k in range(THREADS)}
    start = threading.Barrier(THREADS)
    results = {}
    failures = []

    def work(k):
        try:
            start.wait()
            for _ in range(ROUNDS):
                got = (zarvex.compress_pck(images[k]), zarvex.uncompress_pck(packed[k]),
                       quenta.dec_cbf(streams[k]), quenta.dec_cbf32(streams[k]))
                results.setdefault(k, []).append(got)
        except Exception as exc:  # reported below, with the thread's index
            failures.append((k, exc))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    for k in range(THREADS):
        want = expected[k]
        assert len(results[k]) == ROUNDS
        for got in results[k]:
            assert got[0] == want[0]
            for got_array, want_array in zip(got[1:], want[1:]):
                np.testing.assert_array_equal(got_array, want_array)
    np.testing.assert_array_equal(expected[0][1], images[0])
    np.testing.assert_array_equal(expected[0][2], frames[0].ravel())


# A daemon thread decoding in a loop while the interpreter exits: the thread asks for the lock
# back on a runtime that is finalizing, which the interpreter answers by ending the thread.
EXIT_WHILE_DECODING = r"""
import subprocess
import sys
import threading
import numpy as np
from lumora.ext import quenta

stream = quenta.comp_cbf(np.arange(4_000_000) % 1000).tobytes()
running = threading.Event()


def decode_forever():
    while True:
        quenta.dec_cbf(stream)
        running.set()


threading.Thread(target=decode_forever, daemon=True).start()
running.wait()
"""


def test_the_interpreter_exits_cleanly_while_a_daemon_thread_decodes():
    for _ in range(5):
        done = subprocess.run([sys.executable, "-c", EXIT_WHILE_DECODING], capture_output=True,
                              text=True, timeout=120)
        assert (done.returncode, done.stderr) == (0, "")
