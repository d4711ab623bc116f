// Scalar readers: what each accepts, what it refuses, and with which exception. Type
// mismatches are TypeError; range and encoding failures keep their own exception types.
#include "py/src/lib/scalar_readers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "py/tests/python_env.h"

namespace quarn::py {
namespace {

using testing::eval;
using testing::take_error;

// The value read from `expression`, or nullopt (with the exception name in `error`).
template <typename T, typename Read>
std::optional<T> read_expr(const char* expression, Read read, std::string* error) {
  // An eval failure is tagged "eval failed: ..." so a broken expression is not mistaken for a
  // reader's exception name.
  PyRef object = eval(expression);
  if (!object) {
    *error = "eval failed: " + take_error().second;
    return std::nullopt;
  }
  // read is any callable from PyObject* to PyResult<T>, such as read_bool or read_text.
  PyResult<T> value = read(object.get());
  if (value) return *value;
  *error = take_error().first;
  return std::nullopt;
}

// Fails the test when reading raises, printing the exception name; otherwise compares the value.
template <typename T, typename Read>
void expect_value(const char* expression, Read read, const T& expected) {
  std::string error;
  std::optional<T> value = read_expr<T>(expression, read, &error);
  ASSERT_TRUE(value.has_value()) << expression << ": " << error;
  EXPECT_EQ(*value, expected) << expression;
}

// Expects the read to fail with exactly the named exception type.
template <typename T, typename Read>
void expect_error(const char* expression, Read read, const std::string& expected) {
  std::string error;
  std::optional<T> value = read_expr<T>(expression, read, &error);
  EXPECT_FALSE(value.has_value()) << expression;
  EXPECT_EQ(error, expected) << expression;
}

// There is no truthiness conversion: 1, 0, 1.0, 'True' and np.int64(1) are all TypeError, while
// np.bool_ values are accepted.
TEST(ScalarReadersTest, BooleansAreTrueFalseAndNumpyBoolsOnly) {
  expect_value<bool>("True", read_bool, true);
  expect_value<bool>("False", read_bool, false);
  expect_value<bool>("np.True_", read_bool, true);
  expect_value<bool>("np.bool_(False)", read_bool, false);
  for (const char* refused : {"1", "0", "None", "'True'", "1.0", "np.int64(1)"}) {
    expect_error<bool>(refused, read_bool, "TypeError");
  }
}

// Accepts exactly -2**63 to 2**63 - 1, so 2**63 overflows. Floats and str are TypeError rather
// than truncated or parsed.
TEST(ScalarReadersTest, SignedIntegers) {
  expect_value<std::int64_t>("-2**63", read_i64, std::numeric_limits<std::int64_t>::min());
  expect_value<std::int64_t>("2**63 - 1", read_i64, std::numeric_limits<std::int64_t>::max());
  expect_value<std::int64_t>("np.int32(-7)", read_i64, -7);
  expect_error<std::int64_t>("2**63", read_i64, "OverflowError");
  expect_error<std::int64_t>("1.0", read_i64, "TypeError");
  expect_error<std::int64_t>("'1'", read_i64, "TypeError");
}

// -1 is OverflowError rather than wrapping to 2**64 - 1. NumPy unsigned scalars are accepted.
TEST(ScalarReadersTest, UnsignedIntegers) {
  expect_value<std::uint64_t>("2**64 - 1", read_u64, std::numeric_limits<std::uint64_t>::max());
  expect_value<std::uint64_t>("np.uint8(200)", read_u64, 200u);
  expect_error<std::uint64_t>("-1", read_u64, "OverflowError");
  expect_error<std::uint64_t>("2**64", read_u64, "OverflowError");
  expect_error<std::uint64_t>("3.0", read_u64, "TypeError");
}

// Ints are accepted. 1e40 exceeds the float maximum (about 3.4e38) and narrows to infinity without
// error. 10**400 cannot even become a double and raises OverflowError.
TEST(ScalarReadersTest, FloatsAreNarrowedToSinglePrecision) {
  expect_value<float>("0.1", read_f32, 0.1f);
  expect_value<float>("3", read_f32, 3.0f);
  expect_value<float>("np.float64(0.25)", read_f32, 0.25f);
  expect_value<float>("1e40", read_f32, std::numeric_limits<float>::infinity());
  expect_error<float>("'1.0'", read_f32, "TypeError");
  expect_error<float>("None", read_f32, "TypeError");
  expect_error<float>("10**400", read_f32, "OverflowError");
}

// A lone surrogate has no UTF-8 encoding and raises UnicodeEncodeError. bytes are a TypeError,
// while a str subclass reads like str.
TEST(ScalarReadersTest, TextIsUtf8OfStrAndItsSubclasses) {
  testing::run("class Name(str): pass\n");
  expect_value<std::string>("'gr\\u00fc\\u00df'", read_text, "gr\xc3\xbc\xc3\x9f");
  expect_value<std::string>("Name('x')", read_text, "x");
  expect_error<std::string>("'a\\ud800'", read_text, "UnicodeEncodeError");
  expect_error<std::string>("b'x'", read_text, "TypeError");
}

// name_argument_error prefixes "argument 'path': " only to a pending TypeError and leaves an
// OverflowError untouched. Its return value is ignored here.
TEST(ScalarReadersTest, NamingAnArgumentOnlyRewritesTypeErrors) {
  PyErr_SetString(PyExc_TypeError, "expected str");
  (void)name_argument_error("path");
  EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"),
                                         std::string("argument 'path': expected str")));
  PyErr_SetString(PyExc_OverflowError, "too big");
  (void)name_argument_error("path");
  EXPECT_EQ(take_error(), std::make_pair(std::string("OverflowError"), std::string("too big")));
}

}  // namespace
}  // namespace quarn::py
