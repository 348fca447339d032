"""Running calls in threads for tests: all started together, results in the order of the calls."""
import threading


def in_threads(calls):
    """Run each zero-argument call of `calls` in its own thread, all released together by a barrier.

    Returns the results in the order of `calls`; an exception raised in any thread fails the caller.
    """
    barrier = threading.Barrier(len(calls))
    results = [None] * len(calls)
    errors = []

    def work(k):
        barrier.wait()
        try:
            results[k] = calls[k]()
        except BaseException as error:  # reported below, in the caller's thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return results
