/*
 * Exercises the two tools other tests use to catch side effects: a snapshot of GL state and a
 * census of GL objects. Each test records a starting point, makes known changes, and checks that
 * exactly those are reported. It then undoes them and checks that nothing differs any more.
 */
#include <string>
#include <vector>

#include "support/TestContext.h"
#include "host/GLState.h"
#include "host/HostGL.h"

namespace testsupport {
namespace {

using GLStateTest = GLTest;

TEST_F(GLStateTest, SnapshotNamesWhatChanged) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    const auto before = host::GLStateSnapshot::Capture();

    // Unit 0 is made active again before the capture, so the binding on unit 1 is a difference and
    // the active unit is not.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_BLEND);
    const auto changed = host::GLStateSnapshot::Capture();
    EXPECT_NE(before, changed);
    const std::string diff = host::Diff(before, changed);
    EXPECT_NE(diff.find("texture unit 1 2D texture: 0 -> " + std::to_string(texture)), std::string::npos) << diff;
    EXPECT_NE(diff.find("blend: off -> on"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("active texture unit"), std::string::npos) << diff;

    // Capturing looks at other units but leaves the active one alone.
    glActiveTexture(GL_TEXTURE2);
    EXPECT_EQ(host::GLStateSnapshot::Capture().activeTextureUnit, 2u);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE2);

    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);
    const auto restored = host::GLStateSnapshot::Capture();
    EXPECT_EQ(before, restored) << host::Diff(before, restored);
    glDeleteTextures(1, &texture);
}

TEST_F(GLStateTest, CensusFindsObjectsThatOutliveTheSnapshot) {
    const auto before = host::GLObjectCensus::Take();

    GLuint kept = 0, dropped = 0, framebuffer = 0;
    glGenTextures(1, &kept);
    glBindTexture(GL_TEXTURE_2D, kept);  // a generated name becomes an object when first bound
    glGenTextures(1, &dropped);
    glBindTexture(GL_TEXTURE_2D, dropped);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Deleted before the second census, so it must not be reported, just like the framebuffer
    // below.
    glDeleteTextures(1, &dropped);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);

    const auto after = host::GLObjectCensus::Take();
    // The comparison is of whole lists, so the order counts too: textures come before shaders.
    EXPECT_EQ(after.NewSince(before),
              (std::vector<std::string>{"texture " + std::to_string(kept), "shader " + std::to_string(shader)}));
    // The later census holds everything the earlier one does, so the reverse question finds
    // nothing.
    EXPECT_TRUE(before.NewSince(after).empty());

    glDeleteTextures(1, &kept);
    glDeleteShader(shader);
    EXPECT_TRUE(host::GLObjectCensus::Take().NewSince(before).empty());
}

}  // namespace
}  // namespace testsupport
