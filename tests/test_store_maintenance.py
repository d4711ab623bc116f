"""health, backup, vacuum_tombstones and rebuild_index from Python, on real store directories."""

import os
import pathlib
import random
import threading

import pytest

import quarn
from conftest import DIMS, NAMESPACE, TENANT, database, query_rows, toward, unit

HEALTH_KEYS = ["is_healthy", "total_active_records", "total_tombstoned_records",
               "pending_operations_count", "index_rebuild_required", "db_size_bytes", "wal_size_bytes"]


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def row_ids(store_dir):
    return {row[0] for row in query_rows(store_dir, "SELECT id FROM memories")}


# ------------------------------------------------------------------------------------------ health


def test_health_of_a_fresh_store(store, store_dir):
    health = store.health()
    assert list(health) == HEALTH_KEYS
    assert [type(health[k]) for k in HEALTH_KEYS] == [bool, int, int, int, bool, int, int]
    assert health["is_healthy"] is True and health["index_rebuild_required"] is False
    assert (health["total_active_records"], health["total_tombstoned_records"],
            health["pending_operations_count"]) == (0, 0, 0)
    assert health["db_size_bytes"] == file_size(store_dir / "memory.db") > 0
    assert health["wal_size_bytes"] == file_size(store_dir / "memory.db-wal")


def test_health_counts_after_remember_and_forget(store):
    memory_id = store.remember(TENANT, NAMESPACE, "short-lived", unit(0), operation_id="op")
    assert store.health()["total_active_records"] == 1
    store.forget(TENANT, NAMESPACE, memory_id)
    health = store.health()
    assert (health["total_active_records"], health["total_tombstoned_records"],
            health["pending_operations_count"]) == (0, 1, 0)
    assert health["is_healthy"] is True


def test_health_reports_journal_rows_left_pending(store_dir):
    quarn.MemoryStore.open(str(store_dir), DIMS, "m")
    with database(store_dir) as db:
        db.execute("INSERT INTO operations (operation_id, memory_id, kind, payload_json, state, "
                   "created_at_ms) VALUES ('odd', 'nobody', 'compact', '{}', 'pending', 1)")
    store = quarn.MemoryStore.open(str(store_dir), DIMS, "m")
    assert store.health()["pending_operations_count"] == 1


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.health(1), r"^MemoryStore\.health\(\) takes 0 positional arguments but 1 was given$"),
        (lambda s: s.health(verbose=True), r"^MemoryStore\.health\(\) got an unexpected keyword argument 'verbose'$"),
        (lambda s: s.rebuild_index(True), r"^MemoryStore\.rebuild_index\(\) takes 0 positional arguments but 1 was given$"),
        (lambda s: s.vacuum_tombstones(1, 2),
         r"^MemoryStore\.vacuum_tombstones\(\) takes from 0 to 1 positional arguments but 2 were given$"),
        (lambda s: s.backup(), r"^MemoryStore\.backup\(\) missing 1 required positional argument: 'target_path'$"),
    ],
)
def test_maintenance_binding_errors(store, call, message):
    with pytest.raises(TypeError, match=message):
        call(store)


# ------------------------------------------------------------------------------------------ backup


def fill(store, count=20):
    rng = random.Random(1)
    ids = []
    for i in range(count):
        ids.append(store.remember(TENANT, NAMESPACE, f"memory {i} about topic {i % 3}",
                                  toward(rng.uniform(0, 90)), importance=rng.uniform(0, 1),
                                  metadata={"topic": i % 3}))
    store.forget(TENANT, NAMESPACE, ids[0])
    return ids


def assert_same_answers(original, copy, ids):
    for memory_id in ids:
        assert copy.get(TENANT, NAMESPACE, memory_id) == original.get(TENANT, NAMESPACE, memory_id)
    for angle in (0, 30, 75):
        for kwargs in ({}, {"query_text": "topic"}, {"filter_metadata": {"topic": 1}}):
            got = copy.recall(TENANT, NAMESPACE, toward(angle), limit=5, **kwargs)
            expected = original.recall(TENANT, NAMESPACE, toward(angle), limit=5, **kwargs)
            assert [h[:2] for h in got] == [h[:2] for h in expected]
            assert [h[2] for h in got] == pytest.approx([h[2] for h in expected], abs=1e-4)


def test_backup_opens_as_a_store_with_the_same_answers(store, tmp_path):
    ids = fill(store)
    target = tmp_path / "backups" / "nested" / "copy"  # missing parents are created
    assert store.backup(str(target)) is None
    assert (target / "memory.db").is_file()
    copy = quarn.MemoryStore.open(str(target), DIMS, "test-model")
    assert_same_answers(store, copy, ids)
    assert copy.get(TENANT, NAMESPACE, ids[0]) is None


def test_backup_replaces_an_existing_database(store, tmp_path):
    ids = fill(store, 5)
    target = tmp_path / "copy"
    target.mkdir()
    (target / "memory.db").write_bytes(b"not a database at all" * 100)
    (target / "memory.db-wal").write_bytes(b"stale log")
    store.backup(str(target))
    copy = quarn.MemoryStore.open(str(target), DIMS, "test-model")
    assert_same_answers(store, copy, ids)
    # A second backup over the first one's files (now a live store's) works too.
    later = store.remember(TENANT, NAMESPACE, "after the first backup", unit(3))
    del copy
    store.backup(str(target))
    assert quarn.MemoryStore.open(str(target), DIMS, "test-model").get(TENANT, NAMESPACE, later) is not None


def test_backup_is_a_snapshot_the_store_stays_in_use(store, tmp_path):
    before = store.remember(TENANT, NAMESPACE, "before", unit(0))
    store.backup(str(tmp_path / "copy"))
    after = store.remember(TENANT, NAMESPACE, "after", unit(1))
    copy = quarn.MemoryStore.open(str(tmp_path / "copy"), DIMS, "test-model")
    assert copy.get(TENANT, NAMESPACE, before) is not None
    assert copy.get(TENANT, NAMESPACE, after) is None
    assert store.get(TENANT, NAMESPACE, after) is not None


@pytest.mark.parametrize(
    "target, error, message",
    [
        (lambda tmp: pathlib.Path(tmp / "copy"), TypeError, r"^argument 'target_path': "),
        (lambda tmp: b"/tmp/copy", TypeError, r"^argument 'target_path': "),
        (lambda tmp: None, TypeError, r"^argument 'target_path': "),
        (lambda tmp: str(tmp / "a-file" / "copy"), ValueError, r"^\[IO_ERROR\] "),
        (lambda tmp: str(tmp / "a-file"), ValueError, r"^\[(IO_ERROR|DATABASE_ERROR)\] "),
        (lambda tmp: str(tmp / "copy" / "x\0y"), ValueError,
         r"^\[INVALID_INPUT\] Invalid input parameter: invalid target backup path$"),
    ],
)
def test_backup_refusals(store, tmp_path, target, error, message):
    (tmp_path / "a-file").write_text("in the way")
    with pytest.raises(error, match=message) as raised:
        store.backup(target(tmp_path))
    assert type(raised.value) is error
    assert not (tmp_path / "copy").exists()  # nothing was created for the refused copy


def test_backup_into_its_own_directory_is_refused_and_harmless(store, store_dir):
    memory_id = store.remember(TENANT, NAMESPACE, "keep me", unit(0))
    with pytest.raises(ValueError, match=r"^\[INVALID_INPUT\] "):
        store.backup(str(store_dir))
    assert store.get(TENANT, NAMESPACE, memory_id) is not None
    del store
    assert quarn.MemoryStore.open(str(store_dir), DIMS, "m").get(TENANT, NAMESPACE, memory_id) is not None


def test_backup_during_writes_holds_every_memory_that_returned_before_it(store, tmp_path):
    returned = []
    lock = threading.Lock()
    stop = threading.Event()
    errors = []

    def writer(w):
        rng = random.Random(w)
        try:
            n = 0
            while not stop.is_set():
                if n % 5 == 4:
                    ids = store.remember_batch([
                        {"tenant_id": TENANT, "namespace": NAMESPACE, "content": f"w{w} {n} {j}",
                         "embedding": toward(rng.uniform(0, 90))} for j in range(10)])
                else:
                    ids = [store.remember(TENANT, NAMESPACE, f"w{w} {n}", toward(rng.uniform(0, 90)))]
                with lock:
                    returned.extend(ids)
                n += 1
        except BaseException as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=writer, args=(w,)) for w in range(3)]
    for thread in threads:
        thread.start()
    snapshots = []
    try:
        for round_no in range(3):
            while True:
                with lock:
                    if len(returned) > 50 * (round_no + 1):
                        before = list(returned)
                        break
            target = tmp_path / f"copy{round_no}"
            store.backup(str(target))
            snapshots.append((target, before))
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=120)
    assert errors == []
    for target, before in snapshots:
        assert set(before) <= row_ids(target)
        copy = quarn.MemoryStore.open(str(target), DIMS, "test-model")
        assert all(copy.get(TENANT, NAMESPACE, i) is not None for i in before)
        assert copy.health()["pending_operations_count"] == 0


# ------------------------------------------------------------------------------- vacuum, rebuild


def test_vacuum_removes_forgotten_and_expired_records_in_batches(store, store_dir):
    live = store.remember(TENANT, NAMESPACE, "live", unit(0))
    later = store.remember(TENANT, NAMESPACE, "expires later", unit(1), expires_at_ms=2**62)
    expired = store.remember(TENANT, NAMESPACE, "expired but active", unit(2), expires_at_ms=1)
    forgotten = [store.remember(TENANT, NAMESPACE, f"gone {i}", toward(10 * i)) for i in range(4)]
    store.forget_batch(TENANT, NAMESPACE, forgotten)
    doomed = set(forgotten) | {expired}

    assert store.vacuum_tombstones(0) == 0
    assert doomed <= row_ids(store_dir)
    assert [store.vacuum_tombstones(2), store.vacuum_tombstones(2), store.vacuum_tombstones(2)] == [2, 2, 1]
    assert store.vacuum_tombstones() == 0
    assert row_ids(store_dir) == {live, later}
    assert store.health()["total_tombstoned_records"] == 0
    # The index was rebuilt without them; the live memories are still found.
    assert [h[0] for h in store.recall(TENANT, NAMESPACE, unit(0), limit=1)] == [live]
    assert [h[0] for h in store.recall(TENANT, NAMESPACE, unit(1), limit=1)] == [later]
    assert type(store.vacuum_tombstones(batch_size=10)) is int


def test_vacuum_default_batch_is_100(store, store_dir):
    store.remember_batch([{"tenant_id": TENANT, "namespace": NAMESPACE, "content": f"m{i}",
                           "embedding": toward(i % 90)} for i in range(130)])
    store.forget_batch(TENANT, NAMESPACE, sorted(row_ids(store_dir)))
    assert store.vacuum_tombstones() == 100
    assert store.vacuum_tombstones() == 30


@pytest.mark.parametrize(
    "batch_size, error, message",
    [(-1, OverflowError, None), (2**64, OverflowError, None), ("10", TypeError, r"^argument 'batch_size': "),
     (None, TypeError, r"^argument 'batch_size': "), (1.0, TypeError, r"^argument 'batch_size': ")],
)
def test_vacuum_refusals_remove_nothing(store, store_dir, batch_size, error, message):
    memory_id = store.remember(TENANT, NAMESPACE, "x", unit(0))
    store.forget(TENANT, NAMESPACE, memory_id)
    with pytest.raises(error, match=message) as raised:
        store.vacuum_tombstones(batch_size)
    assert type(raised.value) is error
    assert memory_id in row_ids(store_dir)


def test_rebuild_index_returns_none_and_keeps_recall(store):
    ids = fill(store, 12)
    expected = store.recall(TENANT, NAMESPACE, unit(0), limit=5)
    assert store.rebuild_index() is None
    assert store.rebuild_index() is None
    got = store.recall(TENANT, NAMESPACE, unit(0), limit=5)
    assert [h[:2] for h in got] == [h[:2] for h in expected]
    assert store.health()["is_healthy"] is True
    assert ids[0] not in [h[0] for h in got]
