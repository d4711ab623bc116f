// Display and debug texts of every MemoryError variant.
#include "ltm/src/lib/error.h"

#include <gtest/gtest.h>

namespace quarn::ltm {
namespace {

// Each display is the code's name in brackets, a space, then the variant's own sentence with its
// fields filled in. The revision conflict uses the largest 64-bit value to show that numbers print
// in full and unsigned.
TEST(MemoryErrorTest, DisplaysEveryCodeWithItsTemplate) {
  struct Case {
    MemoryError error;
    const char* display;
  };
  const Case cases[] = {
      {MemoryError::invalid_scope("tenant_id must not be empty"),
       "[INVALID_SCOPE] tenant_id must not be empty"},
      {MemoryError::dimension_mismatch(384, 3),
       "[DIMENSION_MISMATCH] Dimension mismatch: expected 384, got 3"},
      {MemoryError::embedding_model_mismatch("m1", "m2"),
       "[EMBEDDING_MODEL_MISMATCH] Embedding model mismatch: expected m1, got m2"},
      {MemoryError::not_found("abc"), "[NOT_FOUND] Memory record not found: abc"},
      {MemoryError::revision_conflict("abc", 3, 18446744073709551615ULL),
       "[REVISION_CONFLICT] Revision conflict for record abc: expected revision 3, current "
       "revision 18446744073709551615"},
      {MemoryError::store_busy("x"), "[STORE_BUSY] Store is busy or locked: x"},
      {MemoryError::recovery_required("x"),
       "[RECOVERY_REQUIRED] Recovery required before store can be accessed: x"},
      {MemoryError::corrupt_store("x"), "[CORRUPT_STORE] Corrupt store state: x"},
      {MemoryError::encryption_key_unavailable("x"),
       "[ENCRYPTION_KEY_UNAVAILABLE] Encryption key unavailable: x"},
      {MemoryError::policy_denied("x"),
       "[POLICY_DENIED] Policy denied memory operation: x"},
      {MemoryError::invalid_filter("x"), "[INVALID_FILTER] Invalid filter: x"},
      {MemoryError::invalid_input("x"), "[INVALID_INPUT] Invalid input parameter: x"},
      {MemoryError::io_error("x"), "[IO_ERROR] I/O error: x"},
      {MemoryError::database_error("x"), "[DATABASE_ERROR] Database error: x"},
  };
  // Only the display text is checked here; debug texts are covered in the last test.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
  }
}

TEST(MemoryErrorTest, CodeIsStoredNotDerivedFromVariant) {
  // A variant may carry another code; the display follows the stored code.
  const MemoryError error{ErrorCode::DatabaseError, MemoryError::InvalidInput{"bad"}};
  // The bracketed prefix comes from the stored DatabaseError code, while the sentence comes from
  // the InvalidInput variant.
  EXPECT_EQ(error.display(), "[DATABASE_ERROR] Invalid input parameter: bad");
}

// Debug text is the variant name, then its fields in braces, starting with the code. String fields
// are quoted, and an inner quote is escaped with a backslash, so the id a"b is shown as "a\"b".
TEST(MemoryErrorTest, DebugNamesVariantAndFields) {
  EXPECT_EQ(MemoryError::revision_conflict("a\"b", 1, 2).debug(),
            "RevisionConflict { code: REVISION_CONFLICT, id: \"a\\\"b\", expected: 1, "
            "current: 2 }");
  EXPECT_EQ(MemoryError::io_error("disk").debug(),
            "IoError { code: IO_ERROR, message: \"disk\" }");
}

}  // namespace
}  // namespace quarn::ltm
