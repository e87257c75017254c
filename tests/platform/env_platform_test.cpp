// The real platform's environment read: a set value whole, an unset one,
// and a value longer than the buffer, told by its length.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/platform.h"

namespace {

// putenv keeps the text it is given on POSIX: it lives to the process's end.
void put_env(const char *assignment) {
    static std::string kept[4];
    static int used;
    kept[used] = assignment;
    putenv(&kept[used++][0]);
}

TEST(EnvGet, ReadsSetValuesAndTellsUnsetOnes) {
    put_env("VQLOG_TEST_SET=some value");
    char value[64] = "untouched";
    size_t length = 0;
    ASSERT_TRUE(plat_env_get("VQLOG_TEST_SET", value, sizeof value, &length));
    EXPECT_STREQ(value, "some value");
    EXPECT_EQ(length, 10u);
    EXPECT_FALSE(plat_env_get("VQLOG_TEST_NEVER_SET", value, sizeof value, &length));
}

TEST(EnvGet, LongValueIsToldByItsLength) {
    const std::string long_value(5000, 'x');
    put_env(("VQLOG_TEST_LONG=" + long_value).c_str());
    char value[4096];
    size_t length = 0;
    ASSERT_TRUE(plat_env_get("VQLOG_TEST_LONG", value, sizeof value, &length));
    EXPECT_GE(length, sizeof value);
    EXPECT_LT(strlen(value), sizeof value);

    put_env(("VQLOG_TEST_FITS=" + std::string(4095, 'y')).c_str());
    ASSERT_TRUE(plat_env_get("VQLOG_TEST_FITS", value, sizeof value, &length));
    EXPECT_EQ(length, 4095u);
    EXPECT_EQ(std::string(value), std::string(4095, 'y'));
}

}  // namespace
