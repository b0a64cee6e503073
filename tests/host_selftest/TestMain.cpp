/*
 * Runs the tests under a GoogleTest environment that fills the two file-level variables read by
 * Context() and ContextError(), so Context() is null until SetUp has run and again after TearDown.
 */
#include "TestContext.h"

#include <memory>

namespace hosttest {

namespace {

std::unique_ptr<host::GLContext> context;
std::string contextError;

class ContextEnvironment : public ::testing::Environment {
public:
    void SetUp() override { context = host::GLContext::Create(contextError); }
    void TearDown() override { context.reset(); }
};

}  // namespace

host::GLContext* Context() { return context.get(); }
const std::string& ContextError() { return contextError; }

}  // namespace hosttest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new hosttest::ContextEnvironment);
    return RUN_ALL_TESTS();
}
