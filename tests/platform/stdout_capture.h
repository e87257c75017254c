// Tests that send standard output to a file: GoogleTest prints its results on
// standard output too, so every failure is also reported on standard error,
// where CTest still shows it.
#ifndef STDOUT_CAPTURE_H
#define STDOUT_CAPTURE_H

#include <gtest/gtest.h>

#include <stdio.h>

namespace stdout_capture {

class FailuresToStderr : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult &result) override {
        if (!result.failed()) return;
        fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "?",
                result.line_number(), result.message());
    }
};

inline const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
    return true;
}();

}  // namespace stdout_capture

#endif
