#include "tools/common/pipeline/Pipeline.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/HostGL.h"
#include "tools/common/pipeline/BoundedQueue.h"

namespace corvanecli {

namespace {

constexpr size_t kQueueLength = 2;
constexpr size_t kInputTextures = 3;  // being uploaded, waiting, being rendered

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct DecodedFrame {
    int64_t index = 0;
    host::Image picture;  // straight alpha, rows top-down
};

struct UploadedFrame {
    int64_t index = 0;
    size_t slot = 0;        // which input texture
    GLsync ready = nullptr;  // signalled when the upload is complete
};

struct RenderedFrame {
    host::Image picture;  // premultiplied, rows bottom-up
};

// Pictures a later stage is done with, handed back to an earlier one to fill again: frames of
// 8 MB are not allocated and cleared anew each time. Holds no more than the pipeline has in
// flight.
class Spares {
public:
    host::Image Take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (pictures.empty()) return {};
        host::Image picture = std::move(pictures.back());
        pictures.pop_back();
        return picture;
    }
    void Give(host::Image picture) {
        std::lock_guard<std::mutex> lock(mutex);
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
        if (!first) first = failure;
    }
    void RethrowIfAny() {
        if (first) std::rethrow_exception(first);
    }

private:
    std::mutex mutex;
    std::exception_ptr first;
};

}  // namespace

StageTimes Pipeline::Run(const PipelineJob& job) {
    StageTimes times;
    BoundedQueue<DecodedFrame> decoded(kQueueLength);
    BoundedQueue<UploadedFrame> uploaded(kInputTextures - 1);
    BoundedQueue<size_t> freeSlots(kInputTextures);
    BoundedQueue<RenderedFrame> rendered(kQueueLength);
    for (size_t slot = 0; slot < kInputTextures; ++slot) freeSlots.Push(slot);
    // The input textures: made transparent in the effect's context, filled in the upload context.
    std::vector<host::Texture> textures;
    {
        const host::Image transparent(job.outputWidth, job.outputHeight);
        for (size_t slot = 0; slot < kInputTextures; ++slot)
            textures.emplace_back(transparent, job.textureWidth, job.textureHeight);
    }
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
            decodedSpares.Give(std::move(frame->picture));
            times.place += SecondsSince(start);
            const std::optional<size_t> slot = freeSlots.Pop();
            if (!slot) break;
            const auto uploadStart = Clock::now();
            if (area.width > 0) {
                glBindTexture(GL_TEXTURE_2D, textures[*slot].Handle());
                glTexSubImage2D(GL_TEXTURE_2D, 0, area.x, area.y, area.width, area.height, GL_RGBA, GL_UNSIGNED_BYTE,
                                picture.rgba.data());
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            GLsync ready = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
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
            ++framesDone;
        }
    }));

    // The effect stage, on this thread.
    guarded([&] {
        host::RenderTarget target(job.outputWidth, job.outputHeight);
        while (std::optional<UploadedFrame> frame = uploaded.Pop()) {
            glWaitSync(frame->ready, 0, GL_TIMEOUT_IGNORED);
            glDeleteSync(frame->ready);
            const auto start = Clock::now();
            const int64_t timeNs =
                FrameTimeNs(frame->index, job.frameRate.num, job.frameRate.den, job.startNs);
            job.effect->Render(textures[frame->slot].Describe(), target, timeNs);
            glFinish();
            const auto readStart = Clock::now();
            times.effect += std::chrono::duration<double>(readStart - start).count();
            RenderedFrame out{renderedSpares.Take()};
            target.ReadInto(out.picture);
            times.readBack += SecondsSince(readStart);
            if (!freeSlots.Push(frame->slot) || !rendered.Push(std::move(out))) break;
        }
        rendered.Close();
    })();

    decodeThread.join();
    placeThread.join();
    encodeThread.join();
    // Fences of frames that were uploaded but never rendered.
    while (std::optional<UploadedFrame> left = uploaded.Pop()) glDeleteSync(left->ready);
    failure.RethrowIfAny();

    const auto finishStart = Clock::now();
    job.sink->Finish();
    times.encode += SecondsSince(finishStart);
    times.decodeExternalCpu = job.source->ExternalCpuSeconds();
    times.encodeExternalCpu = job.sink->ExternalCpuSeconds();
    return times;
}

}  // namespace corvanecli
