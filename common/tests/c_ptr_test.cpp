/*
 * Uses a counting deleter to check that a c_ptr frees its object once, that a move frees nothing,
 * and that release gives up ownership.
 */
#include "common/c_ptr.h"

#include <gtest/gtest.h>

namespace {

int freed = 0;
int last_value = 0;
void count_free(int* p) {
    ++freed;
    last_value = *p;
    delete p;
}

TEST(CPtr, FreesOnceWithItsFunctionAndNeverPassesNull) {
    freed = 0;
    {
        cvha::c_ptr<int, count_free> p(new int(7));
        cvha::c_ptr<int, count_free> empty;
        cvha::c_ptr<int, count_free> moved = std::move(p);
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(last_value, 7);

    cvha::c_ptr<int, count_free> kept(new int(8));
    int* raw = kept.release();
    kept.reset();
    // Still 1, because release left reset nothing to free.
    EXPECT_EQ(freed, 1);
    delete raw;
}

}  // namespace
