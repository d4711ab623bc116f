"""recall and format_context from Python: result shapes, argument rules in their order of checks,
filters, agent/user narrowing, scope confinement and the rendered context block."""

import re

import numpy as np
import pytest

import quarn
from conftest import DIMS, NAMESPACE, TENANT, toward, unit

VECTOR_TYPE = "vector must be a list of floats or a contiguous 1D numpy array with dtype=float32"


@pytest.fixture
def filled(store):
    """Eight memories at growing angles from axis 0, with metadata, agents and users."""
    ids = []
    for i in range(8):
        ids.append(store.remember(
            TENANT, NAMESPACE, f"memory number {i}", toward(10 * i), importance=0.5,
            agent_id="agent-even" if i % 2 == 0 else "agent-odd",
            user_id="alice" if i < 4 else None,
            metadata={"lang": "en" if i < 3 else "de", "n": i}))
    return store, ids


def ids_of(hits):
    return [h[0] for h in hits]


def recall_ids(store, **kwargs):
    """The ids a recall in the test scope along axis 0 returns, best first."""
    return ids_of(store.recall(TENANT, NAMESPACE, unit(0), **kwargs))


def test_recall_returns_id_content_score_tuples_best_first(filled):
    store, ids = filled
    hits = store.recall(TENANT, NAMESPACE, unit(0))
    assert type(hits) is list and len(hits) == 5  # default limit
    for hit in hits:
        assert type(hit) is tuple and len(hit) == 3
        assert [type(x) for x in hit] == [str, str, float]
    assert ids_of(hits) == ids[:5]
    assert [h[1] for h in hits] == [f"memory number {i}" for i in range(5)]
    scores = [h[2] for h in hits]
    assert scores == sorted(scores, reverse=True)
    assert np.float32(scores[0]) == scores[0]  # a widened 32-bit score


def test_recall_limit_and_max_recall_limit(store_dir):
    store = quarn.MemoryStore.open(str(store_dir), DIMS, "m", max_recall_limit=3)
    for i in range(10):
        store.remember(TENANT, NAMESPACE, f"m{i}", toward(5 * i))
    assert len(store.recall(TENANT, NAMESPACE, unit(0), limit=2)) == 2
    assert len(store.recall(TENANT, NAMESPACE, unit(0), limit=50)) <= 50
    assert store.recall(TENANT, NAMESPACE, unit(0), limit=1)[0][1] == "m0"


def test_explanations_do_not_change_the_result(filled):
    store, _ = filled
    with_explanations = store.recall(TENANT, NAMESPACE, unit(0), query_text="memory", limit=8)
    without = store.recall(TENANT, NAMESPACE, unit(0), query_text="memory", limit=8,
                           include_explanations=False)
    assert [h[:2] for h in with_explanations] == [h[:2] for h in without]
    assert [h[2] for h in with_explanations] == pytest.approx([h[2] for h in without])


def test_mmr_none_is_plain_ranking_and_mmr_diversifies(store):
    near_a = store.remember(TENANT, NAMESPACE, "a", toward(0))
    near_a_twin = store.remember(TENANT, NAMESPACE, "a twin", toward(1))
    far = store.remember(TENANT, NAMESPACE, "far", toward(60))
    assert recall_ids(store, limit=2, mmr_lambda=None) == [near_a, near_a_twin]
    assert recall_ids(store, limit=2, mmr_lambda=0.1) == [near_a, far]
    assert recall_ids(store, limit=2, mmr_lambda=1.0) == [near_a, near_a_twin]


def test_filter_metadata_is_exact_equality(filled):
    store, ids = filled
    assert set(recall_ids(store, limit=8, filter_metadata={"lang": "en"})) == set(ids[:3])
    assert recall_ids(store, filter_metadata={"lang": "EN"}) == []
    assert recall_ids(store, filter_metadata={"n": 1.0}) == []  # int != float
    assert recall_ids(store, filter_metadata={"n": 4, "lang": "de"}) == [ids[4]]
    assert recall_ids(store, filter_metadata={"missing": "x"}) == []
    assert len(recall_ids(store, limit=8, filter_metadata={})) == 8


def test_agent_and_user_narrow_recall(filled):
    store, ids = filled
    assert recall_ids(store, limit=8, agent_id="agent-odd") == ids[1::2]
    assert recall_ids(store, limit=8, user_id=" alice ") == ids[:4]
    assert recall_ids(store, limit=8, agent_id="agent-even", user_id="alice") == [ids[0], ids[2]]
    assert recall_ids(store, agent_id="nobody") == []


def test_created_time_bounds_are_inclusive(filled, store_dir):
    store, ids = filled
    times = [store.get(TENANT, NAMESPACE, i)["created_at_ms"] for i in ids]
    middle = times[4]
    after = recall_ids(store, limit=8, created_after_ms=middle)
    assert set(after) == {i for i, t in zip(ids, times) if t >= middle}
    before = recall_ids(store, limit=8, created_before_ms=middle)
    assert set(before) == {i for i, t in zip(ids, times) if t <= middle}
    exact = recall_ids(store, limit=8, created_after_ms=middle, created_before_ms=middle)
    assert ids[4] in exact


def test_query_text_brings_in_full_text_matches(store):
    target = store.remember(TENANT, NAMESPACE, "the zebra crossing near the station", toward(80))
    for i in range(3):
        store.remember(TENANT, NAMESPACE, f"unrelated note {i}", toward(i))
    hits = store.recall(TENANT, NAMESPACE, unit(0), query_text="zebra", limit=4)
    assert target in ids_of(hits)
    plain = store.recall(TENANT, NAMESPACE, unit(0), limit=4)
    text_score = dict((h[0], h[2]) for h in hits)[target]
    plain_score = dict((h[0], h[2]) for h in plain)[target]
    assert text_score >= plain_score


RECALL_REFUSALS = [
    ({"tenant_id": 1}, TypeError, r"^argument 'tenant_id': "),
    ({"query_text": 5}, TypeError, r"^argument 'query_text': "),
    ({"limit": None}, TypeError, r"^argument 'limit': "),
    ({"limit": -1}, OverflowError, None),
    ({"include_explanations": 1}, TypeError, r"^argument 'include_explanations': "),
    ({"include_explanations": None}, TypeError, r"^argument 'include_explanations': "),
    ({"mmr_lambda": "0.5"}, TypeError, r"^argument 'mmr_lambda': "),
    ({"filter_metadata": [("k", "v")]}, TypeError, r"^argument 'filter_metadata': "),
    ({"created_after_ms": 1.0}, TypeError, r"^argument 'created_after_ms': "),
    ({"created_before_ms": 2**64}, OverflowError, None),
    ({"namespace": "\t"}, ValueError, r"^\[INVALID_SCOPE\] namespace must not be empty$"),
    ({"agent_id": ""}, ValueError, r"^\[INVALID_SCOPE\] agent_id cannot be empty string$"),
    ({"query_embedding": "abcd"}, TypeError, re.escape(VECTOR_TYPE)),
    ({"filter_metadata": {"k": None}}, TypeError, r"^metadata values must be strings, ints, floats, or bools$"),
    ({"filter_metadata": {"k": float("nan")}}, ValueError, r"^invalid float value in metadata$"),
    ({"limit": 0}, ValueError, r"^\[INVALID_INPUT\] Invalid input parameter: limit must be greater than 0$"),
    ({"query_embedding": [1.0, 0.0]}, ValueError,
     r"^\[DIMENSION_MISMATCH\] Dimension mismatch: expected 4, got 2$"),
    ({"mmr_lambda": 1.5}, ValueError,
     r"^\[INVALID_INPUT\] Invalid input parameter: mmr_lambda must be between 0.0 and 1.0$"),
    # Order of checks: types, scope, query vector, metadata filter, then the store's checks.
    ({"tenant_id": " ", "limit": "x"}, TypeError, r"^argument 'limit': "),
    ({"tenant_id": " ", "query_embedding": "abcd"}, ValueError, r"^\[INVALID_SCOPE\] tenant_id"),
    ({"query_embedding": "abcd", "filter_metadata": {"k": None}}, TypeError, re.escape(VECTOR_TYPE)),
    ({"filter_metadata": {"k": None}, "limit": 0}, TypeError, r"^metadata values"),
    ({"limit": 0, "query_embedding": [1.0]}, ValueError, r"limit must be greater than 0"),
    ({"query_embedding": [1.0], "mmr_lambda": 3.0}, ValueError, r"^\[DIMENSION_MISMATCH\]"),
]


def assert_refused(method, overrides, error, message):
    """Calls `method` with a valid query changed by `overrides`: it must raise exactly `error`,
    with a message matching `message`."""
    args = {"tenant_id": TENANT, "namespace": NAMESPACE, "query_embedding": unit(0)}
    args.update(overrides)
    with pytest.raises(error, match=message) as raised:
        method(**args)
    assert type(raised.value) is error


@pytest.mark.parametrize("overrides, error, message", RECALL_REFUSALS)
def test_recall_refusals(filled, overrides, error, message):
    store, _ = filled
    assert_refused(store.recall, overrides, error, message)


def test_recall_is_confined_to_its_tenant(tmp_path):
    """Tenant B's thousand memories lie closer to the query than any of tenant A's five; a recall
    in A must still return all of A's, in the order a store holding only A gives."""
    rng = np.random.default_rng(3)
    dims = 16
    query = np.zeros(dims, dtype=np.float32)
    query[0] = 1.0

    def tenant_a_vectors():
        vectors = []
        for angle in (30, 40, 50, 60, 70):
            v = np.zeros(dims, dtype=np.float32)
            v[0], v[1 + angle % 7] = np.cos(np.radians(angle)), np.sin(np.radians(angle))
            vectors.append(v)
        return vectors

    shared = quarn.MemoryStore.open(str(tmp_path / "shared"), dims, "m")
    closer = query + rng.normal(0.0, 0.05, size=(1000, dims)).astype(np.float32)
    for start in range(0, 1000, 250):
        shared.remember_batch([{"tenant_id": "tenant-b", "namespace": NAMESPACE, "content": f"b{i}",
                                "embedding": closer[i]} for i in range(start, start + 250)])
    for i, v in enumerate(tenant_a_vectors()):
        shared.remember("tenant-a", NAMESPACE, f"a{i}", v)

    alone = quarn.MemoryStore.open(str(tmp_path / "alone"), dims, "m")
    for i, v in enumerate(tenant_a_vectors()):
        alone.remember("tenant-a", NAMESPACE, f"a{i}", v)

    for kwargs in ({}, {"query_text": "a0"}, {"mmr_lambda": 0.5}):
        got = shared.recall("tenant-a", NAMESPACE, query, limit=5, **kwargs)
        expected = alone.recall("tenant-a", NAMESPACE, query, limit=5, **kwargs)
        assert [h[1] for h in got] == [h[1] for h in expected]
        assert sorted(h[1] for h in got) == [f"a{i}" for i in range(5)]
    assert all(h[1].startswith("b") for h in shared.recall("tenant-b", NAMESPACE, query, limit=5))
    assert shared.recall("tenant-a", "other", query) == []


# -------------------------------------------------------------------------------- format_context

HEADER = "### Relevant Agent Memories:"


def test_format_context_renders_the_default_block(filled):
    store, _ = filled
    text = store.format_context(TENANT, NAMESPACE, unit(0), limit=2)
    assert type(text) is str
    lines = text.split("\n")
    assert lines[0] == HEADER
    assert re.fullmatch(r"- \[fact\] memory number 0 \(score: \d\.\d\d\)", lines[1])
    assert len([line for line in lines if line.startswith("- ")]) == 2


def test_format_context_template_header_and_footer(filled):
    store, _ = filled
    text = store.format_context(TENANT, NAMESPACE, unit(0), limit=3, template="* {content} | {score}",
                                header="Known:", footer="(end)")
    assert text.startswith("Known:\n* memory number 0 | 0.")
    assert text.endswith("(end)")
    assert re.search(r"\| \d\.\d{4}\n", text)
    no_header = store.format_context(TENANT, NAMESPACE, unit(0), limit=1, header="")
    assert not no_header.startswith(HEADER) and no_header.startswith("- [fact] memory number 0")
    default = store.format_context(TENANT, NAMESPACE, unit(0), limit=1, header=None, template=None)
    assert default.startswith(HEADER + "\n- [fact]")


def test_format_context_keeps_to_the_token_budget(filled):
    store, _ = filled
    full = store.format_context(TENANT, NAMESPACE, unit(0), limit=8)
    tight = store.format_context(TENANT, NAMESPACE, unit(0), limit=8, max_tokens=20)
    assert tight.startswith(HEADER)
    assert 0 < tight.count("\n- ") < full.count("\n- ")
    assert store.format_context(TENANT, NAMESPACE, unit(0), max_tokens=1) == HEADER + "\n"


def test_format_context_of_an_empty_scope_is_the_header_alone(store):
    assert store.format_context(TENANT, NAMESPACE, unit(0)) == HEADER + "\n"
    assert store.format_context(TENANT, NAMESPACE, unit(0), header="", footer="none") == "none"


def test_format_context_narrows_and_filters_like_recall(filled):
    store, _ = filled
    text = store.format_context(TENANT, NAMESPACE, unit(0), agent_id="agent-odd", limit=8,
                                filter_metadata={"lang": "de"}, template="{content}", header="")
    assert sorted(text.splitlines()) == sorted(f"memory number {i}" for i in (3, 5, 7))


FORMAT_REFUSALS = [
    ({"max_tokens": -1}, OverflowError, None),
    ({"max_tokens": None}, TypeError, r"^argument 'max_tokens': "),
    ({"template": 3}, TypeError, r"^argument 'template': "),
    ({"header": b"h"}, TypeError, r"^argument 'header': "),
    ({"footer": 1.0}, TypeError, r"^argument 'footer': "),
    ({"filter_metadata": "lang=en"}, TypeError, r"^argument 'filter_metadata': "),
    ({"user_id": " "}, ValueError, r"^\[INVALID_SCOPE\] user_id cannot be empty string$"),
    ({"query_embedding": np.zeros(DIMS)}, TypeError, re.escape(VECTOR_TYPE)),
    ({"max_tokens": 0}, ValueError,
     r"^\[INVALID_INPUT\] Invalid input parameter: max_tokens must be greater than 0$"),
    ({"limit": 0}, ValueError, r"^\[INVALID_INPUT\] Invalid input parameter: limit must be greater than 0$"),
    ({"query_embedding": [1.0]}, ValueError, r"^\[DIMENSION_MISMATCH\] Dimension mismatch: expected 4, got 1$"),
    ({"max_tokens": 0, "query_embedding": [1.0]}, ValueError, r"max_tokens must be greater than 0"),
    ({"max_tokens": 0, "tenant_id": ""}, ValueError, r"^\[INVALID_SCOPE\]"),
]


@pytest.mark.parametrize("overrides, error, message", FORMAT_REFUSALS)
def test_format_context_refusals(filled, overrides, error, message):
    store, _ = filled
    assert_refused(store.format_context, overrides, error, message)
