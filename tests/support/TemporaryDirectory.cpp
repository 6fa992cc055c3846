/*
 * Makes a directory whose name joins the process ID with the running test's suite and name, and
 * removes it on destruction.
 */
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace ovelith::test {

namespace {
std::filesystem::path uniquePath()
{
    // Null outside a running test, so construct the directory within one.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path()
        / ("ovelith-" + std::to_string(getpid()) + "-" + test->test_suite_name() + "-" + test->name());
}
} // namespace

TemporaryDirectory::TemporaryDirectory() : path(uniquePath())
{
    std::filesystem::create_directories(path);
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Takes any removal error, so that the destructor does not throw for it.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace ovelith::test
