"""Shared fixtures of the store tests: a small store in a temporary directory, unit vectors and a
side door into the store's database file for checking what was (or was not) written."""

import contextlib
import math
import sqlite3

import pytest

import quarn

DIMS = 4
TENANT = "acme"
NAMESPACE = "notes"


def unit(axis: int, dims: int = DIMS) -> list[float]:
    """The unit vector along `axis`."""
    return [1.0 if i == axis else 0.0 for i in range(dims)]


def toward(angle_degrees: float, dims: int = DIMS) -> list[float]:
    """A unit vector in the plane of the first two axes, `angle_degrees` away from axis 0."""
    a = math.radians(angle_degrees)
    return [math.cos(a), math.sin(a)] + [0.0] * (dims - 2)


@contextlib.contextmanager
def database(store_dir):
    """A second connection to the store's database (the store may stay open: WAL mode lets a
    reader in next to it). Commits on a clean exit."""
    connection = sqlite3.connect(str(store_dir / "memory.db"), timeout=30)
    try:
        yield connection
        connection.commit()
    finally:
        connection.close()


def query_rows(store_dir, sql: str, params=()) -> list[tuple]:
    with database(store_dir) as db:
        return db.execute(sql, params).fetchall()


def memory_count(store_dir) -> int:
    return query_rows(store_dir, "SELECT count(*) FROM memories")[0][0]


@pytest.fixture
def store_dir(tmp_path):
    return tmp_path / "store"


@pytest.fixture
def store(store_dir):
    return quarn.MemoryStore.open(str(store_dir), DIMS, "test-model")
