// One GL context for the whole test process, made before the first test and
// released after the last. Fixtures that need GL derive from GLTest, which fails
// (never skips) when the context could not be made.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/GLContext.h"

namespace testsupport {

host::GLContext* Context();
const std::string& ContextError();

class GLTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Context(), nullptr) << "no OpenGL 4.1 core context: " << ContextError(); }
};

}  // namespace testsupport
