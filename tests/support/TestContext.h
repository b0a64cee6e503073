// One GL context for the whole test process, made before the first test and
// released after the last. Fixtures that need GL derive from GLTest, which fails
// (never skips) when the context could not be made.
//
// The kind of context comes from the command line, so the same tests run in every
// context a host may give:
//   --gl-context=core           OpenGL 4.1 core profile, what FFGL hosts promise (the default)
//   --gl-context=newest         the newest core profile the driver offers
//   --gl-context=compatibility  a compatibility-profile context, 4.1 or later
//   --gl-context=debug          4.1 core with KHR_debug: a callback collects every message of
//                               type error, undefined behaviour, portability or performance
//                               with severity medium or high, and a test during which one
//                               arrives fails, listing them (set-up, frames and teardown of the
//                               plugin all happen inside the tests)
// Words combine with commas: --gl-context=compatibility,debug.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/GLContext.h"

namespace testsupport {

host::GLContext* Context();
const std::string& ContextError();
// What the command line asked for, and a line naming it ("4.1 core, debug").
const host::ContextOptions& RequestedContext();
std::string DescribeRequestedContext();

// Debug contexts: the counted messages since the last call, which forgets them.
std::vector<std::string> TakeDebugMessages();

class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Context(), nullptr) << "no OpenGL context (" << DescribeRequestedContext() << "): " << ContextError();
    }
};

}  // namespace testsupport
