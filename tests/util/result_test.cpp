#include "util/result.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vistamat {
namespace {

// Reading the side a result does not hold is a programming error, caught
// in every build rather than read from memory that is not there.
TEST(Result, ReadingTheSideItDoesNotHoldThrowsALogicError) {
    const Result<int> number = 7;
    const Result<int> refused = Error{"refusé"};
    const Result<void> done;
    const Result<void> failed = Error{"échec"};

    EXPECT_EQ(number.value(), 7);
    EXPECT_EQ(refused.error(), "refusé");
    EXPECT_EQ(failed.error(), "échec");

    EXPECT_THROW((void)number.error(), std::logic_error);
    EXPECT_THROW((void)number.failure(), std::logic_error);
    EXPECT_THROW((void)refused.value(), std::logic_error);
    EXPECT_THROW((void)Result<std::string>(Error{"x"}).value(), std::logic_error);
    EXPECT_THROW((void)done.error(), std::logic_error);
    EXPECT_THROW((void)done.failure(), std::logic_error);
}

}  // namespace
}  // namespace vistamat
