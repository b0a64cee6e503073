// Two OpenGL contexts that share objects, on two threads, doing what the render pipeline's GL run
// does and nothing else: one thread uploads frames into a few textures through pixel buffer
// objects; the other draws each texture through a few framebuffer passes into a target, reads the
// target back through pixel buffer objects and maps them. Every hand-over between the contexts is
// fenced (glFenceSync in the giving context, glWaitSync in the taking one), no mapping is alive
// across one, and nothing is deleted while the other context may still use it.
//
// Run by hand, with the EGL device and driver the pipeline would use:
//   shared_context_uploads [frames] [width] [height] [passes] [one]
// It checks every frame read back against the frame uploaded (the passes copy texels exactly)
// and exits 0 when all are right, 1 when one is wrong. A driver that races between the two
// threads may crash it instead (scripts/shared-context-race.sh runs it many times, and a race
// detector such as valgrind --tool=helgrind shows the driver's own races on a few frames).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "shared_context_uploads: %s (EGL 0x%04X, GL 0x%04X)\n", what,
                 static_cast<unsigned>(eglGetError()), static_cast<unsigned>(glGetError()));
    std::exit(2);
}

template <typename T>
class Queue {
public:
    void Push(T item) {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(item);
        ready.notify_one();
    }
    T Pop() {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return !items.empty(); });
        T item = items.front();
        items.pop_front();
        return item;
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
};

struct Slot {
    int texture = 0;          // which input texture
    GLsync fence = nullptr;   // the giving context's commands on it are complete once signalled
    long frame = -1;
};

EGLDisplay OpenDisplay() {
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!platformDisplay) Fail("no eglGetPlatformDisplayEXT");
    EGLDeviceEXT device = nullptr;
    EGLint count = 0;
    if (queryDevices && queryDevices(1, &device, &count) && count > 0) {
        return platformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    }
    return platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

EGLContext MakeContext(EGLDisplay display, EGLContext share) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
    if (context == EGL_NO_CONTEXT) Fail("eglCreateContext");
    return context;
}

// The texel the uploader writes at (x, y) of frame `frame`.
uint32_t Texel(long frame, int x, int y) {
    return static_cast<uint32_t>(frame * 2654435761u) ^ (static_cast<uint32_t>(x) * 73856093u) ^
           (static_cast<uint32_t>(y) * 19349663u) ^ 0xff000000u;
}

GLuint Program() {
    const char* vertex =
        "#version 410 core\n"
        "void main() { vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);"
        " gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char* fragment =
        "#version 410 core\n"
        "uniform sampler2D Source; out vec4 colour;\n"
        "void main() { colour = texelFetch(Source, ivec2(gl_FragCoord.xy), 0); }\n";
    auto compile = [](GLenum kind, const char* source) {
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) Fail("shader compile");
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint v = compile(GL_VERTEX_SHADER, vertex), f = compile(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) Fail("program link");
    return program;
}

GLuint MakeTexture(int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<uint8_t> zeros(static_cast<size_t>(width) * height * 4, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Fills a texture with frame `frame` through two pixel buffers used in turn, each orphaned, mapped,
// filled and unmapped.
class Uploader {
public:
    Uploader(int width, int height) : width(width), height(height), picture(static_cast<size_t>(width) * height) {
        glGenBuffers(2, buffers.data());
    }
    ~Uploader() { glDeleteBuffers(2, buffers.data()); }

    void Upload(long frame, GLuint texture) {
        const auto bytes = static_cast<GLsizeiptr>(picture.size() * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) picture[static_cast<size_t>(y) * width + x] = Texel(frame, x, y);
        }
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[frame % 2]);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        void* mapped = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        if (!mapped) Fail("map for upload");
        std::memcpy(mapped, picture.data(), static_cast<size_t>(bytes));
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }

private:
    int width, height;
    std::array<GLuint, 2> buffers{};
    std::vector<uint32_t> picture;
};

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 900;
    const int width = argc > 2 ? std::atoi(argv[2]) : 64;
    const int height = argc > 3 ? std::atoi(argv[3]) : 64;
    const int passes = argc > 4 ? std::atoi(argv[4]) : 4;
    // "one": no second context, the drawing thread uploads each frame itself (as the pipeline
    // does on a software device), for comparison.
    const bool oneContext = argc > 5 && std::strcmp(argv[5], "one") == 0;
    constexpr int kTextures = 3;
    const size_t bytes = static_cast<size_t>(width) * height * 4;

    EGLDisplay display = OpenDisplay();
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) Fail("eglInitialize");
    if (!eglBindAPI(EGL_OPENGL_API)) Fail("eglBindAPI");
    EGLContext drawing = MakeContext(display, EGL_NO_CONTEXT);
    EGLContext uploading = oneContext ? EGL_NO_CONTEXT : MakeContext(display, drawing);
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, drawing)) Fail("eglMakeCurrent");

    // The input textures, made here and handed to the uploading context behind a fence.
    std::array<GLuint, kTextures> textures{};
    for (GLuint& texture : textures) texture = MakeTexture(width, height);
    Queue<Slot> free, uploaded;
    if (!oneContext) {
        for (int i = 0; i < kTextures; ++i) free.Push({i, i == 0 ? glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr});
        glFlush();
    }

    std::thread uploader;
    if (!oneContext) uploader = std::thread([&] {
        if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, uploading)) Fail("eglMakeCurrent (uploads)");
        {
            Uploader uploads(width, height);
            GLsync first = nullptr;  // the textures' making, waited for once
            for (long frame = 0; frame < frames; ++frame) {
                Slot slot = free.Pop();
                if (slot.fence) {
                    glWaitSync(slot.fence, 0, GL_TIMEOUT_IGNORED);
                    if (frame == 0) first = slot.fence; else glDeleteSync(slot.fence);
                }
                uploads.Upload(frame, textures[static_cast<size_t>(slot.texture)]);
                GLsync ready = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
                uploaded.Push({slot.texture, ready, frame});
            }
            if (first) glDeleteSync(first);
        }
        glFinish();  // nothing of this context's is still in use when the other deletes the textures
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });

    // Drawing: the texture through `passes` framebuffers (each a copy), read back through two
    // pixel buffers in turn, the frame before taken out while this one draws.
    GLuint program = Program();
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    // One framebuffer, its texture attached anew for each pass, as the effect draws its passes.
    std::vector<GLuint> targets(static_cast<size_t>(passes));
    for (GLuint& target : targets) target = MakeTexture(width, height);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    std::array<GLuint, 2> readBuffers{};
    glGenBuffers(2, readBuffers.data());
    for (GLuint buffer : readBuffers) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glUseProgram(program);
    glBindVertexArray(vertexArray);
    glViewport(0, 0, width, height);

    long wrong = 0;
    std::vector<uint32_t> out(bytes / 4);
    auto take = [&](long frame) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffers[frame % 2]);
        const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
        if (!mapped) Fail("map for read-back");
        std::memcpy(out.data(), mapped, bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (out[static_cast<size_t>(y) * width + x] != Texel(frame, x, y)) {
                    if (wrong++ == 0) std::fprintf(stderr, "frame %ld: texel %d,%d wrong\n", frame, x, y);
                    return;
                }
            }
        }
    };
    std::optional<Uploader> ownUploads;
    if (oneContext) ownUploads.emplace(width, height);
    for (long frame = 0; frame < frames; ++frame) {
        Slot slot;
        if (oneContext) {
            slot.texture = static_cast<int>(frame % kTextures);
            ownUploads->Upload(frame, textures[static_cast<size_t>(slot.texture)]);
        } else {
            slot = uploaded.Pop();
            glWaitSync(slot.fence, 0, GL_TIMEOUT_IGNORED);
            glDeleteSync(slot.fence);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(slot.texture)]);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        for (int i = 0; i < passes; ++i) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targets[static_cast<size_t>(i)], 0);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindTexture(GL_TEXTURE_2D, targets[static_cast<size_t>(i)]);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffers[frame % 2]);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!oneContext) {
            GLsync released = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            glFlush();
            free.Push({slot.texture, released, frame});
        }
        if (frame > 0) take(frame - 1);
    }
    if (frames > 0) take(frames - 1);
    ownUploads.reset();
    if (!oneContext) {
        uploader.join();
        for (int i = 0; i < kTextures; ++i) {
            Slot left = free.Pop();
            if (left.fence) glDeleteSync(left.fence);
        }
    }
    glDeleteTextures(kTextures, textures.data());
    glDeleteTextures(passes, targets.data());
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteBuffers(2, readBuffers.data());
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (!oneContext) eglDestroyContext(display, uploading);
    eglDestroyContext(display, drawing);
    eglTerminate(display);
    if (wrong) {
        std::fprintf(stderr, "%ld of %ld frames wrong\n", wrong, frames);
        return 1;
    }
    std::printf("%ld frames right\n", frames);
    return 0;
}
