// Store metadata reading: the order of the value tests (bool, int, float, str), the fate of
// integers beyond 64 bits and of non-finite floats, refused values and keys, and a dict that
// changes while it is read.
#include "py/src/lib/metadata_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "py/tests/python_env.h"

namespace quarn::py {
namespace {

using testing::eval;
using testing::take_error;

// np.bool_ stays a bool rather than an int. np.int64 becomes int64, and np.float32 becomes a
// double. 2**70 does not fit 64 bits, so it falls back to the double 1180591620717411303424.0,
// which is exactly 2^70. An empty str is kept as an empty string.
TEST(MetadataReadersTest, ValuesKeepTheirKinds) {
  PyRef dict = eval(
      "{'t': True, 'nb': np.bool_(False), 'i': -7, 'ni': np.int64(3), 'big': 2**70,"
      " 'f': 1.5, 'nf': np.float32(0.5), 's': 'x', 'e': ''}");
  PyResult<ltm::MetadataMap> map = read_metadata(dict.get());
  // On failure, prints the pending exception's message.
  ASSERT_TRUE(map) << take_error().second;
  const ltm::MetadataMap expected = {
      {"t", true},
      {"nb", false},
      {"i", std::int64_t{-7}},
      {"ni", std::int64_t{3}},
      {"big", 1180591620717411303424.0},
      {"f", 1.5},
      {"nf", 0.5},
      {"s", std::string("x")},
      {"e", std::string("")},
  };
  EXPECT_EQ(*map, expected);
}

// Non-finite floats are ValueError. Every other refused value shares one TypeError text: None,
// lists, dicts, 10**400 (too large even for a double) and a str with a lone surrogate (no UTF-8
// form). A non-str key gets the str-conversion text. The last case shows that one bad value fails
// the whole dict after a valid entry.
TEST(MetadataReadersTest, RefusedValuesAndKeys) {
  const struct {
    const char* dict;
    const char* error;
    const char* message;
  } cases[] = {
      {"{'a': math.nan}", "ValueError", "invalid float value in metadata"},
      {"{'a': -math.inf}", "ValueError", "invalid float value in metadata"},
      {"{'a': np.float32('inf')}", "ValueError", "invalid float value in metadata"},
      {"{'a': None}", "TypeError", "metadata values must be strings, ints, floats, or bools"},
      {"{'a': [1]}", "TypeError", "metadata values must be strings, ints, floats, or bools"},
      {"{'a': {'b': 1}}", "TypeError", "metadata values must be strings, ints, floats, or bools"},
      {"{'a': 10**400}", "TypeError", "metadata values must be strings, ints, floats, or bools"},
      {"{'a': 'x\\udc80'}", "TypeError", "metadata values must be strings, ints, floats, or bools"},
      {"{1: 'a'}", "TypeError", "'int' object cannot be converted to 'str'"},
      {"{'ok': 1, 'a': None}", "TypeError", "metadata values must be strings, ints, floats, or bools"},
  };
  for (const auto& c : cases) {
    PyRef dict = eval(c.dict);
    ASSERT_TRUE(dict) << c.dict;
    EXPECT_FALSE(read_metadata(dict.get())) << c.dict;
    EXPECT_EQ(take_error(), std::make_pair(std::string(c.error), std::string(c.message))) << c.dict;
  }
}

// Grows is read as an int through __index__, which adds a key to the dict being iterated. The
// reader reports the size change as a PanicException instead of continuing.
TEST(MetadataReadersTest, ADictChangedWhileReadIsAnInternalFailure) {
  testing::run(
      "class Grows:\n"
      "    def __init__(self, d): self.d = d\n"
      "    def __index__(self):\n"
      "        self.d['more'] = 1\n"
      "        return 5\n"
      "growing = {}\n"
      "growing['a'] = Grows(growing)\n");
  PyRef dict = eval("growing");
  EXPECT_FALSE(read_metadata(dict.get()));
  EXPECT_EQ(take_error().first, "PanicException");
}

// Pairs keep the dict's insertion order ("b" before "a"), not sorted order.
TEST(MetadataReadersTest, IndexMetadataIsTextPairsInOrder) {
  PyRef dict = eval("{'b': '2', 'a': '1'}");
  PyResult<vec::IndexMetadata> pairs = read_index_metadata(dict.get());
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (vec::IndexMetadata{{"b", "2"}, {"a", "1"}}));
}

// An empty dict gives no filter. A single str value gives FilterEq, a tuple value gives FilterIn,
// and two or more keys give a FilterAnd whose nodes follow the dict's order.
TEST(MetadataReadersTest, FilterShapes) {
  PyRef empty = eval("{}");
  PyResult<std::optional<vec::IndexFilter>> none = read_index_filter(empty.get());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  PyRef one = eval("{'k': 'abc'}");
  PyResult<std::optional<vec::IndexFilter>> eq = read_index_filter(one.get());
  ASSERT_TRUE(eq && eq->has_value());
  const auto* node = std::get_if<vec::FilterEq>(&(*eq)->node);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->key, "k");
  EXPECT_EQ(node->value, "abc");

  PyRef two = eval("{'k': ('a', 'b'), 'j': 'c'}");
  PyResult<std::optional<vec::IndexFilter>> conj = read_index_filter(two.get());
  ASSERT_TRUE(conj && conj->has_value());
  const auto* all = std::get_if<vec::FilterAnd>(&(*conj)->node);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->nodes.size(), 2u);
  const auto* in = std::get_if<vec::FilterIn>(&all->nodes[0].node);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->key, "k");
  EXPECT_EQ(in->values, (std::vector<std::string>{"a", "b"}));
  const auto* last = std::get_if<vec::FilterEq>(&all->nodes[1].node);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->key, "j");
}

}  // namespace
}  // namespace quarn::py
