"""Several Python threads on one MemoryStore: writers remembering, updating and forgetting while
readers recall. Nothing may crash, no write may be lost, and the only error a racing update
may see is a revision conflict."""

import random
import sqlite3
import sys
import threading

import pytest

import quarn
from conftest import NAMESPACE, TENANT

DIMS = 8


def vector(rng):
    return [rng.uniform(-1.0, 1.0) for _ in range(DIMS)]


def run_threads(targets):
    """Runs each target in its own thread, released together; returns the errors they raised."""
    start = threading.Barrier(len(targets))
    errors = []

    def wrap(target):
        try:
            start.wait()
            target()
        except BaseException as error:  # noqa: BLE001 - reported to the test below
            errors.append(error)

    threads = [threading.Thread(target=wrap, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=300)
        assert not thread.is_alive(), "a store call never returned"
    return errors


def test_concurrent_writers_and_readers_lose_nothing(tmp_path):
    store = quarn.MemoryStore.open(str(tmp_path / "store"), DIMS, "m")
    shared_ids = [store.remember(TENANT, NAMESPACE, "shared v0", [1.0] * DIMS) for _ in range(3)]
    successful_updates = {i: [] for i in shared_ids}  # memory id -> (revision made, content)
    updates_lock = threading.Lock()
    conflicts = []
    remembered = {}  # writer index -> {id: content}
    forgotten = set()
    stop_readers = threading.Event()

    def writer(w):
        rng = random.Random(w)
        mine = {}
        for i in range(60):
            if i % 10 == 9:
                ids = store.remember_batch([
                    {"tenant_id": TENANT, "namespace": NAMESPACE, "content": f"w{w} batch {i} {j}",
                     "embedding": vector(rng)} for j in range(5)])
                mine.update({memory_id: f"w{w} batch {i} {j}" for j, memory_id in enumerate(ids)})
            else:
                memory_id = store.remember(TENANT, NAMESPACE, f"w{w} m{i}", vector(rng),
                                           operation_id=f"w{w}-{i}")
                mine[memory_id] = f"w{w} m{i}"
            if i % 4 == 3:  # update one of mine: no one else touches it, so it never conflicts
                target = rng.choice(sorted(mine))
                revision = store.get(TENANT, NAMESPACE, target)["revision"]
                store.update(TENANT, NAMESPACE, target, revision, content=mine[target] + " edited",
                             embedding=vector(rng))
                mine[target] += " edited"
            if i % 6 == 5:
                target = rng.choice(sorted(mine))
                store.forget(TENANT, NAMESPACE, target)
                with updates_lock:
                    forgotten.add(target)
                del mine[target]
        remembered[w] = mine

    def racer(r):
        """Updates the shared records against each other; conflicts are expected."""
        rng = random.Random(100 + r)
        for n in range(80):
            target = rng.choice(shared_ids)
            revision = store.get(TENANT, NAMESPACE, target)["revision"]
            content = f"shared by racer {r} #{n}"
            try:
                store.update(TENANT, NAMESPACE, target, revision, content=content, importance=0.7)
            except ValueError as error:
                conflicts.append(str(error))
                continue
            with updates_lock:
                successful_updates[target].append((revision + 1, content))

    def reader(k):
        rng = random.Random(200 + k)
        while not stop_readers.is_set():
            hits = store.recall(TENANT, NAMESPACE, vector(rng), query_text="shared", limit=5,
                                mmr_lambda=0.5 if k else None)
            assert len(hits) <= 5
            assert all(type(h) is tuple and len(h) == 3 for h in hits)
            store.format_context(TENANT, NAMESPACE, vector(rng), limit=3)

    writing = [lambda w=w: writer(w) for w in range(4)] + [lambda r=r: racer(r) for r in range(3)]
    remaining = [len(writing)]

    def until_done(target):
        def run():
            try:
                target()
            finally:
                with updates_lock:
                    remaining[0] -= 1
                    if remaining[0] == 0:
                        stop_readers.set()
        return run

    errors = run_threads([until_done(t) for t in writing] + [lambda k=k: reader(k) for k in range(2)])
    assert errors == []

    assert all(c.startswith("[REVISION_CONFLICT] ") for c in conflicts), conflicts[:3]
    for w, mine in remembered.items():
        for memory_id, content in mine.items():
            record = store.get(TENANT, NAMESPACE, memory_id)
            assert record is not None and record["content"] == content
    for memory_id in forgotten:
        assert store.get(TENANT, NAMESPACE, memory_id) is None
    for memory_id, updates in successful_updates.items():
        record = store.get(TENANT, NAMESPACE, memory_id)
        # every successful update made its own next revision (none was lost to another), and
        # the text of the highest revision is the one stored
        assert sorted(revision for revision, _ in updates) == list(range(2, 2 + len(updates)))
        assert record["revision"] == 1 + len(updates)
        assert record["content"] == (max(updates)[1] if updates else "shared v0")

    # The index agrees with the database after all of it, and after a reopen.
    everyone = {i: c for mine in remembered.values() for i, c in mine.items()}
    sample = sorted(everyone)[::7]
    del store
    store = quarn.MemoryStore.open(str(tmp_path / "store"), DIMS, "m")
    for memory_id in sample:
        assert store.get(TENANT, NAMESPACE, memory_id)["content"] == everyone[memory_id]


def test_calls_continue_after_the_python_object_is_dropped(tmp_path):
    """Each call holds its own reference to the store: dropping the last Python reference while
    other threads are inside calls must not free the store under them."""
    store = quarn.MemoryStore.open(str(tmp_path / "store"), DIMS, "m")
    rng = random.Random(5)
    store.remember_batch([{"tenant_id": TENANT, "namespace": NAMESPACE, "content": f"m{i}",
                           "embedding": vector(rng)} for i in range(500)])
    recall = store.recall
    results = []

    def recaller():
        for _ in range(50):
            results.append(recall(TENANT, NAMESPACE, vector(rng), limit=5))

    threads = [threading.Thread(target=recaller) for _ in range(3)]
    for thread in threads:
        thread.start()
    del store  # the bound method keeps the object; the calls keep the store
    for thread in threads:
        thread.join(timeout=300)
    assert all(len(r) == 5 for r in results)


@pytest.mark.parametrize("workers", [4])
def test_racing_remembers_with_one_operation_id_store_one_record(tmp_path, workers):
    store = quarn.MemoryStore.open(str(tmp_path / "store"), DIMS, "m")
    ids = []
    lock = threading.Lock()

    def remember(n):
        for i in range(20):
            try:
                memory_id = store.remember(TENANT, NAMESPACE, f"op {i}", [1.0] * DIMS,
                                           operation_id=f"same-{i}")
            except ValueError as error:  # a lost race on the journal's key is an error value
                assert str(error).startswith("["), error
                continue
            with lock:
                ids.append((i, memory_id))

    assert run_threads([lambda n=n: remember(n) for n in range(workers)]) == []
    for i in range(20):
        assert len({memory_id for j, memory_id in ids if j == i}) <= 1
    rows = store.recall(TENANT, NAMESPACE, [1.0] * DIMS, limit=100)
    assert sorted(h[1] for h in rows) == sorted({f"op {i}" for i, _ in ids})


WRITES_BLOCKED_BY_A_HELD_LOCK = {
    "remember": lambda store, ids: store.remember(TENANT, NAMESPACE, "new", [1.0] * DIMS),
    "remember_batch": lambda store, ids: store.remember_batch(
        [{"tenant_id": TENANT, "namespace": NAMESPACE, "content": "new", "embedding": [1.0] * DIMS}]),
    "forget": lambda store, ids: store.forget(TENANT, NAMESPACE, ids[1]),
    "forget_batch": lambda store, ids: store.forget_batch(TENANT, NAMESPACE, ids[1:3]),
    "vacuum_tombstones": lambda store, ids: store.vacuum_tombstones(),
}


@pytest.mark.parametrize("method", sorted(WRITES_BLOCKED_BY_A_HELD_LOCK))
def test_store_calls_release_the_interpreter_lock(tmp_path, method):
    """The main thread holds the database's write lock, so the worker's write waits inside the
    store. With switching by time turned off, the main thread runs again before the worker's
    call ends only if that call released the interpreter lock; it then lets the write through.
    Were the lock held, the main thread would stay stuck until the write gave up on the
    database lock and failed."""
    store_dir = tmp_path / "store"
    store = quarn.MemoryStore.open(str(store_dir), DIMS, "m")
    rng = random.Random(9)
    ids = store.remember_batch([{"tenant_id": TENANT, "namespace": NAMESPACE, "content": f"m{i}",
                                 "embedding": vector(rng)} for i in range(5)])
    store.forget(TENANT, NAMESPACE, ids[4])  # something for vacuum_tombstones to remove
    started = threading.Event()
    outcome = []

    def worker():
        started.set()
        try:
            WRITES_BLOCKED_BY_A_HELD_LOCK[method](store, ids)
            outcome.append("done")
        except ValueError as error:
            outcome.append(str(error))

    blocker = sqlite3.connect(str(store_dir / "memory.db"), isolation_level=None)
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        blocker.execute("BEGIN IMMEDIATE")
        thread = threading.Thread(target=worker)
        thread.start()
        started.wait()
        ran_during_the_call = not outcome
        blocker.execute("ROLLBACK")
        thread.join()
    finally:
        sys.setswitchinterval(old_interval)
        blocker.close()
    assert ran_during_the_call
    assert outcome == ["done"]
