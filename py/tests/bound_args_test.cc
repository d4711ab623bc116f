// Argument binding against declared parameter lists: the binding error texts, declared
// defaults, the refusal of None for parameters whose default is not None, and the published
// signature docstrings.
#include "py/src/lib/bound_args.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "py/tests/python_env.h"

namespace quarn::py {
namespace {

using testing::eval;
using testing::take_error;

// Declares no parameters, so any positional or keyword argument is a binding error, and its
// signature shows only $self.
constexpr MethodSpec kHealth{"MemoryStore", "health", {}};

// All three parameters lack a default, so all are required, and missing-argument messages list
// them in this declaration order.
constexpr Param kForgetParams[] = {{"tenant_id"}, {"namespace"}, {"id"}};
constexpr MethodSpec kForget{"MemoryStore", "forget", kForgetParams};

// Each default is written as Python source. It appears verbatim in the signature doc and supplies
// the value read when the argument is absent, so "\"fact\"" reads back as fact. Only agent_id
// defaults to None.
constexpr Param kRecallParams[] = {{"query"},           {"limit", "5"},
                                   {"kind", "\"fact\""}, {"importance", "0.5"},
                                   {"explain", "True"},  {"agent_id", "None"}};
constexpr MethodSpec kRecall{"MemoryStore", "recall", kRecallParams};

// Receiver::Static drops $self from the signature doc, giving "open(path, ...)".
constexpr Param kOpenParams[] = {{"path"}, {"max_recall_limit", "100"}};
constexpr MethodSpec kOpen{"MemoryStore", "open", kOpenParams, Receiver::Static};

// Receiver::Constructor names the signature after the class ("Index(...)") and drops $self, though
// binding errors still say "Index.__new__()".
constexpr Param kNewParams[] = {{"dims"}, {"metric"}};
constexpr MethodSpec kNew{"Index", "__new__", kNewParams, Receiver::Constructor};

// One call to bind and the exact TypeError text it must raise.
struct BindCase {
  const MethodSpec* spec;
  const char* args;    // a tuple expression
  const char* kwargs;  // a dict expression
  const char* message;
};

TEST(BoundArgsTest, BindingErrorsUseTheQualifiedNameAndFixedTexts) {
  // Covers singular and plural agreement ("1 was" against "2 were"), the "from 1 to 6" range when
  // trailing parameters have defaults, and missing names joined with commas and a final "and".
  const BindCase cases[] = {
      {&kHealth, "(1,)", "{}", "MemoryStore.health() takes 0 positional arguments but 1 was given"},
      {&kHealth, "(1, 2)", "{}",
       "MemoryStore.health() takes 0 positional arguments but 2 were given"},
      {&kForget, "(1, 2, 3, 4)", "{}",
       "MemoryStore.forget() takes 3 positional arguments but 4 were given"},
      {&kRecall, "(1, 2, 3, 4, 5, 6, 7)", "{}",
       "MemoryStore.recall() takes from 1 to 6 positional arguments but 7 were given"},
      {&kHealth, "()", "{'x': 1}", "MemoryStore.health() got an unexpected keyword argument 'x'"},
      {&kForget, "('t',)", "{'tenant_id': 't'}",
       "MemoryStore.forget() got multiple values for argument 'tenant_id'"},
      {&kForget, "()", "{}",
       "MemoryStore.forget() missing 3 required positional arguments: 'tenant_id', 'namespace', "
       "and 'id'"},
      {&kForget, "('t',)", "{}",
       "MemoryStore.forget() missing 2 required positional arguments: 'namespace' and 'id'"},
      {&kForget, "()", "{'namespace': 'n', 'id': 'i'}",
       "MemoryStore.forget() missing 1 required positional argument: 'tenant_id'"},
      {&kNew, "()", "{'dims': 1, 'metric': 'l2', 'extra': 1}",
       "Index.__new__() got an unexpected keyword argument 'extra'"},
  };
  for (const BindCase& c : cases) {
    PyRef args = eval(c.args);
    PyRef kwargs = eval(c.kwargs);
    ASSERT_TRUE(args && kwargs);
    // Binding alone raises these errors; no typed reader is called.
    PyResult<BoundArgs> bound = BoundArgs::bind(*c.spec, args.get(), kwargs.get());
    // Streams the expected text as context when binding unexpectedly succeeds.
    EXPECT_FALSE(bound) << c.message;
    EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"), std::string(c.message)));
  }
}

// A null kwargs means no keyword arguments. object(1) yields nullptr for an absent argument even
// though "limit" has a default, because only the typed readers apply defaults. The final check
// shows that none of the reads left an exception pending.
TEST(BoundArgsTest, AbsentArgumentsTakeTheirDeclaredDefaults) {
  PyRef args = eval("([1.0],)");
  PyResult<BoundArgs> bound = BoundArgs::bind(kRecall, args.get(), nullptr);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->u64(1), 5u);
  EXPECT_EQ(bound->text(2), "fact");
  EXPECT_EQ(bound->f32(3), 0.5f);
  EXPECT_EQ(bound->boolean(4), true);
  EXPECT_EQ(bound->optional_text(5), std::nullopt);
  EXPECT_EQ(bound->object(1), nullptr);
  EXPECT_EQ(take_error().first, "");
}

// "importance" is given as the int 1 and read by f32 as 1.0f. The text ' a ' keeps its surrounding
// spaces.
TEST(BoundArgsTest, GivenArgumentsOverrideDefaults) {
  PyRef args = eval("([1.0], 7)");
  PyRef kwargs = eval("{'kind': 'note', 'importance': 1, 'explain': False, 'agent_id': ' a '}");
  PyResult<BoundArgs> bound = BoundArgs::bind(kRecall, args.get(), kwargs.get());
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->u64(1), 7u);
  EXPECT_EQ(bound->text(2), "note");
  EXPECT_EQ(bound->f32(3), 1.0f);
  EXPECT_EQ(bound->boolean(4), false);
  // optional_text returns a PyResult of an optional, so .value() unwraps the result and leaves the
  // optional.
  EXPECT_EQ(bound->optional_text(5).value(), std::optional<std::string>(" a "));
}

// Binding accepts None for every parameter. The refusal comes later from each typed reader, which
// prefixes its message with "argument 'name': ". For importance only that prefix is checked.
TEST(BoundArgsTest, NoneIsRefusedUnlessTheDefaultIsNone) {
  PyRef args = eval("([1.0], None, None, None, None, None)");
  PyResult<BoundArgs> bound = BoundArgs::bind(kRecall, args.get(), nullptr);
  ASSERT_TRUE(bound);
  EXPECT_FALSE(bound->u64(1));
  EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"),
                                         std::string("argument 'limit': 'NoneType' object cannot "
                                                     "be interpreted as an integer")));
  EXPECT_FALSE(bound->text(2));
  EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"),
                                         std::string("argument 'kind': 'NoneType' object cannot "
                                                     "be converted to 'str'")));
  EXPECT_FALSE(bound->f32(3));
  EXPECT_EQ(take_error().second.rfind("argument 'importance': ", 0), 0u);
  EXPECT_FALSE(bound->boolean(4));
  EXPECT_EQ(take_error().second, "argument 'explain': 'NoneType' object cannot be converted to 'bool'");
  // "agent_id" defaults to None, so an explicit None reads as nullopt with no exception.
  EXPECT_EQ(bound->optional_text(5), std::nullopt);
  EXPECT_EQ(take_error().first, "");
}

// Calling a reader that does not fit the declaration is a PanicException, not a TypeError.
// Examples are optional_text on a parameter whose default is not None, or index 9 against only six
// parameters.
TEST(BoundArgsTest, ReadingAParameterAgainstItsDeclarationIsAnInternalFailure) {
  PyRef args = eval("([1.0],)");
  PyResult<BoundArgs> bound = BoundArgs::bind(kRecall, args.get(), nullptr);
  ASSERT_TRUE(bound);
  EXPECT_FALSE(bound->optional_text(2));  // "kind" does not default to None
  EXPECT_EQ(take_error().first, "PanicException");
  EXPECT_FALSE(bound->text(9));  // no such parameter
  EXPECT_EQ(take_error().first, "PanicException");
}

// Each doc has the "name(params)\n--\n\n" form that CPython splits off into __text_signature__.
TEST(BoundArgsTest, SignatureDocsCarryTheTextSignature) {
  EXPECT_EQ(kHealth.signature_doc(), "health($self)\n--\n\n");
  EXPECT_EQ(kForget.signature_doc(), "forget($self, tenant_id, namespace, id)\n--\n\n");
  EXPECT_EQ(kRecall.signature_doc(),
            "recall($self, query, limit=5, kind=\"fact\", importance=0.5, explain=True, "
            "agent_id=None)\n--\n\n");
  EXPECT_EQ(kOpen.signature_doc(), "open(path, max_recall_limit=100)\n--\n\n");
  EXPECT_EQ(kNew.signature_doc(), "Index(dims, metric)\n--\n\n");
  // The same "Class.method()" text opens every binding error message.
  EXPECT_EQ(kRecall.qualified_name(), "MemoryStore.recall()");
}

}  // namespace
}  // namespace quarn::py
