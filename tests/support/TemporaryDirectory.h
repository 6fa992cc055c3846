#pragma once
// A fresh directory for one test's files, removed with everything in it at
// the end of the test.

#include <filesystem>

namespace ovelith::test {

class TemporaryDirectory {
public:
    // Named after the running test and the process, so parallel runs never meet.
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

    const std::filesystem::path path;
};

} // namespace ovelith::test
