#include <memory>

#include "support/TestContext.h"

namespace testsupport {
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

}  // namespace testsupport

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::ContextEnvironment);
    return RUN_ALL_TESTS();
}
