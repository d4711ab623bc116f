"""A short tour of quarn: a vector index in memory (and, once available, a memory store on disk)."""

import random
import sys

import quarn


def index_demo() -> None:
    rng = random.Random(7)
    index = quarn.Index(8, "cosine")
    topics = ["cooking", "travel", "music"]
    for i in range(300):
        topic = topics[i % len(topics)]
        base = [1.0 if j % len(topics) == i % len(topics) else 0.0 for j in range(8)]
        vector = [b + rng.gauss(0.0, 0.2) for b in base]
        index.insert(vector, {"topic": topic})
    print(f"Index holds {len(index)} vectors")
    query = [1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0]
    print("nearest 3:", index.search(query, 3))
    print("nearest 3 about travel:", index.search(query, 3, {"topic": "travel"}))


def main() -> None:
    index_demo()
    if hasattr(quarn.MemoryStore, "open"):
        from store_demo import store_demo  # noqa: PLC0415

        store_demo(sys.argv[1] if len(sys.argv) > 1 else "demo-store")


if __name__ == "__main__":
    main()
