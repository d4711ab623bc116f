"""The module's surface: exports, classes, published signatures, argument binding and the
internal-failure exception."""

import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

import quarn


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )


def test_module_exports_exactly_the_two_classes():
    assert quarn.__all__ == ["Index", "MemoryStore"]
    assert quarn.__doc__ == ""
    assert sorted(n for n in dir(quarn) if not n.startswith("__")) == ["Index", "MemoryStore"]
    for cls in (quarn.Index, quarn.MemoryStore):
        assert cls.__module__ == "builtins"


def test_reimport_gives_the_same_classes():
    first = sys.modules.pop("quarn")
    try:
        again = importlib.import_module("quarn")
        assert again.Index is first.Index
        assert again.MemoryStore is first.MemoryStore
    finally:
        sys.modules["quarn"] = first


@pytest.mark.parametrize("args, kwargs", [((), {}), (("/tmp/x", 4), {"embedding_model": "m"})])
def test_memory_store_has_no_constructor(args, kwargs):
    with pytest.raises(TypeError, match=r"^No constructor defined for MemoryStore$"):
        quarn.MemoryStore(*args, **kwargs)


STORE_SIGNATURES = [
    ("open", "(path, dimensions, embedding_model, max_recall_limit=100)"),
    ("remember", '($self, tenant_id, namespace, content, embedding, kind="fact", importance=0.5, '
                 "agent_id=None, user_id=None, operation_id=None, expires_at_ms=None, metadata=None)"),
    ("remember_batch", "($self, records)"),
    ("recall", "($self, tenant_id, namespace, query_embedding, query_text=None, limit=5, agent_id=None, "
               "user_id=None, include_explanations=True, mmr_lambda=None, filter_metadata=None, "
               "created_after_ms=None, created_before_ms=None)"),
    ("format_context", "($self, tenant_id, namespace, query_embedding, query_text=None, max_tokens=1500, "
                       "limit=10, template=None, header=None, footer=None, agent_id=None, user_id=None, "
                       "filter_metadata=None, created_after_ms=None, created_before_ms=None)"),
    ("backup", "($self, target_path)"),
    ("get", "($self, tenant_id, namespace, id, agent_id=None, user_id=None)"),
    ("update", "($self, tenant_id, namespace, id, expected_revision, content=None, embedding=None, "
               "kind=None, importance=None, agent_id=None, user_id=None, operation_id=None, "
               "expires_at_ms=None)"),
    ("forget", "($self, tenant_id, namespace, id)"),
    ("forget_batch", "($self, tenant_id, namespace, ids)"),
    ("health", "($self)"),
    ("vacuum_tombstones", "($self, batch_size=100)"),
    ("rebuild_index", "($self)"),
]


def test_memory_store_methods_are_registered_in_order():
    methods = [name for name in vars(quarn.MemoryStore) if not name.startswith("__")]
    assert methods == [name for name, _ in STORE_SIGNATURES]
    assert isinstance(vars(quarn.MemoryStore)["open"], staticmethod)


@pytest.mark.parametrize(
    "obj, signature",
    [
        (quarn.Index, "(dims, metric)"),
        (quarn.Index.insert, "($self, vector, metadata=None)"),
        (quarn.Index.insert_batch, "($self, vectors, metadata=None)"),
        (quarn.Index.search, "($self, query, k, filter=None)"),
    ]
    + [(getattr(quarn.MemoryStore, name), signature) for name, signature in STORE_SIGNATURES],
)
def test_text_signatures(obj, signature):
    assert obj.__text_signature__ == signature
    inspect.signature(obj)  # the published form parses


def test_bound_methods_drop_self_from_their_signature():
    index = quarn.Index(2, "l2")
    assert str(inspect.signature(index.search)) == "(query, k, filter=None)"


@pytest.fixture
def index():
    return quarn.Index(2, "l2")


BINDING_ERRORS = [
    (
        lambda ix: ix.search([1.0, 2.0], 1, None, 4),
        "Index.search() takes from 2 to 3 positional arguments but 4 were given",
    ),
    (
        lambda ix: ix.insert([1.0, 2.0], None, 3),
        "Index.insert() takes from 1 to 2 positional arguments but 3 were given",
    ),
    (lambda ix: quarn.Index(2, "l2", 3), "Index.__new__() takes 2 positional arguments but 3 were given"),
    (
        lambda ix: ix.insert(vector=[1.0, 2.0], vectr=2),
        "Index.insert() got an unexpected keyword argument 'vectr'",
    ),
    (
        lambda ix: ix.insert([1.0, 2.0], vector=[1.0, 2.0]),
        "Index.insert() got multiple values for argument 'vector'",
    ),
    (lambda ix: ix.search(), "Index.search() missing 2 required positional arguments: 'query' and 'k'"),
    (lambda ix: ix.search([1.0, 2.0]), "Index.search() missing 1 required positional argument: 'k'"),
    (lambda ix: ix.search(k=1), "Index.search() missing 1 required positional argument: 'query'"),
    (lambda ix: quarn.Index(metric="l2"), "Index.__new__() missing 1 required positional argument: 'dims'"),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS)
def test_binding_errors(index, call, message):
    with pytest.raises(TypeError) as info:
        call(index)
    assert str(info.value) == message
    assert len(index) == 0


def test_arguments_bind_by_keyword_in_any_order(index):
    assert index.insert(metadata={"a": "b"}, vector=[1.0, 2.0]) == 1
    assert index.search(filter={"a": "b"}, k=5, query=[1.0, 2.0]) == [(1, 0.0)]
    assert quarn.Index(metric="dot", dims=3) is not None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda ix: quarn.Index(None, "l2"), "argument 'dims': "),
        (lambda ix: quarn.Index(2, None), "argument 'metric': "),
        (lambda ix: ix.search([1.0, 2.0], None), "argument 'k': "),
        (lambda ix: ix.search([1.0, 2.0], 1.5), "argument 'k': "),
        (lambda ix: ix.search([1.0, 2.0], "3"), "argument 'k': "),
        (lambda ix: ix.insert([1.0, 2.0], ["a"]), "argument 'metadata': "),
        (lambda ix: ix.search([1.0, 2.0], 1, "a"), "argument 'filter': "),
    ],
)
def test_generic_conversion_errors_name_the_argument(index, call, message):
    with pytest.raises(TypeError) as info:
        call(index)
    assert type(info.value) is TypeError
    assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda ix: quarn.Index(-1, "l2"), OverflowError),
        (lambda ix: quarn.Index(2**64, "l2"), OverflowError),
        (lambda ix: ix.search([1.0, 2.0], -1), OverflowError),
        (lambda ix: quarn.Index(2, "\ud800"), UnicodeEncodeError),
    ],
)
def test_other_conversion_errors_pass_unchanged(index, call, error):
    with pytest.raises(error) as info:
        call(index)
    assert type(info.value) is error
    assert not str(info.value).startswith("argument")


def test_integer_like_objects_are_accepted():
    class Four:
        def __index__(self):
            return 4

    assert len(quarn.Index(Four(), "l2").search([0.0] * 4, Four())) == 0


def internal_failure_type():
    """Provokes an internal failure: a filter dict that grows while it is being read."""

    filt = {}

    class GrowsTheFilter:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i > 0:
                raise IndexError
            filt["extra"] = "x"
            return "v"

    filt["a"] = GrowsTheFilter()
    index = quarn.Index(2, "l2")
    index.insert([1.0, 2.0], {"a": "v"})
    with pytest.raises(BaseException) as info:
        index.search([1.0, 2.0], 1, filt)
    return info


def test_a_dict_changed_while_read_is_an_internal_failure():
    info = internal_failure_type()
    panic = type(info.value)
    assert panic.__name__ == "PanicException"
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert "dictionary changed" in str(info.value)
    assert not hasattr(quarn, "PanicException")
    # The type is made once and reused.
    assert type(internal_failure_type().value) is panic


def test_module_imports_and_works_without_numpy():
    result = run_python(
        """
        import sys
        sys.modules["numpy"] = None  # any `import numpy` now fails
        import quarn
        index = quarn.Index(3, "cosine")
        assert index.insert((1, 0, 0)) == 1
        assert index.insert_batch([[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]) == [2, 3]
        assert index.search([1.0, 0.0, 0.0], 1) == [(1, 0.0)]

        class ArrayLike:
            __array_interface__ = {}
            def __len__(self): return 3
            def __getitem__(self, i): return 1.0

        try:
            index.insert(ArrayLike())
        except TypeError as e:
            assert str(e).startswith("vector must be a list of floats"), e
        else:
            raise AssertionError("array-like accepted")
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_numpy_is_used_only_once_the_caller_imported_it():
    result = run_python(
        """
        import sys
        import quarn
        index = quarn.Index(2, "l2")
        index.insert([1.0, 2.0])
        index.search([1.0, 2.0], 1, {"a": ["b"]})
        print("numpy" in sys.modules)
        import numpy as np
        print(index.insert(np.array([3.0, 4.0], dtype=np.float32)))
        print(index.search(np.array([3.0, 4.0], dtype=np.float32), 1))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["False", "2", "[(2, 0.0)]"]


def test_unusable_numpy_is_an_internal_failure():
    result = run_python(
        """
        import sys, types
        sys.modules["numpy"] = types.ModuleType("numpy")  # a numpy without its C API
        import quarn
        index = quarn.Index(2, "l2")
        try:
            index.insert([1.0, 2.0])
        except Exception as e:
            print("ordinary exception", type(e).__name__)
        except BaseException as e:
            print(type(e).__name__, e)
        print(len(index))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "PanicException Failed to access NumPy array API capsule",
        "0",
    ]
