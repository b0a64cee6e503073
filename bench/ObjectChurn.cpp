/*
 * Finds GL objects made, deleted or replaced between two censuses. ObjectWatch stores one census
 * and labels what it lists; Since takes a second, compares the name lists both ways, then checks
 * the label of each name found in both. Both steps call GL, so the context must be current.
 */
#include "bench/ObjectChurn.h"

#include <algorithm>
#include <cstring>

#include "host/HostGL.h"

namespace bench {
namespace {

constexpr const char* kLabel = "corvane-bench watched";

// GL object namespaces in the census's order of kinds.
const GLenum kIdentifiers[host::GLObjectCensus::kKindCount] = {
    GL_TEXTURE, GL_FRAMEBUFFER, GL_PROGRAM, GL_SHADER, GL_SAMPLER, GL_VERTEX_ARRAY, GL_BUFFER};
const char* const kKindNames[host::GLObjectCensus::kKindCount] = {
    "texture", "framebuffer", "program", "shader", "sampler", "vertex array", "buffer"};

bool HasLabel(GLenum identifier, GLuint name) {
    char label[64] = {};
    GLsizei length = 0;
    glGetObjectLabel(identifier, name, sizeof label, &length, label);
    return std::strcmp(label, kLabel) == 0;
}

}  // namespace

ObjectWatch::ObjectWatch() : before(host::GLObjectCensus::Take()) {
    for (int kind = 0; kind < host::GLObjectCensus::kKindCount; ++kind)
        for (uint32_t name : before.live[kind]) glObjectLabel(kIdentifiers[kind], name, -1, kLabel);
}

ObjectChurn ObjectWatch::Since() const {
    const host::GLObjectCensus after = host::GLObjectCensus::Take();
    ObjectChurn churn;
    churn.made = after.NewSince(before);
    churn.deleted = before.NewSince(after);
    for (int kind = 0; kind < host::GLObjectCensus::kKindCount; ++kind) {
        const auto& now = after.live[kind];
        for (uint32_t name : before.live[kind]) {
            // The binary search needs each census list in ascending order. If texture 7 is deleted
            // and a new one gets name 7, both lists hold 7, but the new object has no label and
            // becomes "texture 7".
            if (std::binary_search(now.begin(), now.end(), name) && !HasLabel(kIdentifiers[kind], name))
                churn.replaced.push_back(std::string(kKindNames[kind]) + " " + std::to_string(name));
        }
    }
    return churn;
}

}  // namespace bench
