"""Conversion of vector, batch, metadata and filter arguments, seen through quarn.Index. Every
refused argument must leave the index as it was."""

import numpy as np
import pytest

import quarn

VECTOR_TYPE = "vector must be a list of floats or a contiguous 1D numpy array with dtype=float32"
VECTOR_LAYOUT = "numpy array must be a contiguous 1D array with dtype=float32"
BATCH_TYPE = "vectors must be a list of vectors or a 2D float32 numpy array"
BATCH_LAYOUT = "2D numpy array must be C-contiguous float32"
FILTER_VALUE = "filter values must be a string or a list of strings"


@pytest.fixture
def index():
    ix = quarn.Index(3, "l2")
    ix.insert([9.0, 9.0, 9.0], {"seed": "yes"})
    return ix


def numpy_float32(values):
    return np.asarray(values, dtype=np.float32)


ACCEPTED_VECTORS = [
    ("list of floats", lambda: [1.0, 2.0, 3.0]),
    ("tuple of ints", lambda: (1, 2, 3)),
    ("numpy float32 scalars in a list", lambda: [np.float32(1), np.float32(2), np.float32(3)]),
    ("float32 array", lambda: numpy_float32([1, 2, 3])),
    ("read-only float32 array", lambda: readonly(numpy_float32([1, 2, 3]))),
    ("contiguous slice", lambda: numpy_float32([0, 1, 2, 3])[1:]),
    ("misaligned float32 array", lambda: misaligned([1, 2, 3])),
]


def readonly(array):
    array.flags.writeable = False
    return array


def misaligned(values):
    raw = np.zeros(4 * len(values) + 1, dtype=np.uint8)
    array = raw[1:].view(np.float32)
    array[:] = values
    assert not array.flags.aligned
    return array


@pytest.mark.parametrize("name, make", ACCEPTED_VECTORS, ids=[c[0] for c in ACCEPTED_VECTORS])
def test_accepted_vectors(index, name, make):
    vector = make()
    new_id = index.insert(vector)
    assert index.search(make(), 1) == [(new_id, 0.0)]
    assert index.search([1.0, 2.0, 3.0], 1) == [(new_id, 0.0)]


REFUSED_VECTORS = [
    ("float64 array", lambda: np.array([1, 2, 3], dtype=np.float64), TypeError, VECTOR_TYPE),
    ("big-endian float32", lambda: np.array([1, 2, 3], dtype=">f4"), TypeError, VECTOR_TYPE),
    ("2-D float32 array", lambda: numpy_float32([[1, 2, 3]]), TypeError, VECTOR_TYPE),
    ("float32 scalar", lambda: np.float32(1), TypeError, VECTOR_TYPE),
    ("strided float32", lambda: numpy_float32([1, 0, 2, 0, 3, 0])[::2], ValueError, VECTOR_LAYOUT),
    ("reversed float32", lambda: numpy_float32([3, 2, 1])[::-1], ValueError, VECTOR_LAYOUT),
    ("str", lambda: "abc", TypeError, VECTOR_TYPE),
    ("generator", lambda: (x for x in [1.0, 2.0, 3.0]), TypeError, VECTOR_TYPE),
    ("dict", lambda: {0: 1.0, 1: 2.0, 2: 3.0}, TypeError, VECTOR_TYPE),
    ("None", lambda: None, TypeError, VECTOR_TYPE),
    ("int", lambda: 3, TypeError, VECTOR_TYPE),
    ("list holding a str", lambda: [1.0, "2", 3.0], TypeError, VECTOR_TYPE),
    ("list holding None", lambda: [1.0, None, 3.0], TypeError, VECTOR_TYPE),
    ("list holding a huge int", lambda: [1.0, 10**400, 3.0], TypeError, VECTOR_TYPE),
]


@pytest.mark.parametrize(
    "name, make, error, message", REFUSED_VECTORS, ids=[c[0] for c in REFUSED_VECTORS]
)
@pytest.mark.parametrize("method", ["insert", "search"])
def test_refused_vectors(index, method, name, make, error, message):
    with pytest.raises(error) as info:
        if method == "insert":
            index.insert(make())
        else:
            index.search(make(), 1)
    assert type(info.value) is error
    assert str(info.value) == message
    assert len(index) == 1


def test_array_is_never_written_to(index):
    query = readonly(numpy_float32([9, 9, 9]))
    assert index.search(query, 1) == [(1, 0.0)]
    index.insert(query)
    assert query.tolist() == [9.0, 9.0, 9.0]


def rows(array):
    return [list(map(float, row)) for row in array]


def fortran(values):
    return np.asfortranarray(numpy_float32(values))


ACCEPTED_BATCHES = [
    ("C-ordered array", lambda: numpy_float32([[1, 2, 3], [4, 5, 6]]), [[1, 2, 3], [4, 5, 6]]),
    ("every second row", lambda: numpy_float32([[1, 2, 3], [0, 0, 0], [4, 5, 6]])[::2], [[1, 2, 3], [4, 5, 6]]),
    ("rows reversed", lambda: numpy_float32([[1, 2, 3], [4, 5, 6]])[::-1], [[4, 5, 6], [1, 2, 3]]),
    ("one Fortran row", lambda: fortran([[1, 2, 3]]), [[1, 2, 3]]),
    ("list of lists", lambda: [[1, 2, 3], (4.0, 5.0, 6.0)], [[1, 2, 3], [4, 5, 6]]),
    ("list of arrays", lambda: [numpy_float32([1, 2, 3]), numpy_float32([4, 5, 6])], [[1, 2, 3], [4, 5, 6]]),
    ("empty array", lambda: np.zeros((0, 3), dtype=np.float32), []),
    ("empty Fortran array", lambda: np.zeros((0, 3), dtype=np.float32, order="F"), []),
    ("empty list", lambda: [], []),
]


@pytest.mark.parametrize("name, make, expected", ACCEPTED_BATCHES, ids=[c[0] for c in ACCEPTED_BATCHES])
def test_accepted_batches(index, name, make, expected):
    ids = index.insert_batch(make())
    assert ids == list(range(2, 2 + len(expected)))
    for new_id, row in zip(ids, expected):
        assert index.search(row, 1) == [(new_id, 0.0)]


def test_single_column_fortran_batch_is_accepted():
    index = quarn.Index(1, "l2")
    assert index.insert_batch(fortran([[1], [2], [3]])) == [1, 2, 3]
    assert index.search([2.0], 1) == [(2, 0.0)]


REFUSED_BATCHES = [
    ("Fortran-ordered", lambda: fortran([[1, 2, 3], [4, 5, 6]]), ValueError, BATCH_LAYOUT),
    ("every second column", lambda: numpy_float32([[1, 0, 2, 0, 3, 0]] * 2)[:, ::2], ValueError, BATCH_LAYOUT),
    ("float64 array", lambda: np.ones((2, 3)), TypeError, VECTOR_TYPE),
    ("1-D float32 array", lambda: numpy_float32([1, 2, 3]), TypeError, VECTOR_TYPE),
    ("list holding a strided array", lambda: [numpy_float32([1, 0, 2, 0, 3, 0])[::2]], ValueError, VECTOR_LAYOUT),
    ("list holding a str", lambda: [[1, 2, 3], "abc"], TypeError, VECTOR_TYPE),
    ("str", lambda: "abc", TypeError, BATCH_TYPE),
    ("int", lambda: 3, TypeError, BATCH_TYPE),
    ("None", lambda: None, TypeError, BATCH_TYPE),
    ("generator", lambda: ([1.0, 2.0, 3.0] for _ in range(2)), TypeError, BATCH_TYPE),
]


@pytest.mark.parametrize("name, make, error, message", REFUSED_BATCHES, ids=[c[0] for c in REFUSED_BATCHES])
def test_refused_batches(index, name, make, error, message):
    with pytest.raises(error) as info:
        index.insert_batch(make())
    assert type(info.value) is error
    assert str(info.value) == message
    assert len(index) == 1


def test_index_metadata_must_be_text_pairs(index):
    cases = [
        ({"n": 1}, TypeError),
        ({1: "n"}, TypeError),
        ({"n": None}, TypeError),
        ({"n": ["a"]}, TypeError),
        ({"n": "\udc80"}, UnicodeEncodeError),
    ]
    for metadata, error in cases:
        with pytest.raises(error) as info:
            index.insert([1.0, 2.0, 3.0], metadata)
        assert type(info.value) is error, metadata
        assert not str(info.value).startswith("argument"), metadata
    assert len(index) == 1


@pytest.mark.parametrize(
    "metadata, message",
    [
        ("ab", "argument 'metadata': "),
        ({"a": "b"}, "argument 'metadata': "),
        (5, "argument 'metadata': "),
        ([{"a": "b"}, "ab"], "argument 'metadata': "),
        ([{"a": 1}], "'int' object cannot be converted to 'str'"),
    ],
)
def test_batch_metadata_must_be_a_sequence_of_dicts(index, metadata, message):
    with pytest.raises(TypeError) as info:
        index.insert_batch([[1.0, 2.0, 3.0]], metadata)
    assert str(info.value).startswith(message)
    assert len(index) == 1


FILTER_ERRORS = [
    ({"seed": 1}, FILTER_VALUE),
    ({"seed": None}, FILTER_VALUE),
    ({"seed": ["yes", 1]}, FILTER_VALUE),
    ({"seed": {"yes": "no"}}, FILTER_VALUE),
    ({"seed": b"yes"}, FILTER_VALUE),
    ({1: "yes"}, "'int' object cannot be converted to 'str'"),
]


@pytest.mark.parametrize("filt, message", FILTER_ERRORS)
def test_filter_errors(index, filt, message):
    with pytest.raises(TypeError) as info:
        index.search([1.0, 2.0, 3.0], 1, filt)
    assert str(info.value) == message
