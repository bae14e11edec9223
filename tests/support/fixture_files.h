// fixture_files.h - the bytes of a test fixture by its path below
// tests/fixtures, with a test failure when it cannot be read.
#ifndef EMLTEST_FIXTURE_FILES_H
#define EMLTEST_FIXTURE_FILES_H

#include <gtest/gtest.h>

#include <string>

#include "emlhost_lib.h"

namespace emltest {

inline std::string fixtureBytes(const std::string &relative) {
    std::string bytes;
    EXPECT_TRUE(emlhost::readFile(std::string(EML_FIXTURE_DIR) + "/" + relative, bytes)) << relative;
    return bytes;
}

}  // namespace emltest

#endif  // EMLTEST_FIXTURE_FILES_H
