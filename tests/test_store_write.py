"""MemoryStore.open, get and the write methods from Python: argument rules and their exact
messages (a refused call stores nothing), round trips through get, repeated operation ids,
all-or-nothing batches, revision-guarded updates and forgetting."""

import json
import re

import numpy as np
import pytest

import quarn
from conftest import DIMS, NAMESPACE, TENANT, memory_count, query_rows, unit

VECTOR_TYPE = "vector must be a list of floats or a contiguous 1D numpy array with dtype=float32"
VECTOR_LAYOUT = "numpy array must be a contiguous 1D array with dtype=float32"


def remember(store, content="the sky is blue", embedding=None, **kwargs):
    return store.remember(TENANT, NAMESPACE, content, unit(0) if embedding is None else embedding,
                          **kwargs)


def stored(store_dir, memory_id, columns="kind, agent_id, user_id, importance, expires_at_ms, "
                                          "metadata_json, status"):
    rows = query_rows(store_dir, f"SELECT {columns} FROM memories WHERE id = ?", (memory_id,))
    assert len(rows) == 1
    return rows[0]


# ---------------------------------------------------------------------------------------- open


def test_open_creates_missing_parents_and_reopens_with_the_memories(tmp_path):
    path = tmp_path / "a" / "b" / "store"
    store = quarn.MemoryStore.open(str(path), DIMS, "m")
    memory_id = remember(store)
    del store
    again = quarn.MemoryStore.open(path=str(path), dimensions=DIMS, embedding_model="m")
    assert type(again) is quarn.MemoryStore
    assert again.get(TENANT, NAMESPACE, memory_id)["content"] == "the sky is blue"
    assert [hit[0] for hit in again.recall(TENANT, NAMESPACE, unit(0))] == [memory_id]


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((None, 4, "m"), {}, TypeError, r"^argument 'path': "),
        (("{dir}", "4", "m"), {}, TypeError, r"^argument 'dimensions': "),
        (("{dir}", -1, "m"), {}, OverflowError, None),
        (("{dir}", 4, b"m"), {}, TypeError, r"^argument 'embedding_model': "),
        (("{dir}", 4, "m"), {"max_recall_limit": None}, TypeError, r"^argument 'max_recall_limit': "),
        (("{dir}", 4, "m"), {"max_recall_limit": -5}, OverflowError, None),
        (("{dir}", 0, "m"), {}, ValueError,
         r"^\[INVALID_INPUT\] Invalid input parameter: MemoryConfig: dimensions must be greater than 0$"),
        (("{dir}", 4, " \t"), {}, ValueError,
         r"^\[INVALID_INPUT\] Invalid input parameter: MemoryConfig: embedding_model cannot be empty$"),
        (("{dir}", 4), {}, TypeError,
         r"^MemoryStore\.open\(\) missing 1 required positional argument: 'embedding_model'$"),
        (("{dir}", 4, "m", 10, 1), {}, TypeError,
         r"^MemoryStore\.open\(\) takes from 3 to 4 positional arguments but 5 were given$"),
    ],
)
def test_open_argument_rules(tmp_path, args, kwargs, error, message):
    directory = tmp_path / "store"
    args = tuple(str(directory) if a == "{dir}" else a for a in args)
    with pytest.raises(error, match=message) as raised:
        quarn.MemoryStore.open(*args, **kwargs)
    assert type(raised.value) is error
    assert not directory.exists()  # refused before anything was created


def test_open_on_a_file_fails_with_an_io_error(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    with pytest.raises(ValueError, match=r"^\[IO_ERROR\] "):
        quarn.MemoryStore.open(str(blocker / "store"), DIMS, "m")


def test_open_on_a_path_with_a_nul_creates_nothing(tmp_path):
    with pytest.raises(ValueError, match=r"^\[IO_ERROR\] .*path contains a NUL character$"):
        quarn.MemoryStore.open(str(tmp_path / "abc\0def"), DIMS, "m")
    assert list(tmp_path.iterdir()) == []


# -------------------------------------------------------------------------------------- remember

REMEMBER_REFUSALS = [
    ({"tenant_id": 5}, TypeError, r"^argument 'tenant_id': "),
    ({"namespace": None}, TypeError, r"^argument 'namespace': "),
    ({"content": b"bytes"}, TypeError, r"^argument 'content': "),
    ({"content": "\ud800"}, UnicodeEncodeError, None),
    ({"kind": None}, TypeError, r"^argument 'kind': "),
    ({"importance": None}, TypeError, r"^argument 'importance': "),
    ({"importance": "high"}, TypeError, r"^argument 'importance': "),
    ({"agent_id": 7}, TypeError, r"^argument 'agent_id': "),
    ({"user_id": ["u"]}, TypeError, r"^argument 'user_id': "),
    ({"operation_id": 1}, TypeError, r"^argument 'operation_id': "),
    ({"expires_at_ms": 1.5}, TypeError, r"^argument 'expires_at_ms': "),
    ({"expires_at_ms": 2**63}, OverflowError, None),
    ({"metadata": [("k", "v")]}, TypeError, r"^argument 'metadata': "),
    ({"tenant_id": " \u3000"}, ValueError, r"^\[INVALID_SCOPE\] tenant_id must not be empty$"),
    ({"namespace": ""}, ValueError, r"^\[INVALID_SCOPE\] namespace must not be empty$"),
    ({"agent_id": " "}, ValueError, r"^\[INVALID_SCOPE\] agent_id cannot be empty string$"),
    ({"user_id": "\n"}, ValueError, r"^\[INVALID_SCOPE\] user_id cannot be empty string$"),
    ({"embedding": "abcd"}, TypeError, re.escape(VECTOR_TYPE)),
    ({"embedding": np.zeros(DIMS, dtype=np.float64)}, TypeError, re.escape(VECTOR_TYPE)),
    ({"embedding": np.zeros(2 * DIMS, dtype=np.float32)[::2]}, ValueError, re.escape(VECTOR_LAYOUT)),
    ({"embedding": (x for x in unit(0))}, TypeError, re.escape(VECTOR_TYPE)),
    ({"metadata": {"k": None}}, TypeError, r"^metadata values must be strings, ints, floats, or bools$"),
    ({"metadata": {"k": float("inf")}}, ValueError, r"^invalid float value in metadata$"),
    ({"metadata": {1: "v"}}, TypeError, None),
    ({"content": "  "}, ValueError, r"^\[INVALID_INPUT\] Invalid input parameter: content cannot be empty$"),
    ({"embedding": [1.0, 0.0, 0.0]}, ValueError,
     r"^\[DIMENSION_MISMATCH\] Dimension mismatch: expected 4, got 3$"),
    ({"importance": 1.5}, ValueError,
     r"^\[INVALID_INPUT\] Invalid input parameter: importance must be between 0.0 and 1.0$"),
    ({"importance": float("nan")}, ValueError, r"^\[INVALID_INPUT\] "),
    # The order of checks: argument types, then the scope, then the vector and metadata
    # readers, then the store's own checks.
    ({"tenant_id": " ", "content": None}, TypeError, r"^argument 'content': "),
    ({"tenant_id": " ", "embedding": "abcd"}, ValueError, r"^\[INVALID_SCOPE\] tenant_id"),
    ({"embedding": "abcd", "metadata": {"k": None}}, TypeError, re.escape(VECTOR_TYPE)),
    ({"metadata": {"k": None}, "content": ""}, TypeError, r"^metadata values"),
    ({"content": "", "embedding": [1.0]}, ValueError, r"content cannot be empty"),
    ({"embedding": [1.0], "importance": 2.0}, ValueError, r"^\[DIMENSION_MISMATCH\]"),
]


@pytest.mark.parametrize("overrides, error, message", REMEMBER_REFUSALS)
def test_remember_refusals_store_nothing(store, store_dir, overrides, error, message):
    args = {"tenant_id": TENANT, "namespace": NAMESPACE, "content": "c", "embedding": unit(0)}
    args.update(overrides)
    with pytest.raises(error, match=message) as raised:
        store.remember(**args)
    assert type(raised.value) is error
    assert memory_count(store_dir) == 0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.remember(TENANT, NAMESPACE, "c"),
         r"^MemoryStore\.remember\(\) missing 1 required positional argument: 'embedding'$"),
        (lambda s: s.remember(TENANT, NAMESPACE),
         r"^MemoryStore\.remember\(\) missing 2 required positional arguments: 'content' and 'embedding'$"),
        (lambda s: s.remember(TENANT, NAMESPACE, "c", unit(0), colour="red"),
         r"^MemoryStore\.remember\(\) got an unexpected keyword argument 'colour'$"),
        (lambda s: s.remember(TENANT, NAMESPACE, "c", unit(0), content="d"),
         r"^MemoryStore\.remember\(\) got multiple values for argument 'content'$"),
        (lambda s: s.get(TENANT, NAMESPACE), r"^MemoryStore\.get\(\) missing 1 required positional argument: 'id'$"),
        (lambda s: s.forget(TENANT, NAMESPACE, "x", "y"),
         r"^MemoryStore\.forget\(\) takes 3 positional arguments but 4 were given$"),
    ],
)
def test_binding_errors_come_before_any_store_work(store, store_dir, call, message):
    with pytest.raises(TypeError, match=message):
        call(store)
    assert memory_count(store_dir) == 0


def test_remember_then_get_returns_the_record_with_its_keys_in_order(store):
    memory_id = store.remember(f" {TENANT} ", NAMESPACE, "likes tea", unit(1), "preference",
                               0.25, "agent-1", "user-1", None, 4_102_444_800_000, {"lang": "en"})
    assert type(memory_id) is str
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                        memory_id)
    record = store.get(TENANT, NAMESPACE, memory_id)
    assert list(record) == ["id", "tenant_id", "namespace", "content", "importance", "revision",
                            "created_at_ms", "updated_at_ms", "expires_at_ms"]
    assert record["id"] == memory_id
    assert record["tenant_id"] == TENANT  # the trimmed form
    assert (record["namespace"], record["content"]) == (NAMESPACE, "likes tea")
    assert type(record["importance"]) is float and record["importance"] == 0.25
    assert record["revision"] == 1 and type(record["revision"]) is int
    assert record["created_at_ms"] == record["updated_at_ms"] > 1_600_000_000_000
    assert record["expires_at_ms"] == 4_102_444_800_000


def test_remember_reads_a_float32_array_and_numpy_scalars(store, store_dir):
    memory_id = remember(store, embedding=np.array(unit(2), dtype=np.float32),
                         importance=np.float32(0.75))
    assert store.get(TENANT, NAMESPACE, memory_id)["importance"] == 0.75
    assert store.recall(TENANT, NAMESPACE, unit(2), limit=1)[0][0] == memory_id


def test_remember_stores_metadata_with_its_json_kinds(store, store_dir):
    memory_id = remember(store, metadata={"flag": True, "big": 2**70, "n": 3, "x": 0.5, "s": "t"})
    (metadata_json,) = stored(store_dir, memory_id, "metadata_json")
    hits = store.recall(TENANT, NAMESPACE, unit(0), filter_metadata={"flag": True, "n": 3})
    assert [h[0] for h in hits] == [memory_id]
    metadata = json.loads(metadata_json)
    assert metadata == {"flag": True, "big": float(2**70), "n": 3, "x": 0.5, "s": "t"}
    assert [type(metadata[k]) for k in ("flag", "big", "n")] == [bool, float, int]


@pytest.mark.parametrize(
    "kind, stored_kind",
    [
        ("fact", "fact"), ("FACT", "fact"), ("Preference", "preference"),
        ("INSTRUCTION", "instruction"), ("conText", "context"), ("episodic", "episodic"),
        ("note", "episodic"), ("", "episodic"), (" fact", "episodic"),
        ("\u0130nstruction", "episodic"),  # dotted capital I lower-cases to i + combining dot
    ],
)
def test_kind_text_is_lower_cased_and_never_refused(store, store_dir, kind, stored_kind):
    memory_id = remember(store, kind=kind)
    assert stored(store_dir, memory_id, "kind") == (stored_kind,)


def test_kind_defaults_to_fact(store, store_dir):
    assert stored(store_dir, remember(store), "kind") == ("fact",)


# ------------------------------------------------------------------------------------------- get


def test_get_only_returns_active_records_of_the_scope(store, store_dir):
    memory_id = remember(store, agent_id="a1", user_id="u1")
    # agent and user must only be non-empty: the lookup is by id, tenant and namespace
    assert store.get(TENANT, NAMESPACE, memory_id, agent_id="other", user_id="x")["id"] == memory_id
    assert store.get(TENANT, "elsewhere", memory_id) is None
    assert store.get("other-tenant", NAMESPACE, memory_id) is None
    assert store.get(TENANT, NAMESPACE, "no-such-id") is None
    assert store.get(TENANT, NAMESPACE, f" {memory_id}") is None  # the id is not trimmed
    store.forget(TENANT, NAMESPACE, memory_id)
    assert store.get(TENANT, NAMESPACE, memory_id) is None  # forgotten: None, not an error


def test_get_tests_the_status_not_the_expiry(store):
    memory_id = remember(store, expires_at_ms=1)  # long past, but still marked active
    assert store.get(TENANT, NAMESPACE, memory_id)["expires_at_ms"] == 1


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((" ", NAMESPACE, "any-id"), {}, ValueError, r"^\[INVALID_SCOPE\] tenant_id must not be empty$"),
        ((TENANT, NAMESPACE, 5), {}, TypeError, r"^argument 'id': "),
        ((TENANT, NAMESPACE, "x"), {"agent_id": ""}, ValueError,
         r"^\[INVALID_SCOPE\] agent_id cannot be empty string$"),
        ((TENANT, NAMESPACE, "x"), {"user_id": 3}, TypeError, r"^argument 'user_id': "),
    ],
)
def test_get_refusals(store, args, kwargs, error, message):
    with pytest.raises(error, match=message):
        store.get(*args, **kwargs)


# ------------------------------------------------------------------------------ operation ids


def test_a_repeated_operation_id_returns_the_first_id_and_writes_nothing(store, store_dir):
    first = remember(store, "first", operation_id="op-1")
    again = remember(store, "second", unit(1), operation_id="op-1")
    assert again == first
    assert memory_count(store_dir) == 1
    assert store.get(TENANT, NAMESPACE, first)["content"] == "first"
    assert query_rows(store_dir, "SELECT kind, state FROM operations WHERE operation_id = 'op-1'") == [
        ("remember", "applied")]


def test_a_repeated_update_operation_id_succeeds_without_writing(store):
    memory_id = remember(store)
    store.update(TENANT, NAMESPACE, memory_id, 1, content="v2", operation_id="up-1")
    assert store.update(TENANT, NAMESPACE, memory_id, 2, content="v3", operation_id="up-1") is None
    record = store.get(TENANT, NAMESPACE, memory_id)
    assert (record["content"], record["revision"]) == ("v2", 2)


# ------------------------------------------------------------------------------ remember_batch


def batch_record(content="c", **overrides):
    record = {"tenant_id": TENANT, "namespace": NAMESPACE, "content": content, "embedding": unit(0)}
    record.update(overrides)
    return record


def test_remember_batch_returns_ids_in_record_order(store):
    ids = store.remember_batch([batch_record(f"m{i}", embedding=unit(i % DIMS)) for i in range(6)])
    assert type(ids) is list and len(set(ids)) == 6
    assert [store.get(TENANT, NAMESPACE, i)["content"] for i in ids] == [f"m{i}" for i in range(6)]
    assert store.remember_batch([]) == []
    assert store.remember_batch(()) == []


@pytest.mark.parametrize(
    "overrides, expected",
    [
        ({}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"agent_id": 5, "user_id": b"u"}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"agent_id": " a ", "user_id": "u"}, ("fact", "a", "u", 0.5, None, "{}", "active")),
        ({"importance": "high"}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"importance": None}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"importance": 0.25}, ("fact", None, None, 0.25, None, "{}", "active")),
        ({"importance": 1}, ("fact", None, None, 1.0, None, "{}", "active")),
        ({"kind": 3}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"kind": "NOTE"}, ("episodic", None, None, 0.5, None, "{}", "active")),
        ({"kind": "Instruction"}, ("instruction", None, None, 0.5, None, "{}", "active")),
        ({"expires_at_ms": "soon"}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"expires_at_ms": 2**64}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"expires_at_ms": 4_102_444_800_000}, ("fact", None, None, 0.5, 4_102_444_800_000, "{}", "active")),
        ({"metadata": "x"}, ("fact", None, None, 0.5, None, "{}", "active")),
        ({"metadata": {"k": "v"}}, ("fact", None, None, 0.5, None, '{"k":"v"}', "active")),
        ({"operation_id": 7, "extra": object()}, ("fact", None, None, 0.5, None, "{}", "active")),
    ],
)
def test_remember_batch_optional_keys_fall_back_quietly(store, store_dir, overrides, expected):
    (memory_id,) = store.remember_batch([batch_record(**overrides)])
    assert stored(store_dir, memory_id) == expected


def test_remember_batch_operation_ids_are_journalled(store, store_dir):
    (memory_id,) = store.remember_batch([batch_record(operation_id="batch-op")])
    assert query_rows(store_dir, "SELECT memory_id, state FROM operations") == [(memory_id, "applied")]


def missing(key):
    record = batch_record()
    del record[key]
    return record


BATCH_REFUSALS = [
    ("records a str", "abc", TypeError, r"^argument 'records': "),
    ("records an int", 5, TypeError, r"^argument 'records': "),
    ("an item not a dict", [batch_record(), [("tenant_id", TENANT)]], TypeError, r"^argument 'records': "),
    ("missing tenant_id", [batch_record(), missing("tenant_id")], ValueError, r"^missing tenant_id$"),
    ("missing namespace", [batch_record(), missing("namespace")], ValueError, r"^missing namespace$"),
    ("missing content", [batch_record(), missing("content")], ValueError, r"^missing content$"),
    ("missing embedding", [batch_record(), missing("embedding")], ValueError, r"^missing embedding$"),
    ("tenant_id not a str", [batch_record(), batch_record(tenant_id=5)], TypeError, None),
    ("content None", [batch_record(), batch_record(content=None)], TypeError, None),
    ("embedding a str", [batch_record(), batch_record(embedding="abcd")], TypeError, re.escape(VECTOR_TYPE)),
    ("bad metadata value", [batch_record(), batch_record(metadata={"k": [1]})], TypeError,
     r"^metadata values must be strings, ints, floats, or bools$"),
    ("blank tenant", [batch_record(), batch_record(tenant_id="  ")], ValueError,
     r"^\[INVALID_SCOPE\] tenant_id must not be empty$"),
    ("blank agent", [batch_record(), batch_record(agent_id="")], ValueError,
     r"^\[INVALID_SCOPE\] agent_id cannot be empty string$"),
    # read before the scope: a missing embedding wins over a blank tenant
    ("missing key before scope", [batch_record(), {**missing("embedding"), "tenant_id": " "}],
     ValueError, r"^missing embedding$"),
    ("wrong dimensions", [batch_record(), batch_record(embedding=[1.0, 2.0])], ValueError,
     r"^\[DIMENSION_MISMATCH\] Dimension mismatch: expected 4, got 2$"),
    ("blank content", [batch_record(), batch_record(content=" ")], ValueError, r"content cannot be empty"),
    ("importance out of range", [batch_record(), batch_record(importance=-0.5)], ValueError,
     r"importance must be between 0.0 and 1.0"),
]


@pytest.mark.parametrize("name, records, error, message", BATCH_REFUSALS, ids=[r[0] for r in BATCH_REFUSALS])
def test_remember_batch_refusals_store_nothing_of_the_batch(store, store_dir, name, records, error, message):
    with pytest.raises(error, match=message) as raised:
        store.remember_batch(records)
    assert type(raised.value) is error
    assert memory_count(store_dir) == 0


def test_remember_batch_with_a_journalled_operation_id_stores_nothing(store, store_dir):
    remember(store, operation_id="taken")
    with pytest.raises(ValueError, match=r"^\["):
        store.remember_batch([batch_record("new"), batch_record("dup", operation_id="taken")])
    assert memory_count(store_dir) == 1


def test_remember_batch_with_one_operation_id_twice_stores_nothing(store, store_dir):
    with pytest.raises(ValueError, match=r"^\["):
        store.remember_batch([batch_record(operation_id="x"), batch_record(operation_id="x")])
    assert memory_count(store_dir) == 0


# ---------------------------------------------------------------------------------------- update


def test_update_changes_the_given_fields_only(store, store_dir):
    memory_id = remember(store, "old", unit(0), kind="preference", importance=0.2, agent_id="ag",
                         expires_at_ms=4_102_444_800_000, metadata={"a": 1})
    assert store.update(TENANT, NAMESPACE, memory_id, 1, content="new", importance=0.9,
                        agent_id="someone-else") is None
    record = store.get(TENANT, NAMESPACE, memory_id)
    assert (record["content"], record["importance"], record["revision"]) == ("new", pytest.approx(0.9), 2)
    assert record["expires_at_ms"] == 4_102_444_800_000
    assert record["updated_at_ms"] >= record["created_at_ms"]
    # kind=None passes no kind; agent_id identifies the caller and does not rewrite the record
    assert stored(store_dir, memory_id, "kind, agent_id, metadata_json") == ("preference", "ag", '{"a":1}')

    store.update(TENANT, NAMESPACE, memory_id, 2, kind="INSTRUCTION", expires_at_ms=5_000_000_000_000)
    assert stored(store_dir, memory_id, "kind, expires_at_ms") == ("instruction", 5_000_000_000_000)
    assert store.get(TENANT, NAMESPACE, memory_id)["revision"] == 3


def test_update_of_the_embedding_moves_the_memory_in_recall(store):
    a = remember(store, "a", unit(0))
    b = remember(store, "b", unit(1))
    assert store.recall(TENANT, NAMESPACE, unit(2), limit=1)[0][0] in (a, b)
    store.update(TENANT, NAMESPACE, b, 1, embedding=np.array(unit(2), dtype=np.float32))
    assert store.recall(TENANT, NAMESPACE, unit(2), limit=1)[0][0] == b
    assert store.recall(TENANT, NAMESPACE, unit(0), limit=1)[0][0] == a


UPDATE_REFUSALS = [
    ({"expected_revision": -1}, OverflowError, None),
    ({"expected_revision": "1"}, TypeError, r"^argument 'expected_revision': "),
    ({"content": 5}, TypeError, r"^argument 'content': "),
    ({"kind": 5}, TypeError, r"^argument 'kind': "),
    ({"importance": "x"}, TypeError, r"^argument 'importance': "),
    ({"expires_at_ms": "x"}, TypeError, r"^argument 'expires_at_ms': "),
    ({"tenant_id": " "}, ValueError, r"^\[INVALID_SCOPE\] tenant_id must not be empty$"),
    ({"embedding": "abcd"}, TypeError, re.escape(VECTOR_TYPE)),
    ({"tenant_id": " ", "embedding": "abcd"}, ValueError, r"^\[INVALID_SCOPE\]"),
    ({"embedding": [1.0]}, ValueError, r"^\[DIMENSION_MISMATCH\] Dimension mismatch: expected 4, got 1$"),
    ({"content": ""}, ValueError, r"^\[INVALID_INPUT\] Invalid input parameter: content cannot be empty$"),
    ({"importance": 7.0}, ValueError, r"importance must be between 0.0 and 1.0"),
    ({"id": " "}, ValueError, r"^\[INVALID_INPUT\] Invalid input parameter: id cannot be empty$"),
    ({"id": "missing-id"}, ValueError, r"^\[NOT_FOUND\] Memory record not found: missing-id$"),
    ({"namespace": "other"}, ValueError, r"^\[NOT_FOUND\] "),
    ({"expected_revision": 5}, ValueError, r"^\[REVISION_CONFLICT\] "),
]


@pytest.mark.parametrize("overrides, error, message", UPDATE_REFUSALS)
def test_update_refusals_leave_the_record_as_it_was(store, overrides, error, message):
    memory_id = remember(store, "original")
    args = {"tenant_id": TENANT, "namespace": NAMESPACE, "id": memory_id, "expected_revision": 1,
            "content": "changed"}
    args.update(overrides)
    with pytest.raises(error, match=message) as raised:
        store.update(**args)
    assert type(raised.value) is error
    record = store.get(TENANT, NAMESPACE, memory_id)
    assert (record["content"], record["revision"]) == ("original", 1)


def test_update_of_a_forgotten_record_is_not_found(store):
    memory_id = remember(store)
    store.forget(TENANT, NAMESPACE, memory_id)
    with pytest.raises(ValueError, match=r"^\[NOT_FOUND\] "):
        store.update(TENANT, NAMESPACE, memory_id, 1, content="back")


def test_a_stale_revision_is_a_conflict_naming_both_revisions(store):
    memory_id = remember(store)
    store.update(TENANT, NAMESPACE, memory_id, 1, content="second")
    with pytest.raises(ValueError, match=r"^\[REVISION_CONFLICT\] .*\b1\b.*\b2\b") as raised:
        store.update(TENANT, NAMESPACE, memory_id, 1, content="lost")
    assert memory_id in str(raised.value)
    assert store.get(TENANT, NAMESPACE, memory_id)["content"] == "second"


# ---------------------------------------------------------------------------------------- forget


def test_forget_trims_the_id_and_hides_the_memory(store, store_dir):
    memory_id = remember(store)
    assert store.forget(f" {TENANT}", NAMESPACE, f" {memory_id}\t") is None
    assert store.get(TENANT, NAMESPACE, memory_id) is None
    assert store.recall(TENANT, NAMESPACE, unit(0)) == []
    assert stored(store_dir, memory_id, "status") == ("deleted",)
    assert store.forget(TENANT, NAMESPACE, "never-existed") is None


def test_forget_in_another_scope_leaves_the_memory(store):
    memory_id = remember(store)
    store.forget(TENANT, "other-namespace", memory_id)
    assert store.get(TENANT, NAMESPACE, memory_id) is not None
    assert [h[0] for h in store.recall(TENANT, NAMESPACE, unit(0))] == [memory_id]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((TENANT, NAMESPACE, " \n"), ValueError, r"^\[INVALID_INPUT\] Invalid input parameter: id cannot be empty$"),
        ((TENANT, NAMESPACE, None), TypeError, r"^argument 'id': "),
        (("", NAMESPACE, " "), ValueError, r"^\[INVALID_SCOPE\] tenant_id must not be empty$"),
    ],
)
def test_forget_refusals(store, args, error, message):
    memory_id = remember(store)
    with pytest.raises(error, match=message):
        store.forget(*args)
    assert store.get(TENANT, NAMESPACE, memory_id) is not None


def test_forget_batch_forgets_each_listed_id(store):
    ids = [remember(store, f"m{i}", unit(i)) for i in range(3)]
    assert store.forget_batch(TENANT, NAMESPACE, [ids[0], ids[2], "unknown"]) is None
    assert [store.get(TENANT, NAMESPACE, i) is None for i in ids] == [True, False, True]
    assert [h[0] for h in store.recall(TENANT, NAMESPACE, unit(0))] == [ids[1]]
    assert store.forget_batch(TENANT, NAMESPACE, ()) is None


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((TENANT, NAMESPACE, "abc"), TypeError, r"^argument 'ids': "),
        ((TENANT, NAMESPACE, None), TypeError, r"^argument 'ids': "),
        ((TENANT, NAMESPACE, ["{id}", 5]), TypeError, r"^argument 'ids': "),
        ((TENANT, " ", ["{id}"]), ValueError, r"^\[INVALID_SCOPE\] namespace must not be empty$"),
    ],
)
def test_forget_batch_refusals_forget_nothing(store, args, error, message):
    memory_id = remember(store)
    args = tuple([memory_id if x == "{id}" else x for x in a] if isinstance(a, list) else a for a in args)
    with pytest.raises(error, match=message):
        store.forget_batch(*args)
    assert store.get(TENANT, NAMESPACE, memory_id) is not None
