/*
 * Checks two fixed identifiers: the app group name, which has no container directory on Linux, and
 * the shared logging category's name. The category must be the same object on every call.
 */
#include "SharedModels/AppGroup.h"
#include "SharedModels/Logging.h"

#include <gtest/gtest.h>

#include <cstring>

namespace veltrane {
namespace {

TEST(AppGroupTest, IdentifierAndNoContainerOnLinux) {
    EXPECT_EQ(AppGroup::identifier(), QStringLiteral("group.com.sarnolt.app.shared"));
    EXPECT_FALSE(AppGroup::containerURL().has_value());
}

TEST(LoggingTest, SharedLoggerIsOneCategoryNamedAfterSubsystemAndCategory) {
    const QLoggingCategory& category = snLogger();
    EXPECT_STREQ(category.categoryName(), "com.sarnolt.app.app");
    // Created once: every use gets the same category.
    EXPECT_EQ(&category, &snLogger());
}

} // namespace
} // namespace veltrane
