/*
 * Turns a context request into the versions to try, in order, and into wording for messages, then
 * compares what the current context reports with that request.
 */
#include "host/GLContextRequest.h"

namespace host::request {

std::vector<Version> VersionsToAskFor(const ContextOptions& options) {
    // Only major decides: when it is 0 the minor is ignored, so its default of 1 does not shorten
    // the list.
    if (options.major != 0) return {{options.major, options.minor}};
    return {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}};
}

bool IsCore(const ContextOptions& options) { return options.profile == ContextOptions::Profile::Core; }

std::string Describe(const ContextOptions& options) {
    const std::string version = options.major == 0 ? std::string("newest")
                                                   : std::to_string(options.major) + "." + std::to_string(options.minor);
    return "OpenGL " + version + (IsCore(options) ? " core" : " compatibility");
}

std::string CheckCurrentContext(const ContextOptions& options) {
    // A query that fails leaves its zero in place, and the test below then rejects the context.
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    const bool core = IsCore(options);
    const char* profileName = core ? "core" : "compatibility";
    const bool profileMatches = profile & (core ? GL_CONTEXT_CORE_PROFILE_BIT : GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    // 4.1 gives 41 and passes, 3.3 gives 33 and fails; the floor stays 4.1 even when the options
    // name a higher version.
    if (major * 10 + minor >= 41 && profileMatches) return {};
    return "the context is OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
           (profileMatches ? std::string(" ") + profileName : std::string(" (not ") + profileName + ")") +
           ", not 4.1 " + profileName + " or later (renderer " + GLString(GL_RENDERER) + ")";
}

std::string GLString(GLenum name) {
#if defined(_WIN32)
    if (!glGetString) return {};  // resolved once a context is current
#endif
    const GLubyte* text = glGetString(name);
    // Constructing a std::string from a null pointer is undefined, hence the test.
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace host::request
