/*
 * Asks GL for the version and profile, and the context object for its strings, to prove that tests
 * run on a core profile of major version 4 rendered by llvmpipe.
 */
#include <string>

#include "support/TestContext.h"
#include "host/HostGL.h"

namespace testsupport {
namespace {

using ContextTest = GLTest;

TEST_F(ContextTest, IsOpenGL4CoreOnLlvmpipe) {
    GLint major = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_EQ(major, 4);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << "profile mask " << profile;
    // Searching back from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(Context()->Version().rfind("4.", 0), 0u) << Context()->Version();
    EXPECT_NE(Context()->Renderer().find("llvmpipe"), std::string::npos) << Context()->Renderer();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace testsupport
