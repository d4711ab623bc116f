"""A memory store on disk: remember a few things about a user, recall them for a question and
render a context block for a prompt. The embeddings are a toy (hashed bag of words), enough to
show the calls; a real agent would use a sentence-embedding model."""

import hashlib
import math
import re

import quarn

DIMS = 64


def embed(text: str) -> list[float]:
    """A deterministic toy embedding: each word bumps one of 64 buckets, then unit length."""
    vector = [0.0] * DIMS
    for word in re.findall(r"[a-z]+", text.lower()):
        bucket = int.from_bytes(hashlib.blake2b(word.encode(), digest_size=4).digest(), "little")
        vector[bucket % DIMS] += 1.0
    norm = math.sqrt(sum(v * v for v in vector)) or 1.0
    return [v / norm for v in vector]


MEMORIES = [
    ("Sam prefers tea over coffee in the morning", "preference", 0.8),
    ("Sam is allergic to peanuts", "fact", 1.0),
    ("Always answer Sam in British English", "instruction", 0.9),
    ("Sam is planning a trip to Lisbon in May", "context", 0.6),
    ("Last week Sam asked about train times to Porto", "episodic", 0.4),
]


def store_demo(path: str) -> None:
    store = quarn.MemoryStore.open(path, DIMS, "toy-hashed-words")
    ids = [store.remember("demo", "sam", text, embed(text), kind=kind, importance=importance,
                          operation_id=f"demo-{i}")  # reruns find these and store nothing new
           for i, (text, kind, importance) in enumerate(MEMORIES)]
    print(f"\nMemoryStore in {path!r}: {len(ids)} memories")
    print("first one:", store.get("demo", "sam", ids[0]))

    question = "What should Sam drink in the morning?"
    print(f"\nrecall: {question}")
    for memory_id, content, score in store.recall("demo", "sam", embed(question),
                                                   query_text="drink morning tea", limit=3):
        print(f"  {score:.3f}  {content}")

    question = "Plan Sam's trip to Lisbon"
    print(f"\nformat_context: {question}")
    block = store.format_context("demo", "sam", embed(question), query_text="trip Lisbon", limit=3,
                                 max_tokens=80)
    print(block, end="")

    print("\nhealth:", store.health())
