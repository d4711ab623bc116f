"""quarn.MemoryStore from Python: writes, reads, open, recall latency, backup and vacuum.

Memories have 384-dim clustered embeddings and six-word texts drawn from a vocabulary of 1,200
words, so full-text queries find some matches. Every figure is wall-clock time of the Python call, binding
included, on one thread.

    python3 bench/store_python_bench.py                      # stores of 10,000 and 100,000
    python3 bench/store_python_bench.py --n 10000            # the quick run
    python3 bench/store_python_bench.py --n 10000 --writes 2000 --queries 100

Measured:
  - remember one by one and remember_batch in batches of 100 (--writes memories), then get;
  - for each size in --n: open time of a store holding that many memories, remember into it,
    recall latency (median and p99 over --queries queries; k = 5 and 10; vector only, with
    query text, with MMR 0.5), the same over 100 tenants sharing one store, and backup,
    forget_batch and vacuum_tombstones of 100 memories (the vacuum includes its index rebuild)
    and rebuild_index times. Stores above --bulk-above memories are filled by writing active
    rows with sqlite3 (the open that follows indexes them): remember's cost grows with the
    store, so filling them through it takes too long.
"""

from __future__ import annotations

import argparse
import shutil
import sqlite3
import statistics
import tempfile
import time
import uuid
from pathlib import Path

import numpy as np

import quarn

DIMS = 384
# 1,200 made-up words from syllables: texts share words the way real ones do, without every
# text matching every query.
SYLLABLES = "ka lo mi ren tu sa vel dor pi nu fa zem".split()
WORDS = [a + b + c for a in SYLLABLES for b in SYLLABLES for c in SYLLABLES[:9]][:1200]


class Data:
    """Clustered embeddings and word-salad contents, reproducible from a seed."""

    def __init__(self, seed: int) -> None:
        self.rng = np.random.default_rng(seed)
        self.centers = self.rng.normal(0.0, 1.0, size=(64, DIMS)).astype(np.float32)

    def vectors(self, n: int) -> np.ndarray:
        labels = self.rng.integers(0, len(self.centers), size=n)
        noise = self.rng.normal(0.0, 0.5, size=(n, DIMS)).astype(np.float32)
        return np.ascontiguousarray(self.centers[labels] + noise, dtype=np.float32)

    def texts(self, n: int) -> list[str]:
        picks = self.rng.integers(0, len(WORDS), size=(n, 6))
        return [" ".join(WORDS[w] for w in row) for row in picks]


def fmt_us(seconds: float) -> str:
    return f"{seconds * 1e6:9.1f} us"


def report(name: str, total_seconds: float, count: int) -> None:
    print(f"  {name:<44} {fmt_us(total_seconds / count)} per call   {count / total_seconds:10.0f} /s")


def latencies(call, arguments) -> tuple[float, float]:
    times = []
    for args in arguments:
        start = time.perf_counter()
        call(*args)
        times.append(time.perf_counter() - start)
    times.sort()
    return statistics.median(times), times[min(len(times) - 1, int(len(times) * 0.99))]


def bench_writes(root: Path, writes: int, data: Data) -> None:
    print(f"\nwrites of {writes:,} memories ({DIMS} dims)")
    vectors, texts = data.vectors(writes), data.texts(writes)

    store = quarn.MemoryStore.open(str(root / "single"), DIMS, "bench")
    start = time.perf_counter()
    ids = [store.remember("t", "n", texts[i], vectors[i]) for i in range(writes)]
    report("remember, one by one", time.perf_counter() - start, writes)

    start = time.perf_counter()
    for i in range(0, writes, 100):
        store.remember("t", "n", texts[i], vectors[i], operation_id=f"op-{i}")
    report("remember with an operation id", time.perf_counter() - start,
           len(range(0, writes, 100)))

    batched = quarn.MemoryStore.open(str(root / "batched"), DIMS, "bench")
    start = time.perf_counter()
    for i in range(0, writes, 100):
        batched.remember_batch([{"tenant_id": "t", "namespace": "n", "content": texts[j],
                                 "embedding": vectors[j]} for j in range(i, min(i + 100, writes))])
    report("remember_batch, 100 per batch (per memory)", time.perf_counter() - start, writes)

    order = np.random.default_rng(1).permutation(len(ids))
    start = time.perf_counter()
    for i in order:
        store.get("t", "n", ids[i])
    report("get", time.perf_counter() - start, len(ids))


def fill(path: Path, n: int, data: Data, tenants: int, bulk: bool) -> float:
    """A store of n memories spread round-robin over `tenants` tenants; returns the fill time.
    Bulk: the rows are written straight into the database as active records (the next open
    indexes them), for sizes where going through remember would take too long."""
    store = quarn.MemoryStore.open(str(path), DIMS, "bench")
    start = time.perf_counter()
    if not bulk:
        for i in range(0, n, 1000):
            count = min(1000, n - i)
            vectors, texts = data.vectors(count), data.texts(count)
            store.remember_batch([{"tenant_id": f"tenant-{(i + j) % tenants}", "namespace": "n",
                                   "content": texts[j], "embedding": vectors[j]}
                                  for j in range(count)])
        return time.perf_counter() - start
    del store
    now = int(time.time() * 1000)
    with sqlite3.connect(str(path / "memory.db")) as db:
        for i in range(0, n, 10_000):
            count = min(10_000, n - i)
            vectors, texts = data.vectors(count), data.texts(count)
            db.executemany(
                "INSERT INTO memories (id, tenant_id, namespace, kind, content, content_hash, "
                "embedding, embedding_model, embedding_dims, importance, created_at_ms, "
                "updated_at_ms, access_count, status, revision, metadata_json, source_json) "
                "VALUES (?, ?, 'n', 'fact', ?, ?, ?, 'bench', ?, 0.5, ?, ?, 0, 'active', 1, '{}', '{}')",
                [(str(uuid.uuid4()), f"tenant-{(i + j) % tenants}", texts[j].encode(), bytes(8),
                  vectors[j].tobytes(), DIMS, now, now) for j in range(count)])
    return time.perf_counter() - start


def bench_recall(store, tenant: str, data: Data, queries: int) -> None:
    query_vectors = data.vectors(queries)
    query_texts = [" ".join(t.split()[:2]) for t in data.texts(queries)]
    for k in (5, 10):
        for label, extra in (("vector only", {}), ("with query text", {"text": True}),
                             ("with MMR 0.5", {"mmr": 0.5}),
                             ("with query text and MMR 0.5", {"text": True, "mmr": 0.5})):
            arguments = [(query_vectors[i], query_texts[i] if extra.get("text") else None)
                         for i in range(queries)]

            def call(vector, text, k=k, mmr=extra.get("mmr")):
                store.recall(tenant, "n", vector, query_text=text, limit=k, mmr_lambda=mmr)

            median, p99 = latencies(call, arguments)
            print(f"    k={k:<3} {label:<30} median {median * 1e3:7.2f} ms   p99 {p99 * 1e3:7.2f} ms")


def bench_size(root: Path, n: int, data: Data, queries: int, bulk: bool) -> None:
    print(f"\nstore of {n:,} memories ({DIMS} dims)")
    path = root / f"store-{n}"
    fill_seconds = fill(path, n, data, tenants=1, bulk=bulk)
    how = "rows written with sqlite3" if bulk else "remember_batch of 1,000"
    print(f"  filled by {how} in {fill_seconds:.1f} s ({n / fill_seconds:,.0f} /s)")

    start = time.perf_counter()
    store = quarn.MemoryStore.open(str(path), DIMS, "bench")
    print(f"  open (recovery and index rebuild)           {time.perf_counter() - start:8.2f} s")

    vectors, texts = data.vectors(100), data.texts(100)
    start = time.perf_counter()
    for i in range(100):
        store.remember("tenant-0", "n", texts[i], vectors[i])
    report("remember into this store", time.perf_counter() - start, 100)

    print("  recall, one tenant:")
    bench_recall(store, "tenant-0", data, queries)

    start = time.perf_counter()
    store.backup(str(root / f"backup-{n}"))
    print(f"  backup                                      {time.perf_counter() - start:8.2f} s")

    # forget 100 memories (their ids read from the database file), then vacuum them
    with sqlite3.connect(str(path / "memory.db")) as db:
        all_ids = [row[0] for row in db.execute("SELECT id FROM memories")]
    doomed = [all_ids[i] for i in np.random.default_rng(2).choice(len(all_ids), 100, replace=False)]
    start = time.perf_counter()
    store.forget_batch("tenant-0", "n", doomed)
    print(f"  forget_batch of {len(doomed)}                         {time.perf_counter() - start:8.2f} s")
    start = time.perf_counter()
    removed = store.vacuum_tombstones(len(doomed))
    print(f"  vacuum_tombstones of {removed:,} (with rebuild)     {time.perf_counter() - start:8.2f} s")
    start = time.perf_counter()
    store.rebuild_index()
    print(f"  rebuild_index                               {time.perf_counter() - start:8.2f} s")
    del store
    shutil.rmtree(root / f"backup-{n}", ignore_errors=True)

    tenants_path = root / f"tenants-{n}"
    fill(tenants_path, n, data, tenants=100, bulk=bulk)
    store = quarn.MemoryStore.open(str(tenants_path), DIMS, "bench")
    print(f"  recall, 100 tenants of {n // 100:,} memories each in one store:")
    bench_recall(store, "tenant-7", data, queries)
    del store
    shutil.rmtree(tenants_path, ignore_errors=True)
    shutil.rmtree(path, ignore_errors=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--n", type=int, nargs="+", default=[10_000, 100_000],
                        help="store sizes for open, recall, backup and vacuum")
    parser.add_argument("--writes", type=int, default=10_000, help="memories written one by one")
    parser.add_argument("--queries", type=int, default=300, help="recalls per configuration")
    parser.add_argument("--bulk-above", type=int, default=20_000,
                        help="larger stores are filled by writing rows with sqlite3, not remember")
    parser.add_argument("--dir", type=Path, default=None, help="work directory (default: a temp dir)")
    args = parser.parse_args()

    root = Path(tempfile.mkdtemp(prefix="quarn-store-bench-", dir=args.dir))
    data = Data(seed=42)
    try:
        bench_writes(root, args.writes, data)
        for n in args.n:
            bench_size(root, n, data, args.queries, bulk=n > args.bulk_above)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
