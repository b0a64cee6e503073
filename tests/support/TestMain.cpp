#include <memory>

#include "support/TestContext.h"

namespace testsupport {
namespace {

std::unique_ptr<host::GLContext> context;
std::string contextError;
[[maybe_unused]] host::GLContext* keptAtExit = nullptr;

class ContextEnvironment : public ::testing::Environment {
public:
    void SetUp() override { context = host::GLContext::Create(contextError); }
    void TearDown() override {
#ifdef CORVANE_KEEP_GL_AT_EXIT
        // Sanitizer builds keep the context, and with it the GL driver, loaded until the process
        // ends: the driver's own blocks then stay reachable and its code can be named in reports.
        keptAtExit = context.release();
#else
        context.reset();
#endif
    }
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
