/*
 * Builds the test process's GL context from the command line and turns counted driver debug
 * messages into test failures. main parses the arguments into the shared request before it
 * registers the environment, which creates the context when the run starts. In a debug context the
 * driver's callback adds messages to one mutex-guarded list, and TakeDebugMessages empties it at
 * each boundary: after the start-up check, at each test's start and end, and after the context is
 * gone. Whoever empties the list decides which test, or none, a message is charged to.
 */
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostGL.h"
#include "support/TestContext.h"

namespace testsupport {
namespace {

// Null until the environment's SetUp succeeds, and null again after its TearDown; GLTest takes
// null as a failure and prints contextError.
std::unique_ptr<host::GLContext> context;
std::string contextError;
host::ContextOptions requested;

// Debug messages that count: the kinds a plugin's own calls may cause and must not.
bool Counted(GLenum type, GLenum severity) {
    const bool kind = type == GL_DEBUG_TYPE_ERROR || type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR ||
                      type == GL_DEBUG_TYPE_PORTABILITY || type == GL_DEBUG_TYPE_PERFORMANCE;
    // Both halves must hold: a performance message of low severity is dropped, and so is a high
    // one of a type not listed above.
    return kind && (severity == GL_DEBUG_SEVERITY_MEDIUM || severity == GL_DEBUG_SEVERITY_HIGH);
}

// Messages a driver raises on its own, outside anything a caller did wrong, left out of the count
// by id. None is needed on Mesa llvmpipe (Linux, and Wine on it); an entry needs its reason.
struct ExcludedMessage {
    GLuint id;
    const char* reason;
};
const std::vector<ExcludedMessage> kExcludedMessages = {};

// Guards debugMessages only; outsideTests is touched just by the listener and the environment, not
// by the callback.
std::mutex debugMutex;
std::vector<std::string> debugMessages;  // counted, not yet reported
std::vector<std::string> outsideTests;   // counted between tests, reported at the end

// One switch serves types, severities and sources, because their GL enum values do not overlap.
const char* Name(GLenum value) {
    switch (value) {
        case GL_DEBUG_TYPE_ERROR: return "error";
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "undefined behaviour";
        case GL_DEBUG_TYPE_PORTABILITY: return "portability";
        case GL_DEBUG_TYPE_PERFORMANCE: return "performance";
        case GL_DEBUG_SEVERITY_HIGH: return "high";
        case GL_DEBUG_SEVERITY_MEDIUM: return "medium";
        case GL_DEBUG_SOURCE_API: return "API";
        case GL_DEBUG_SOURCE_SHADER_COMPILER: return "shader compiler";
        case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "window system";
        case GL_DEBUG_SOURCE_THIRD_PARTY: return "third party";
        case GL_DEBUG_SOURCE_APPLICATION: return "application";
        default: return "other";
    }
}

void APIENTRY OnDebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void*) {
    if (!Counted(type, severity)) return;
    for (const ExcludedMessage& excluded : kExcludedMessages)
        if (excluded.id == id) return;
    std::ostringstream text;
    // A negative length means that the message is null-terminated; otherwise exactly length
    // characters are taken.
    text << Name(type) << ", " << Name(severity) << ", from " << Name(source) << ", id " << id << ": "
         << (length >= 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message));
    std::lock_guard<std::mutex> lock(debugMutex);
    debugMessages.push_back(text.str());
}

// Turns the debug output on and proves that the callback hears an error. Empty when it works.
std::string StartDebugOutput() {
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    if (!(flags & GL_CONTEXT_FLAG_DEBUG_BIT)) return "the driver gave no debug context";
#if defined(_WIN32)
    if (!glDebugMessageCallback) return "the driver has no glDebugMessageCallback";
#endif
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output makes the driver call back before the offending GL call returns. Without
    // it a message could arrive after the list was taken and be charged to a later test, and the
    // check below could miss its own error.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(OnDebugMessage, nullptr);
    glEnable(GL_TEXTURE_BINDING_2D);  // deliberately not a capability: GL_INVALID_ENUM
    const GLenum error = glGetError();
    // Taking the list here also keeps the deliberate error out of the first test's count, as
    // glGetError above clears it from the context's error state.
    const std::vector<std::string> heard = TakeDebugMessages();
    if (error != GL_INVALID_ENUM || heard.size() != 1)
        return "the debug callback did not report a deliberate GL_INVALID_ENUM (" + std::to_string(heard.size()) +
               " messages)";
    return {};
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

class ContextEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        context = host::GLContext::Create(requested, contextError);
        // No failure is raised here: tests that need no GL can still run, while each GLTest fails
        // in its own SetUp with the stored error.
        if (!context) return;
        std::printf("OpenGL context: %s, %s (asked for %s)\n", context->Version().c_str(),
                    context->Renderer().c_str(), DescribeRequestedContext().c_str());
        if (requested.debug) {
            const std::string problem = StartDebugOutput();
            if (!problem.empty()) {
                contextError = problem;
                // A debug context that cannot report would let every test pass unheard, so it is
                // dropped and counts as no context at all.
                context.reset();
            }
        }
    }
    void TearDown() override {
        // The context goes first, so that messages raised while it is destroyed are still in the
        // list taken next.
        context.reset();
        std::vector<std::string> left = TakeDebugMessages();
        left.insert(left.begin(), outsideTests.begin(), outsideTests.end());
        EXPECT_TRUE(left.empty()) << left.size() << " GL debug messages outside the tests:" << Joined(left);
    }
};

// Reports the debug messages of each test as a failure of that test: the listener's end-of-test
// call comes after the fixture's teardown and destructor, and before the result is printed.
class DebugMessageListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        // Whatever is waiting now arose before this test, so it is moved aside rather than blamed
        // on it.
        const std::vector<std::string> before = TakeDebugMessages();
        outsideTests.insert(outsideTests.end(), before.begin(), before.end());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::vector<std::string> messages = TakeDebugMessages();
        EXPECT_TRUE(messages.empty()) << messages.size() << " GL debug messages during the test:" << Joined(messages);
    }
};

// Parses --gl-context=WORD[,WORD...]; false with a message for anything else.
bool ParseArguments(int argc, char** argv, std::string& error) {
    const std::string prefix = "--gl-context=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.compare(0, prefix.size(), prefix) != 0) {
            error = "unknown argument " + argument;
            return false;
        }
        std::istringstream words(argument.substr(prefix.size()));
        std::string word;
        // Words apply from left to right and a later profile replaces an earlier one:
        // "core,compatibility" gives compatibility. An empty word between two commas is rejected
        // as unknown.
        while (std::getline(words, word, ',')) {
            if (word == "core") {
                requested.profile = host::ContextOptions::Profile::Core;
            } else if (word == "compatibility") {
                requested.profile = host::ContextOptions::Profile::Compatibility;
            } else if (word == "newest") {
                // Zero stands for no fixed version, and the profile stays as it is, so
                // "compatibility,newest" is described as "the newest compatibility".
                requested.major = requested.minor = 0;
            } else if (word == "debug") {
                requested.debug = true;
            } else {
                error = "unknown context kind " + word + " (core, newest, compatibility, debug)";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

host::GLContext* Context() { return context.get(); }
const std::string& ContextError() { return contextError; }
const host::ContextOptions& RequestedContext() { return requested; }

std::string DescribeRequestedContext() {
    std::string text = requested.major == 0 ? std::string("the newest")
                                            : std::to_string(requested.major) + "." + std::to_string(requested.minor);
    text += requested.profile == host::ContextOptions::Profile::Core ? " core" : " compatibility";
    if (requested.debug) text += ", debug";
    return text;
}

std::vector<std::string> TakeDebugMessages() {
    std::lock_guard<std::mutex> lock(debugMutex);
    std::vector<std::string> taken;
    // The swap leaves the shared list empty under the same lock, so a message arriving meanwhile
    // lands in one batch or the next, never in both.
    taken.swap(debugMessages);
    return taken;
}

}  // namespace testsupport

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    // InitGoogleTest has already removed the flags it knows from argv, so anything left that is
    // not a context option is an error, and no test runs.
    if (!testsupport::ParseArguments(argc, argv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    ::testing::AddGlobalTestEnvironment(new testsupport::ContextEnvironment);
    // GoogleTest owns the listener and the environment once they are handed over, and deletes them
    // itself.
    if (testsupport::RequestedContext().debug)
        ::testing::UnitTest::GetInstance()->listeners().Append(new testsupport::DebugMessageListener);
    return RUN_ALL_TESTS();
}
