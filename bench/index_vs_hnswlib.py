"""quarn.Index against hnswlib on clustered data: build time, recall@10 and queries per second.

Both run single-threaded in the same process on the same data. quarn's search effort is fixed
(ef = max(k, 100)); hnswlib (M=16, ef_construction=200) gets the smallest ef whose recall@10
reaches quarn's, so queries per second are compared at equal recall.

    python3 bench/index_vs_hnswlib.py                 # 100,000 vectors of 128 and of 384 dims
    python3 bench/index_vs_hnswlib.py --n 20000       # a quicker run
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time

import numpy as np

import quarn


def ensure_hnswlib():
    try:
        import hnswlib  # noqa: PLC0415
    except ImportError:
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", "hnswlib"])
        import hnswlib  # noqa: PLC0415
    return hnswlib


def clustered(n: int, dims: int, clusters: int, rng: np.random.Generator) -> np.ndarray:
    """Clusters with a low intrinsic dimension, like sentence embeddings: each point is its
    cluster's centre plus a 16-dimensional latent offset mapped into `dims`, plus a little
    isotropic noise. (Isotropic noise alone makes every point of a blob almost equidistant,
    which measures nothing useful.)"""
    latent = 16
    centers = rng.normal(0.0, 1.0, size=(clusters, dims)).astype(np.float32)
    basis = (rng.normal(0.0, 1.0, size=(latent, dims)) / np.sqrt(latent)).astype(np.float32)
    labels = rng.integers(0, clusters, size=n)
    offsets = rng.normal(0.0, 0.5, size=(n, latent)).astype(np.float32) @ basis
    noise = rng.normal(0.0, 0.02, size=(n, dims)).astype(np.float32)
    return (centers[labels] + offsets + noise).astype(np.float32)


def ground_truth(data: np.ndarray, queries: np.ndarray, k: int) -> np.ndarray:
    norms = (data.astype(np.float64) ** 2).sum(axis=1)
    result = np.empty((len(queries), k), dtype=np.int64)
    for start in range(0, len(queries), 100):
        q = queries[start:start + 100].astype(np.float64)
        d = norms[None, :] - 2.0 * q @ data.T.astype(np.float64)
        part = np.argpartition(d, k, axis=1)[:, :k]
        order = np.take_along_axis(d, part, axis=1).argsort(axis=1)
        result[start:start + 100] = np.take_along_axis(part, order, axis=1)
    return result


def recall_at(found: list[list[int]], truth: np.ndarray, k: int) -> float:
    hits = sum(len(set(f[:k]) & set(t[:k].tolist())) for f, t in zip(found, truth))
    return hits / (len(truth) * k)


def run_quarn(data, queries, k):
    index = quarn.Index(data.shape[1], "l2")
    t0 = time.perf_counter()
    for start in range(0, len(data), 10_000):
        index.insert_batch(data[start:start + 10_000])
    build = time.perf_counter() - t0
    t0 = time.perf_counter()
    found = [[vid - 1 for vid, _ in index.search(q, k)] for q in queries]
    qps = len(queries) / (time.perf_counter() - t0)
    return build, found, qps


def run_hnswlib(hnswlib, data, queries, k, target_recall, truth):
    index = hnswlib.Index(space="l2", dim=data.shape[1])
    index.init_index(max_elements=len(data), M=16, ef_construction=200, random_seed=1)
    index.set_num_threads(1)
    t0 = time.perf_counter()
    index.add_items(data, np.arange(len(data)), num_threads=1)
    build = time.perf_counter() - t0
    best = None
    for ef in (10, 16, 24, 32, 48, 64, 80, 100, 128, 160, 200, 256, 320, 400, 512):
        index.set_ef(max(ef, k))
        t0 = time.perf_counter()
        found = [index.knn_query(q, k=k, num_threads=1)[0][0].tolist() for q in queries]
        qps = len(queries) / (time.perf_counter() - t0)
        recall = recall_at(found, truth, k)
        best = (ef, recall, qps)
        if recall >= target_recall:
            break
    return build, best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--dims", default="128,384")
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--k", type=int, default=10)
    args = parser.parse_args()
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    hnswlib = ensure_hnswlib()
    rng = np.random.default_rng(42)
    rows = []
    for dims in (int(d) for d in args.dims.split(",")):
        # Queries come from the same clusters as the data, but are not in it.
        points = clustered(args.n + args.queries, dims, 100, rng)
        data, queries = points[:args.n], points[args.n:]
        truth = ground_truth(data, queries, args.k)
        q_build, q_found, q_qps = run_quarn(data, queries, args.k)
        q_recall = recall_at(q_found, truth, args.k)
        h_build, (h_ef, h_recall, h_qps) = run_hnswlib(hnswlib, data, queries, args.k, q_recall, truth)
        rows.append((dims, q_build, q_recall, q_qps, h_build, h_ef, h_recall, h_qps))
        print(f"dims={dims}: quarn build {q_build:.1f}s recall {q_recall:.4f} {q_qps:.0f} q/s | "
              f"hnswlib build {h_build:.1f}s ef={h_ef} recall {h_recall:.4f} {h_qps:.0f} q/s", flush=True)
    print()
    print(f"| dims | n | quarn build s | quarn recall@{args.k} | quarn q/s | hnswlib build s | hnswlib ef | hnswlib recall@{args.k} | hnswlib q/s |")
    print("|---|---|---|---|---|---|---|---|---|")
    for dims, qb, qr, qq, hb, he, hr, hq in rows:
        print(f"| {dims} | {args.n} | {qb:.1f} | {qr:.4f} | {qq:.0f} | {hb:.1f} | {he} | {hr:.4f} | {hq:.0f} |")


if __name__ == "__main__":
    main()
