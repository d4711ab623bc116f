"""quarn.Index: construction, inserts, filtered search, errors that leave the index unchanged,
and concurrent use from several Python threads."""

import threading

import numpy as np
import pytest

import quarn


@pytest.mark.parametrize("metric", ["l2", "L2", "cosine", "Cosine", "dot", "Dot"])
def test_accepted_metrics(metric):
    index = quarn.Index(4, metric)
    assert len(index) == 0


@pytest.mark.parametrize("metric", ["COSINE", "euclidean", "", " l2", "Dot "])
def test_refused_metrics(metric):
    with pytest.raises(ValueError) as info:
        quarn.Index(4, metric)
    assert str(info.value) == "unknown metric: " + metric


@pytest.mark.parametrize(
    "metric, stored, query, distance",
    [
        ("l2", [1.0, 2.0], [4.0, 6.0], 25.0),  # squared, no root
        ("dot", [1.0, 2.0], [3.0, 4.0], -11.0),
        ("cosine", [1.0, 0.0], [0.0, 2.0], 1.0),
    ],
)
def test_metric_decides_the_distance(metric, stored, query, distance):
    index = quarn.Index(2, metric)
    index.insert(stored)
    [(hit_id, hit_distance)] = index.search(query, 1)
    assert (type(hit_id), type(hit_distance)) == (int, float)
    assert (hit_id, hit_distance) == (1, distance)


def test_ids_start_at_one_and_len_counts_inserts():
    index = quarn.Index(2, "l2")
    assert len(index) == 0
    assert index.insert([0.0, 0.0]) == 1
    assert len(index) == 1
    assert index.insert_batch(np.ones((3, 2), dtype=np.float32)) == [2, 3, 4]
    assert index.insert([5.0, 5.0], {"k": "v"}) == 5
    assert len(index) == 5


def test_search_orders_nearest_first_and_stops_at_k():
    index = quarn.Index(1, "l2")
    index.insert_batch([[float(x)] for x in [5, 1, 3, 2, 4]])
    assert [i for i, _ in index.search([0.0], 3)] == [2, 4, 3]
    assert index.search([0.0], 0) == []
    assert [d for _, d in index.search([0.0], 100)] == [1.0, 4.0, 9.0, 16.0, 25.0]


@pytest.fixture
def tagged():
    index = quarn.Index(2, "l2")
    tags = [
        {"color": "red", "size": "s"},
        {"color": "blue", "size": "s"},
        {"color": "red", "size": "l"},
        {"color": "abc"},
        {},
    ]
    index.insert_batch([[float(i), 0.0] for i in range(len(tags))], tags)
    return index


@pytest.mark.parametrize(
    "filt, ids",
    [
        (None, [1, 2, 3, 4, 5]),
        ({}, [1, 2, 3, 4, 5]),
        ({"color": "red"}, [1, 3]),
        ({"color": ["blue", "abc"]}, [2, 4]),
        ({"color": ("red",)}, [1, 3]),
        ({"color": []}, []),
        ({"color": "a"}, []),  # a str is one value, never its characters
        ({"color": "red", "size": "l"}, [3]),
        ({"color": ["red", "blue"], "size": "s"}, [1, 2]),
        ({"shape": "round"}, []),
    ],
)
def test_filters(tagged, filt, ids):
    hits = tagged.search([0.0, 0.0], 10, filt)
    assert [i for i, _ in hits] == ids


def test_batch_metadata_shorter_than_the_batch_tags_only_the_first_vectors():
    index = quarn.Index(1, "l2")
    assert index.insert_batch([[1.0], [2.0], [3.0]], [{"t": "x"}]) == [1, 2, 3]
    assert index.search([0.0], 10, {"t": "x"}) == [(1, 1.0)]
    assert index.insert_batch([[4.0]], [{"t": "x"}, {"t": "x"}]) == [4]
    assert [i for i, _ in index.search([0.0], 10, {"t": "x"})] == [1, 4]


def test_dimension_zero_works():
    index = quarn.Index(0, "l2")
    assert index.insert([]) == 1
    assert index.insert_batch(np.zeros((2, 0), dtype=np.float32)) == [2, 3]
    assert len(index) == 3
    assert sorted(index.search([], 5)) == [(1, 0.0), (2, 0.0), (3, 0.0)]


@pytest.mark.parametrize(
    "call",
    [
        lambda ix: ix.insert([1.0, 2.0]),
        lambda ix: ix.insert(np.zeros(4, dtype=np.float32)),
        lambda ix: ix.insert_batch([[1.0, 2.0, 3.0], [1.0, 2.0]]),
        lambda ix: ix.insert_batch(np.zeros((2, 4), dtype=np.float32)),
        lambda ix: ix.search([1.0, 2.0], 1),
        lambda ix: ix.search(np.zeros(4, dtype=np.float32), 1),
    ],
)
def test_wrong_length_is_a_dimension_mismatch(call):
    index = quarn.Index(3, "l2")
    index.insert([1.0, 2.0, 3.0])
    with pytest.raises(ValueError) as info:
        call(index)
    assert type(info.value) is ValueError
    assert str(info.value) == "Dimension mismatch"
    assert len(index) == 1
    assert index.search([1.0, 2.0, 3.0], 5) == [(1, 0.0)]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda ix: ix.search("not a vector", -1), OverflowError),  # k is read first
        (lambda ix: ix.search("not a vector", 1, {"a": 1}), TypeError),  # then the filter
        (lambda ix: ix.insert("not a vector", {"a": 1}), TypeError),  # metadata before vector
    ],
)
def test_arguments_are_read_in_order(call, error):
    index = quarn.Index(2, "l2")
    with pytest.raises(error) as info:
        call(index)
    assert not str(info.value).startswith("vector must")
    assert len(index) == 0


def test_threads_insert_and_search_one_index():
    index = quarn.Index(8, "l2")
    per_thread, threads = 150, 4
    ids = [[] for _ in range(threads)]
    failures = []
    rng = np.random.default_rng(5)
    data = rng.random((threads, per_thread, 8), dtype=np.float32)

    def work(t):
        try:
            for i in range(per_thread):
                if i % 3 == 0:
                    ids[t].extend(index.insert_batch(data[t, i : i + 1], [{"t": str(t)}]))
                else:
                    ids[t].append(index.insert(data[t, i], {"t": str(t)}))
                hits = index.search(data[t, i], 5, {"t": str(t)})
                assert hits and hits[0][1] == 0.0
        except BaseException as e:  # reported below, never swallowed
            failures.append(e)

    workers = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert failures == []
    all_ids = sorted(i for chunk in ids for i in chunk)
    assert all_ids == list(range(1, threads * per_thread + 1))
    assert len(index) == threads * per_thread
    for t in range(threads):
        found = index.search(data[t, 0], per_thread + 10, {"t": str(t)})
        assert sorted(i for i, _ in found) == sorted(ids[t])
