/*
 * Records the GL state and the live object names of the current context, so that two records taken
 * around some work can be compared. Snapshots are turned into labelled text by Fields, and
 * equality, Describe and Diff all work on that text, which keeps them in agreement. The census
 * asks GL about each name in a range and later lists the names that were added. A context must be
 * current, with its functions loaded, for Capture and Take; comparing needs no GL.
 */
#include "host/GLState.h"

#include <algorithm>
#include <sstream>

#include "host/HostGL.h"

namespace host {

namespace {

// Also serves for enum values such as GL_ACTIVE_TEXTURE, as glGetIntegerv returns both kinds as
// integers.
uint32_t GetName(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return static_cast<uint32_t>(value);
}

// Every field as a labelled text value, in one order, for Describe() and Diff().
std::vector<std::pair<std::string, std::string>> Fields(const GLStateSnapshot& s) {
    auto flag = [](bool value) { return std::string(value ? "on" : "off"); };
    auto number = [](uint32_t value) { return std::to_string(value); };
    std::ostringstream viewport;
    // Position then size, for example "0,0 1920x1080".
    viewport << s.viewport[0] << "," << s.viewport[1] << " " << s.viewport[2] << "x" << s.viewport[3];
    std::string mask;
    // A channel that is masked off shows as a dash, so writing only red and alpha gives "R--A".
    for (int i = 0; i < 4; ++i) mask += s.colorMask[i] ? "RGBA"[i] : '-';
    return {
        {"viewport", viewport.str()},
        {"blend", flag(s.blend)},
        {"scissor test", flag(s.scissorTest)},
        {"depth test", flag(s.depthTest)},
        {"draw framebuffer", number(s.drawFramebuffer)},
        {"read framebuffer", number(s.readFramebuffer)},
        {"texture unit 0 2D texture", number(s.texture2D[0])},
        {"texture unit 1 2D texture", number(s.texture2D[1])},
        {"texture unit 2 2D texture", number(s.texture2D[2])},
        {"texture unit 0 sampler", number(s.sampler0)},
        {"program", number(s.program)},
        {"active texture unit", number(s.activeTextureUnit)},
        {"vertex array", number(s.vertexArray)},
        {"array buffer", number(s.arrayBuffer)},
        {"colour mask", mask},
    };
}

// The order must match the Kind enum, because kind is the index; kind must be below kKindCount.
const char* KindName(int kind) {
    static const char* const names[GLObjectCensus::kKindCount] = {
        "texture", "framebuffer", "program", "shader", "sampler", "vertex array", "buffer"};
    return names[kind];
}

// The glIs functions answer true only for names that have become objects: a name from
// glGenTextures that was never bound does not count as a texture yet.
bool IsLive(int kind, GLuint name) {
    switch (kind) {
        case GLObjectCensus::kTexture: return glIsTexture(name);
        case GLObjectCensus::kFramebuffer: return glIsFramebuffer(name);
        case GLObjectCensus::kProgram: return glIsProgram(name);
        case GLObjectCensus::kShader: return glIsShader(name);
        case GLObjectCensus::kSampler: return glIsSampler(name);
        case GLObjectCensus::kVertexArray: return glIsVertexArray(name);
        case GLObjectCensus::kBuffer: return glIsBuffer(name);
        default: return false;
    }
}

}  // namespace

GLStateSnapshot GLStateSnapshot::Capture() {
    GLStateSnapshot s;
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.blend = glIsEnabled(GL_BLEND);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.drawFramebuffer = GetName(GL_DRAW_FRAMEBUFFER_BINDING);
    s.readFramebuffer = GetName(GL_READ_FRAMEBUFFER_BINDING);
    s.program = GetName(GL_CURRENT_PROGRAM);
    s.vertexArray = GetName(GL_VERTEX_ARRAY_BINDING);
    s.arrayBuffer = GetName(GL_ARRAY_BUFFER_BINDING);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) s.colorMask[i] = mask[i] == GL_TRUE;

    // Saved before the loop, which has to switch units because texture and sampler bindings are
    // queried for the active unit. GL reports an enum, so GL_TEXTURE0 + 2 is stored as 2.
    const GLenum activeUnit = GetName(GL_ACTIVE_TEXTURE);
    s.activeTextureUnit = activeUnit - GL_TEXTURE0;
    for (GLenum unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        s.texture2D[unit] = GetName(GL_TEXTURE_BINDING_2D);
        if (unit == 0) s.sampler0 = GetName(GL_SAMPLER_BINDING);
    }
    // Without this the capture would itself change the state it is meant to observe.
    glActiveTexture(activeUnit);
    return s;
}

// A field missing from Fields would be ignored here as well as in Diff, so a new member has to be
// added there too.
bool GLStateSnapshot::operator==(const GLStateSnapshot& other) const { return Fields(*this) == Fields(other); }

std::string GLStateSnapshot::Describe() const {
    std::string text;
    for (const auto& [name, value] : Fields(*this)) text += name + ": " + value + "\n";
    return text;
}

std::string Diff(const GLStateSnapshot& before, const GLStateSnapshot& after) {
    const auto a = Fields(before), b = Fields(after);
    std::string text;
    // Fields yields the same labels in the same order for any snapshot, so equal indices refer to
    // the same field.
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].second != b[i].second) text += a[i].first + ": " + a[i].second + " -> " + b[i].second + "\n";
    }
    return text;
}

// Makes one GL query per kind and name, so the cost grows with maxName; names above it are not
// seen. Name 0 is skipped because it never denotes an object.
GLObjectCensus GLObjectCensus::Take(uint32_t maxName) {
    GLObjectCensus census;
    for (int kind = 0; kind < kKindCount; ++kind) {
        for (GLuint name = 1; name <= maxName; ++name) {
            if (IsLive(kind, name)) census.live[kind].push_back(name);
        }
    }
    return census;
}

std::vector<std::string> GLObjectCensus::NewSince(const GLObjectCensus& before) const {
    std::vector<std::string> added;
    for (int kind = 0; kind < kKindCount; ++kind) {
        for (uint32_t name : live[kind]) {
            const auto& old = before.live[kind];
            // The binary search relies on Take having pushed names in ascending order. A census
            // filled in another way must be sorted too.
            if (!std::binary_search(old.begin(), old.end(), name)) {
                added.push_back(std::string(KindName(kind)) + " " + std::to_string(name));
            }
        }
    }
    return added;
}

}  // namespace host
