/*
 * Runs a clip through decoding, placing with upload, the effect, and encoding, all at the same
 * time. The first two and the last have a thread each; the effect runs on the calling thread,
 * which must have the effect's GL context current. Frames move on through bounded queues, while
 * texture slots and used pictures travel back to be filled again. A normal end passes down the
 * line as each stage closes its output queue; a failure aborts all queues at once. Run rethrows
 * the first failure after joining the threads, and finishes the sink only if there was none.
 */
#include "tools/corvane-render/pipeline/Pipeline.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/HostGL.h"
#include "tools/corvane-render/pipeline/BoundedQueue.h"

namespace corvanecli {

namespace {

// Bounds the memory in flight: one 1920x1080 RGBA picture takes about 8 MB.
constexpr size_t kQueueLength = 2;
constexpr size_t kInputTextures = 3;  // being uploaded, waiting, being rendered

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct DecodedFrame {
    int64_t index = 0;
    host::Image picture;  // straight alpha, rows top-down
};

// Whoever holds the frame owns its fence and must delete it: the effect stage normally, the place
// stage if the push fails, or the clean-up at the end of Run.
struct UploadedFrame {
    int64_t index = 0;
    size_t slot = 0;        // which input texture
    GLsync ready = nullptr;  // signalled when the upload is complete
};

struct RenderedFrame {
    host::Image picture;  // premultiplied, rows bottom-up
};

// The input textures, made in the effect's context and filled in the upload context.
class InputTextures {
public:
    InputTextures(int width, int height, int pictureWidth, int pictureHeight) {
        names.resize(kInputTextures);
        glGenTextures(static_cast<GLsizei>(names.size()), names.data());
        for (GLuint name : names) {
            glBindTexture(GL_TEXTURE_2D, name);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // The zeros matter: uploads cover only the picture's area, so whatever lies outside it
            // keeps this first content. The cast makes the product a size_t before it can overflow
            // an int.
            const std::vector<uint8_t> zeros(static_cast<size_t>(width) * height * 4, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // Width is the part the picture fills and HardwareWidth the whole texture. A picture 1920
        // wide in a texture 2048 wide reaches 0.9375 of the way across.
        description.Width = static_cast<uint32_t>(pictureWidth);
        description.Height = static_cast<uint32_t>(pictureHeight);
        description.HardwareWidth = static_cast<uint32_t>(width);
        description.HardwareHeight = static_cast<uint32_t>(height);
    }
    // Needs the context current, as the constructor does, so the object has to live and die on the
    // thread that calls Run.
    ~InputTextures() { glDeleteTextures(static_cast<GLsizei>(names.size()), names.data()); }
    InputTextures(const InputTextures&) = delete;
    InputTextures& operator=(const InputTextures&) = delete;

    GLuint Name(size_t slot) const { return names[slot]; }
    ffgl::FFGLTextureStruct Describe(size_t slot) const {
        ffgl::FFGLTextureStruct texture = description;
        texture.Handle = names[slot];
        return texture;
    }

private:
    std::vector<GLuint> names;
    ffgl::FFGLTextureStruct description{};
};

// Pictures a later stage is done with, handed back to an earlier one to fill again: frames of
// 8 MB are not allocated and cleared anew each time. Holds no more than the pipeline has in
// flight.
class Spares {
public:
    // An empty picture is a normal answer, given for the first frames. A reused one still holds
    // old pixels, so the taker must overwrite it whole.
    host::Image Take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (pictures.empty()) return {};
        host::Image picture = std::move(pictures.back());
        pictures.pop_back();
        return picture;
    }
    void Give(host::Image picture) {
        std::lock_guard<std::mutex> lock(mutex);
        // With four already held, the picture is simply freed.
        if (pictures.size() < kMostSpares) pictures.push_back(std::move(picture));
    }

private:
    static constexpr size_t kMostSpares = kQueueLength + 2;
    std::mutex mutex;
    std::vector<host::Image> pictures;
};

// The first failure of any stage; the others are stopped through the queues.
class FirstFailure {
public:
    void Record(std::exception_ptr failure) {
        std::lock_guard<std::mutex> lock(mutex);
        // Later failures are often only the result of the queues being aborted, so they must not
        // replace the first.
        if (!first) first = failure;
    }
    void RethrowIfAny() {
        // Takes no lock, so call it only once the threads are joined.
        if (first) std::rethrow_exception(first);
    }

private:
    std::mutex mutex;
    std::exception_ptr first;
};

}  // namespace

StageTimes Pipeline::Run(const PipelineJob& job) {
    // Filled by several threads without a lock: each stage adds only to its own fields, and they
    // are read after the joins.
    StageTimes times;
    BoundedQueue<DecodedFrame> decoded(kQueueLength);
    // One less than the textures, since a slot is also taken by the frame being rendered.
    BoundedQueue<UploadedFrame> uploaded(kInputTextures - 1);
    BoundedQueue<size_t> freeSlots(kInputTextures);
    BoundedQueue<RenderedFrame> rendered(kQueueLength);
    // The queue has room for all the slots, so these pushes do not wait, though no thread is there
    // yet to take them.
    for (size_t slot = 0; slot < kInputTextures; ++slot) freeSlots.Push(slot);
    InputTextures textures(job.textureWidth, job.textureHeight, job.outputWidth, job.outputHeight);
    glFlush();  // the textures exist before the upload context uses them

    Spares decodedSpares, renderedSpares;
    FirstFailure failure;
    auto stopAll = [&] {
        decoded.Abort();
        uploaded.Abort();
        freeSlots.Abort();
        rendered.Abort();
    };
    auto guarded = [&](auto&& body) {
        // An exception that left a thread function would end the program. The body is copied
        // because the lambda passed in is a temporary, gone before the thread is done; the rest is
        // captured by reference and outlives the joins.
        return [&, body] {
            try {
                body();
            } catch (...) {
                failure.Record(std::current_exception());
                stopAll();
            }
        };
    };

    std::thread decodeThread(guarded([&] {
        for (int64_t index = 0;; ++index) {
            DecodedFrame frame{index, decodedSpares.Take()};
            const auto start = Clock::now();
            const bool more = job.source->Read(frame.picture);
            times.decode += SecondsSince(start);
            if (!more || !decoded.Push(std::move(frame))) break;
        }
        decoded.Close();
    }));

    std::thread placeThread(guarded([&] {
        // A GL context can be current on one thread at a time. The destructor releases it however
        // the stage ends, also when it throws.
        struct CurrentContext {
            host::GLContext& context;
            explicit CurrentContext(host::GLContext& c) : context(c) { context.MakeCurrent(); }
            ~CurrentContext() { context.ReleaseCurrent(); }
        } current(*job.uploadContext);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Only the picture's area is uploaded: the textures were made transparent and nothing
        // else is ever written to them, so the margins of every canvas stay so.
        const PlacedRect area = job.placer->PictureArea();
        host::Image picture;
        Placer::Scratch scratch;
        while (std::optional<DecodedFrame> frame = decoded.Pop()) {
            const auto start = Clock::now();
            job.placer->PlacePicture(frame->picture, picture, scratch);
            // Can go back at once, because the placed result is in `picture`, a buffer this thread
            // keeps for itself.
            decodedSpares.Give(std::move(frame->picture));
            times.place += SecondsSince(start);
            // Waits for a texture the effect is done with. The wait lies between the two timed
            // parts, so it is not counted as work.
            const std::optional<size_t> slot = freeSlots.Pop();
            if (!slot) break;
            const auto uploadStart = Clock::now();
            // With nothing to upload, the frame still goes on with its slot and fence, and so
            // keeps its place in the output.
            if (area.width > 0) {
                glBindTexture(GL_TEXTURE_2D, textures.Name(*slot));
                // GL has copied the pixels when this returns, so `picture` can be filled again for
                // the next frame.
                glTexSubImage2D(GL_TEXTURE_2D, 0, area.x, area.y, area.width, area.height, GL_RGBA, GL_UNSIGNED_BYTE,
                                picture.rgba.data());
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            GLsync ready = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            // Without the flush the fence might never reach the GPU, and the other context would
            // wait on it for ever.
            glFlush();
            times.place += SecondsSince(uploadStart);
            if (!uploaded.Push({frame->index, *slot, ready})) {
                glDeleteSync(ready);
                break;
            }
        }
        uploaded.Close();
    }));

    std::thread encodeThread(guarded([&] {
        while (std::optional<RenderedFrame> frame = rendered.Pop()) {
            const auto start = Clock::now();
            job.sink->Write(frame->picture);
            times.encode += SecondsSince(start);
            renderedSpares.Give(std::move(frame->picture));
            // Counted after the write, so the progress shows frames handed to the sink, not frames
            // merely rendered.
            ++framesDone;
        }
    }));

    // The effect stage, on this thread.
    guarded([&] {
        // Runs inside guarded and is called on the spot, so a failure here still reaches the joins
        // below; destroying a thread that is not joined would end the program.
        host::RenderTarget target(job.outputWidth, job.outputHeight);
        while (std::optional<UploadedFrame> frame = uploaded.Pop()) {
            // Makes the GPU wait, not this thread. The fence may be deleted right after, since GL
            // keeps it until the wait is over.
            glWaitSync(frame->ready, 0, GL_TIMEOUT_IGNORED);
            glDeleteSync(frame->ready);
            const auto start = Clock::now();
            const int64_t timeNs =
                FrameTimeNs(frame->index, job.frameRate.num, job.frameRate.den, job.startNs);
            job.effect->Render(textures.Describe(frame->slot), target, timeNs);
            // Makes the measured time include the GPU's work, and ensures the texture is no longer
            // being read when its slot is handed back below.
            glFinish();
            const auto readStart = Clock::now();
            times.effect += std::chrono::duration<double>(readStart - start).count();
            RenderedFrame out{renderedSpares.Take()};
            target.ReadInto(out.picture);
            times.readBack += SecondsSince(readStart);
            // The slot goes back first, so the next upload can begin even if the encoder is behind
            // and the second push has to wait.
            if (!freeSlots.Push(frame->slot) || !rendered.Push(std::move(out))) break;
        }
        rendered.Close();
    })();

    decodeThread.join();
    placeThread.join();
    encodeThread.join();
    // Fences of frames that were uploaded but never rendered.
    while (std::optional<UploadedFrame> left = uploaded.Pop()) glDeleteSync(left->ready);
    // Stands before Finish, so a failed run never completes its output.
    failure.RethrowIfAny();

    const auto finishStart = Clock::now();
    job.sink->Finish();
    times.encode += SecondsSince(finishStart);
    times.decodeExternalCpu = job.source->ExternalCpuSeconds();
    times.encodeExternalCpu = job.sink->ExternalCpuSeconds();
    return times;
}

}  // namespace corvanecli
