"""Crash recovery from Python. First by construction: journal and record rows put, with the
stdlib sqlite3 module, in the states an interrupted write leaves, then the store reopened. Then for
real: a child process remembering in a loop is killed with SIGKILL, and every memory whose
remember returned must be there after the reopen."""

import random
import signal
import struct
import subprocess
import sys
import textwrap
import time
import uuid

import pytest

import quarn
from conftest import DIMS, NAMESPACE, TENANT, database, query_rows, unit


def open_store(store_dir):
    return quarn.MemoryStore.open(str(store_dir), DIMS, "test-model")


def operation_state(store_dir, operation_id):
    rows = query_rows(store_dir, "SELECT state FROM operations WHERE operation_id = ?", (operation_id,))
    return rows[0][0] if rows else None


def status_of(store_dir, memory_id):
    rows = query_rows(store_dir, "SELECT status FROM memories WHERE id = ?", (memory_id,))
    return rows[0][0] if rows else None


def insert_raw_record(db, memory_id, content, vector, status):
    """A record row as the write path stores one, written by hand."""
    now = int(time.time() * 1000)
    db.execute(
        "INSERT INTO memories (id, tenant_id, namespace, agent_id, user_id, kind, content, "
        "content_hash, embedding, embedding_model, embedding_dims, importance, created_at_ms, "
        "updated_at_ms, last_accessed_at_ms, access_count, expires_at_ms, status, revision, "
        "metadata_json, source_json) "
        "VALUES (?, ?, ?, NULL, NULL, 'fact', ?, ?, ?, 'test-model', ?, 0.5, ?, ?, NULL, 0, NULL, "
        "?, 1, '{}', '{}')",
        (memory_id, TENANT, NAMESPACE, content.encode(), bytes(8),
         struct.pack(f"<{len(vector)}f", *vector), len(vector), now, now, status))


def insert_pending_operation(db, operation_id, memory_id, kind, created_at_ms=None):
    created = int(time.time() * 1000) if created_at_ms is None else created_at_ms
    db.execute(
        "INSERT INTO operations (operation_id, memory_id, kind, payload_json, state, created_at_ms, "
        "applied_at_ms) VALUES (?, ?, ?, '{}', 'pending', ?, NULL)",
        (operation_id, memory_id, kind, created))


def recalled_ids(store, vector):
    return [hit[0] for hit in store.recall(TENANT, NAMESPACE, vector, limit=10)]


def test_interrupted_writes_are_completed_or_left_safely_at_open(store_dir):
    store = open_store(store_dir)
    # A remember cut off after its database transaction: record and journal row both pending.
    cut_remember = store.remember(TENANT, NAMESPACE, "cut remember", unit(0), operation_id="op-remember")
    # An update journalled as pending whose record was forgotten meanwhile.
    forgotten = store.remember(TENANT, NAMESPACE, "forgotten", unit(1))
    store.update(TENANT, NAMESPACE, forgotten, 1, content="updated", operation_id="op-update")
    store.forget(TENANT, NAMESPACE, forgotten)
    # An update whose re-index was cut off: record active, journal row pending.
    cut_update = store.remember(TENANT, NAMESPACE, "before", unit(2))
    store.update(TENANT, NAMESPACE, cut_update, 1, content="after", embedding=unit(3),
                 operation_id="op-reindex")
    del store

    raw_pending = str(uuid.uuid4())
    stranded = str(uuid.uuid4())
    unknown_kind_record = str(uuid.uuid4())
    with database(store_dir) as db:
        db.execute("UPDATE memories SET status = 'pending' WHERE id = ?", (cut_remember,))
        db.execute("UPDATE operations SET state = 'pending', applied_at_ms = NULL "
                   "WHERE operation_id IN ('op-remember', 'op-update', 'op-reindex')")
        # Written wholly by hand: a pending record with its pending remember row.
        insert_raw_record(db, raw_pending, "raw pending", [0.0, 0.0, 0.6, 0.8], "pending")
        insert_pending_operation(db, "op-raw", raw_pending, "remember")
        # A pending record no journal row names (a remember without operation id, cut off).
        insert_raw_record(db, stranded, "stranded", [0.6, 0.8, 0.0, 0.0], "pending")
        # Rows whose record was purged, and rows of a kind nobody knows (kinds are exact).
        insert_pending_operation(db, "op-purged-remember", str(uuid.uuid4()), "remember")
        insert_pending_operation(db, "op-purged-update", str(uuid.uuid4()), "update")
        insert_raw_record(db, unknown_kind_record, "unknown kind", [0.8, 0.0, 0.6, 0.0], "pending")
        insert_pending_operation(db, "op-unknown", unknown_kind_record, "compact")
        insert_pending_operation(db, "op-case", unknown_kind_record, "Remember")

    store = open_store(store_dir)
    expected_states = {
        "op-remember": "applied", "op-update": "applied", "op-reindex": "applied", "op-raw": "applied",
        "op-purged-remember": "pending", "op-purged-update": "pending",
        "op-unknown": "pending", "op-case": "pending",
    }
    assert {op: operation_state(store_dir, op) for op in expected_states} == expected_states

    assert store.get(TENANT, NAMESPACE, cut_remember)["content"] == "cut remember"
    assert recalled_ids(store, unit(0))[0] == cut_remember
    assert store.get(TENANT, NAMESPACE, raw_pending)["content"] == "raw pending"
    assert recalled_ids(store, [0.0, 0.0, 0.6, 0.8])[0] == raw_pending
    assert store.get(TENANT, NAMESPACE, stranded)["content"] == "stranded"
    assert recalled_ids(store, [0.6, 0.8, 0.0, 0.0])[0] == stranded

    assert status_of(store_dir, forgotten) == "deleted"
    assert store.get(TENANT, NAMESPACE, forgotten) is None
    assert forgotten not in recalled_ids(store, unit(1))

    record = store.get(TENANT, NAMESPACE, cut_update)
    assert (record["content"], record["revision"]) == ("after", 2)
    assert recalled_ids(store, unit(3))[0] == cut_update

    # Named by a pending row of an unknown kind: left as it was, never shown.
    assert status_of(store_dir, unknown_kind_record) == "pending"
    assert store.get(TENANT, NAMESPACE, unknown_kind_record) is None
    assert unknown_kind_record not in recalled_ids(store, [0.8, 0.0, 0.6, 0.0])

    # The store works on: a new remember and a second reopen change nothing of the above.
    new_id = store.remember(TENANT, NAMESPACE, "after recovery", unit(0), operation_id="op-new")
    del store
    store = open_store(store_dir)
    assert store.get(TENANT, NAMESPACE, new_id) is not None
    assert operation_state(store_dir, "op-unknown") == "pending"
    assert store.get(TENANT, NAMESPACE, cut_remember) is not None


def test_journal_rows_complete_oldest_first(store_dir):
    """A remember and a later update of one record, both pending: the update's content wins
    because the rows replay in journal order and the record row already holds it."""
    store = open_store(store_dir)
    memory_id = store.remember(TENANT, NAMESPACE, "v1", unit(0), operation_id="first")
    store.update(TENANT, NAMESPACE, memory_id, 1, embedding=unit(1), content="v2", operation_id="second")
    del store
    with database(store_dir) as db:
        db.execute("UPDATE memories SET status = 'pending'")
        db.execute("UPDATE operations SET state = 'pending', applied_at_ms = NULL")
    store = open_store(store_dir)
    assert [operation_state(store_dir, op) for op in ("first", "second")] == ["applied", "applied"]
    assert store.get(TENANT, NAMESPACE, memory_id)["content"] == "v2"
    assert recalled_ids(store, unit(1))[0] == memory_id


CHILD = textwrap.dedent(
    """
    import random, sys
    import quarn

    path, round_no = sys.argv[1], int(sys.argv[2])
    store = quarn.MemoryStore.open(path, 16, "test-model")
    rng = random.Random(round_no)
    print("ready", flush=True)
    i = 0
    while True:
        vector = [rng.uniform(-1.0, 1.0) for _ in range(16)]
        if i % 7 == 6:
            ids = store.remember_batch([
                {"tenant_id": "t", "namespace": "n", "content": f"r{round_no} b{i} {j}",
                 "embedding": [v + j for v in vector], "operation_id": f"r{round_no}-b{i}-{j}"}
                for j in range(3)])
        else:
            ids = [store.remember("t", "n", f"r{round_no} m{i}", vector,
                                  operation_id=f"r{round_no}-{i}")]
        for memory_id in ids:
            print(memory_id, flush=True)
        i += 1
    """
)


def test_memories_whose_remember_returned_survive_sigkill(tmp_path):
    store_dir = tmp_path / "store"
    rng = random.Random(11)
    returned = []
    for round_no in range(3):
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(store_dir), str(round_no)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline().strip() == "ready", child.stderr.read()
            time.sleep(rng.uniform(0.2, 0.8))
            child.send_signal(signal.SIGKILL)
            output, errors = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        assert child.returncode == -signal.SIGKILL, errors
        lines = output.splitlines()
        # The line being written when the kill came may be cut short; it never counted as returned.
        complete = [line for line in lines if len(line) == 36]
        assert len(complete) >= len(lines) - 1
        returned.extend(complete)

    assert returned, "the child never finished a remember"
    store = quarn.MemoryStore.open(str(store_dir), 16, "test-model")
    missing = [i for i in returned if store.get("t", "n", i) is None]
    assert missing == []
    by_id = {i: store.get("t", "n", i) for i in returned}
    sample = returned[:: max(1, len(returned) // 50)] + returned[-3:]
    for memory_id in sample:
        vector = [float(v) for v in struct.unpack(
            "<16f", query_rows(store_dir, "SELECT embedding FROM memories WHERE id = ?", (memory_id,))[0][0])]
        hits = store.recall("t", "n", vector, limit=3)
        assert memory_id in [h[0] for h in hits], by_id[memory_id]
    # Nothing is left half-done: every record is active and every journal row applied.
    assert query_rows(store_dir, "SELECT DISTINCT status FROM memories") == [("active",)]
    assert query_rows(store_dir, "SELECT count(*) FROM operations WHERE state != 'applied'") == [(0,)]
    if hasattr(store, "health"):
        assert store.health()["pending_operations_count"] == 0
