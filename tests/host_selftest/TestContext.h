// One GL context for the whole test process, made before the first test and released after the
// last. Tests that need GL derive their fixture from GLTest, which fails (never skips) when the
// context could not be made.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/GLContext.h"

namespace hosttest {

host::GLContext* Context();
const std::string& ContextError();

class GLTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Context(), nullptr) << ContextError(); }
};

}  // namespace hosttest
