// Checks for tests that a plugin leaves the host's GL state and object names as it found them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The pieces of GL state a host relies on after calling a plugin.
struct GLStateSnapshot {
    int viewport[4] = {};
    bool blend = false;
    bool scissorTest = false;
    bool depthTest = false;
    uint32_t drawFramebuffer = 0;
    uint32_t readFramebuffer = 0;
    uint32_t texture2D[3] = {};  // GL_TEXTURE_2D bound on units 0, 1, 2
    uint32_t sampler0 = 0;       // sampler bound on unit 0
    uint32_t program = 0;
    uint32_t activeTextureUnit = 0;  // 0 for GL_TEXTURE0
    uint32_t vertexArray = 0;
    uint32_t arrayBuffer = 0;
    bool colorMask[4] = {};

    // Reads the current state; the active texture unit is left as it was.
    static GLStateSnapshot Capture();

    bool operator==(const GLStateSnapshot& other) const;
    bool operator!=(const GLStateSnapshot& other) const { return !(*this == other); }

    std::string Describe() const;
};

// One line per field that differs, "name: before -> after"; empty when equal.
std::string Diff(const GLStateSnapshot& before, const GLStateSnapshot& after);

// Which object names are live, for each kind of GL object.
struct GLObjectCensus {
    enum Kind { kTexture, kFramebuffer, kProgram, kShader, kSampler, kVertexArray, kBuffer, kKindCount };

    std::vector<uint32_t> live[kKindCount];

    // Probes names 1..maxName with glIsTexture, glIsFramebuffer, ...
    static GLObjectCensus Take(uint32_t maxName = 4096);

    // Objects live now that were not live in `before`, e.g. "texture 7".
    std::vector<std::string> NewSince(const GLObjectCensus& before) const;
};

}  // namespace host
