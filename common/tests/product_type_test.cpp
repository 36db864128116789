/*
 * Checks that the product type is read from its file as a single number from 1 to 5, with blanks
 * around it allowed, and that other content is refused.
 */
#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/product_type.h"
#include "tests/support/sandbox.h"

namespace {

class ProductType : public ::testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
};

TEST_F(ProductType, ReadsEachValidValue) {
    for (int v = 1; v <= 5; ++v) {
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, std::to_string(v) + "\n");
        int type = 0;
        ASSERT_EQ(read_product_type_setting(&type), 0);
        EXPECT_EQ(type, v);
    }
}

TEST_F(ProductType, RefusesMissingOrMalformedSetting) {
    // 7 is outside the valid range, so finding it unchanged at the end shows that no refused read
    // stored a value.
    int type = 7;
    EXPECT_EQ(read_product_type_setting(&type), -1);  // no file
    for (const char* bad : {"", "\n", "0\n", "6\n", "12\n", "x\n", "1 2\n", "-1\n"}) {
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, bad);
        EXPECT_EQ(read_product_type_setting(&type), -1) << '"' << bad << '"';
    }
    EXPECT_EQ(type, 7);
    EXPECT_EQ(read_product_type_setting(nullptr), -1);
}

TEST_F(ProductType, AcceptsSurroundingBlanks) {
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, " 4 \r\n");
    int type = 0;
    ASSERT_EQ(read_product_type_setting(&type), 0);
    EXPECT_EQ(type, 4);
}

}  // namespace
