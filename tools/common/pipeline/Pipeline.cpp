#include "tools/common/pipeline/Pipeline.h"

#include <sys/resource.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/HostGL.h"
#include "tools/common/pipeline/BoundedQueue.h"
#include "tools/common/pipeline/YuvPacker.h"
#include "tools/common/system/Failure.h"

namespace corvanecli {

namespace {

constexpr size_t kQueueLength = 2;
constexpr size_t kInputTextures = 3;  // being uploaded, waiting, being rendered

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of the calling thread, and of the whole process.
double ThreadCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + time.tv_nsec * 1e-9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct DecodedFrame {
    int64_t index = 0;
    Pixels picture;  // placed: the picture's area, premultiplied, rows bottom-up
};

// A texture handed from the upload context to the effect's.
struct UploadedFrame {
    int64_t index = 0;
    size_t slot = 0;         // which input texture
    GLsync ready = nullptr;  // signalled when the upload is complete
};

// A texture handed from the effect's context to the upload context.
struct FreeSlot {
    size_t slot = 0;
    GLsync released = nullptr;  // signalled when the effect is done reading it (at first: made)
};

// Pixels a later stage is done with, handed back to an earlier one to fill again: frames of
// several megabytes are not allocated and cleared anew each time. Holds no more than the
// pipeline has in flight.
class Spares {
public:
    Pixels Take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (pictures.empty()) return {};
        Pixels picture = std::move(pictures.back());
        pictures.pop_back();
        return picture;
    }
    void Give(Pixels picture) {
        std::lock_guard<std::mutex> lock(mutex);
        if (pictures.size() < kMostSpares) pictures.push_back(std::move(picture));
    }

private:
    static constexpr size_t kMostSpares = kQueueLength + 3;
    std::mutex mutex;
    std::vector<Pixels> pictures;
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

// Two pixel buffer objects of one size, used in turn, made and deleted in the context current
// on the thread that owns them.
class BufferPair {
public:
    BufferPair(GLenum target, size_t size, GLenum usage) : target(target), size(size) {
        glGenBuffers(2, names.data());
        for (GLuint name : names) {
            glBindBuffer(target, name);
            glBufferData(target, static_cast<GLsizeiptr>(size), nullptr, usage);
        }
        glBindBuffer(target, 0);
    }
    ~BufferPair() { glDeleteBuffers(2, names.data()); }
    BufferPair(const BufferPair&) = delete;
    BufferPair& operator=(const BufferPair&) = delete;

    GLuint operator[](int64_t turn) const { return names[static_cast<size_t>(turn % 2)]; }
    size_t Size() const { return size; }

private:
    GLenum target;
    size_t size;
    std::array<GLuint, 2> names{};
};

GLenum ChannelType(bool deep) { return deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE; }

// Uploads placed pictures into the input textures, in the upload context.
class Uploader {
public:
    Uploader(const PipelineJob& job) : area(job.area), deep(job.deep) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        const size_t size = static_cast<size_t>(area.width) * area.height * (deep ? 8 : 4);
        if (job.pixelBuffers && size > 0) buffers.emplace(GL_PIXEL_UNPACK_BUFFER, size, GL_STREAM_DRAW);
    }

    // Only the picture's area: the textures were made transparent and nothing else is ever
    // written to them, so the margins of every canvas stay so.
    void Upload(const Pixels& picture, GLuint texture) {
        if (area.width <= 0) return;
        if (picture.width != area.width || picture.height != area.height || picture.Deep() != deep) {
            RunError("a decoded frame has not the size it was placed at");
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        if (buffers) {
            // A fresh store each time (the driver may still be reading the last one), filled and
            // handed to the texture without waiting.
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (*buffers)[turn++]);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(buffers->Size()), nullptr, GL_STREAM_DRAW);
            void* mapped = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(buffers->Size()),
                                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
            if (!mapped) RunError("cannot map a pixel buffer for an upload");
            std::memcpy(mapped, picture.bytes.data(), buffers->Size());
            glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
            glTexSubImage2D(GL_TEXTURE_2D, 0, area.x, area.y, area.width, area.height, GL_RGBA, ChannelType(deep),
                            nullptr);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, area.x, area.y, area.width, area.height, GL_RGBA, ChannelType(deep),
                            picture.bytes.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }

private:
    PlacedRect area;
    bool deep;
    std::optional<BufferPair> buffers;
    int64_t turn = 0;
};

// Reads rendered frames back, in the effect's context: each frame is copied into a pixel buffer
// as soon as it is drawn and taken out of it while the next frame draws. Frames for an H.264
// encoder are first packed into 4:2:0 planes by the GL, and those are read back.
class Reader {
public:
    Reader(const host::RenderTarget& frame, const PipelineJob& job) : frame(frame), deep(job.deep) {
        if (job.packYuv) packer.emplace(frame.Width(), frame.Height(), *job.packYuv);
        const host::RenderTarget& source = Source();
        const size_t size = static_cast<size_t>(source.Width()) * source.Height() * (deep ? 8 : 4);
        if (job.pixelBuffers) buffers.emplace(GL_PIXEL_PACK_BUFFER, size, GL_STREAM_READ);
    }

    // Starts the read-back of the frame the target holds now. Without pixel buffers it is read
    // at once into `out`, which is then returned by the next Take.
    void Start(Pixels out) {
        if (packer) packer->Pack(frame.TextureHandle());
        const host::RenderTarget& source = Source();
        out.Resize(frame.Width(), frame.Height(),
                   packer ? PixelLayout::Yuv420 : deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source.Framebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (buffers) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, (*buffers)[started]);
            glReadPixels(0, 0, source.Width(), source.Height(), GL_RGBA, ChannelType(deep), nullptr);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        } else {
            glReadPixels(0, 0, source.Width(), source.Height(), GL_RGBA, ChannelType(deep), out.bytes.data());
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        pending[static_cast<size_t>(started % 2)] = std::move(out);
        ++started;
    }

    // Frames started and not yet taken.
    int64_t InFlight() const { return started - taken; }

    // The oldest frame started: premultiplied RGBA, rows bottom-up, or its 4:2:0 planes.
    Pixels Take() {
        Pixels& out = pending[static_cast<size_t>(taken % 2)];
        if (buffers) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, (*buffers)[taken]);
            const void* mapped =
                glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(buffers->Size()), GL_MAP_READ_BIT);
            if (!mapped) RunError("cannot map a pixel buffer for a read-back");
            std::memcpy(out.bytes.data(), mapped, buffers->Size());
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        ++taken;
        return std::move(out);
    }

private:
    const host::RenderTarget& Source() const { return packer ? packer->Target() : frame; }

    const host::RenderTarget& frame;
    bool deep;
    std::optional<YuvPacker> packer;
    std::optional<BufferPair> buffers;
    std::array<Pixels, 2> pending;
    int64_t started = 0;
    int64_t taken = 0;
};

// The decode stage, on its own thread: the source's frames, numbered, until the source ends or
// the queue is stopped.
void Decode(const PipelineJob& job, BoundedQueue<DecodedFrame>& decoded, Spares& spares, StageTime& time) {
    for (int64_t index = 0;; ++index) {
        DecodedFrame frame{index, spares.Take()};
        const auto start = Clock::now();
        const bool more = job.source->Read(frame.picture);
        time.seconds += SecondsSince(start);
        if (!more || !decoded.Push(std::move(frame))) break;
    }
    decoded.Close();
    time.cpu = ThreadCpuSeconds();
}

// The encode stage, on its own thread: every rendered frame into the sink, counted in `done`.
void Encode(const PipelineJob& job, BoundedQueue<Pixels>& rendered, Spares& spares, StageTime& time,
            std::atomic<int64_t>& done) {
    while (std::optional<Pixels> frame = rendered.Pop()) {
        const auto start = Clock::now();
        job.sink->Write(*frame);
        time.seconds += SecondsSince(start);
        spares.Give(std::move(*frame));
        ++done;
    }
    time.cpu = ThreadCpuSeconds();
}

}  // namespace

StageTimes Pipeline::RunOnCpu(const PipelineJob& job) {
    StageTimes times;
    const auto runStart = Clock::now();
    const double processCpuStart = ProcessCpuSeconds();
    BoundedQueue<DecodedFrame> decoded(kQueueLength);
    BoundedQueue<Pixels> rendered(kQueueLength);
    Spares decodedSpares, renderedSpares;
    FirstFailure failure;
    auto stopAll = [&] {
        decoded.Abort();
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

    std::thread decodeThread(guarded([&] { Decode(job, decoded, decodedSpares, times.decode); }));

    std::thread encodeThread(guarded([&] { Encode(job, rendered, renderedSpares, times.encode, framesDone); }));

    // The effect stage, on this thread (and the renderer's own).
    const double effectCpuStart = ThreadCpuSeconds();
    guarded([&] {
        const PlacedRect area = job.area;
        // RGBA: a picture placed in part of the canvas goes onto a canvas that is transparent
        // around it, as the GL's input texture is; one that fills the canvas is drawn from as it
        // is. Planes: the picture is drawn from where it lies.
        const bool whole = area.x == 0 && area.y == 0 && area.width == job.outputWidth &&
                           area.height == job.outputHeight;
        const PixelLayout layout = job.planes ? job.planes->Layout() : job.deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
        const PixelLayout outLayout = job.planes ? PixelLayout::Yuv420 : layout;
        Pixels canvas;
        if (!whole && !job.planes) canvas.Resize(job.outputWidth, job.outputHeight, layout);
        while (std::optional<DecodedFrame> frame = decoded.Pop()) {
            const Pixels& picture = frame->picture;
            if (picture.width != area.width || picture.height != area.height || picture.layout != layout) {
                RunError("a decoded frame has not the size it was placed at");
            }
            const auto start = Clock::now();
            Pixels out = renderedSpares.Take();
            out.Resize(job.outputWidth, job.outputHeight, outLayout);
            const int64_t timeNs = FrameTimeNs(frame->index, job.frameRate.num, job.frameRate.den, job.startNs);
            if (job.planes) {
                const YuvPicture input{picture.Plane(0),
                                       picture.Plane(1),
                                       picture.Plane(2),
                                       picture.width,
                                       picture.height,
                                       job.planes->subsampled,
                                       area.x,
                                       job.outputHeight - area.y - area.height,
                                       job.planes->LumaBlack()};
                job.cpuEffect->Render(input, {out.Plane(0), out.Plane(1), out.Plane(2), out.width, out.height}, timeNs);
            } else {
                if (!whole) {
                    const size_t texel = job.deep ? 8 : 4;
                    for (int y = 0; y < area.height; ++y) {
                        std::memcpy(canvas.bytes.data() +
                                        ((static_cast<size_t>(area.y) + y) * job.outputWidth + area.x) * texel,
                                    picture.bytes.data() + static_cast<size_t>(y) * picture.RowBytes(),
                                    picture.RowBytes());
                    }
                }
                const Pixels& input = whole ? picture : canvas;
                const CpuTexels texels = job.deep ? CpuTexels::Rgba16 : CpuTexels::Rgba8;
                job.cpuEffect->Render({input.bytes.data(), input.width, input.height, texels},
                                      {out.bytes.data(), out.width, out.height, texels}, timeNs);
            }
            times.effect.seconds += SecondsSince(start);
            decodedSpares.Give(std::move(frame->picture));
            if (!rendered.Push(std::move(out))) break;
        }
        rendered.Close();
    })();
    const double effectThreadCpu = ThreadCpuSeconds() - effectCpuStart;

    decodeThread.join();
    encodeThread.join();
    failure.RethrowIfAny();

    const auto finishStart = Clock::now();
    job.sink->Finish();
    times.encode.seconds += SecondsSince(finishStart);
    times.decode.externalCpu = job.source->ExternalCpuSeconds();
    times.encode.externalCpu = job.sink->ExternalCpuSeconds();
    // The renderer's worker threads work for the effect: the process's CPU time that no other
    // stage's thread used is counted there.
    const double processCpu = ProcessCpuSeconds() - processCpuStart;
    times.effect.cpu = std::max(effectThreadCpu, processCpu - times.decode.cpu - times.encode.cpu);
    times.wall = SecondsSince(runStart);
    times.cpu = processCpu + times.decode.externalCpu + times.encode.externalCpu;
    return times;
}

StageTimes Pipeline::Run(const PipelineJob& job) {
    if (job.cpuEffect) return RunOnCpu(job);
    StageTimes times;
    const auto runStart = Clock::now();
    const double processCpuStart = ProcessCpuSeconds();
    // With a second context the upload stage has a thread of its own; without one the effect's
    // thread uploads each frame before it renders it, and only one context ever issues commands.
    const bool uploadThread = job.uploadContext != nullptr;
    BoundedQueue<DecodedFrame> decoded(kQueueLength);
    BoundedQueue<UploadedFrame> uploaded(kInputTextures - 1);
    BoundedQueue<FreeSlot> freeSlots(kInputTextures);
    BoundedQueue<Pixels> rendered(kQueueLength);
    // The input textures: made transparent in the effect's context, filled in the upload context.
    std::vector<host::Texture> textures;
    for (size_t slot = 0; slot < kInputTextures; ++slot) {
        if (job.deep) {
            textures.emplace_back(host::FloatImage(job.outputWidth, job.outputHeight), host::PixelFormat::Rgba16F,
                                  job.textureWidth, job.textureHeight);
        } else {
            textures.emplace_back(host::Image(job.outputWidth, job.outputHeight), job.textureWidth, job.textureHeight);
        }
    }
    // Each texture goes to the upload context behind a fence that its making is complete.
    if (uploadThread) {
        for (size_t slot = 0; slot < kInputTextures; ++slot) {
            freeSlots.Push({slot, glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)});
        }
        glFlush();
    }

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

    std::thread decodeThread(guarded([&] { Decode(job, decoded, decodedSpares, times.decode); }));

    std::thread uploadStage;
    if (uploadThread) {
        uploadStage = std::thread(guarded([&] {
            struct CurrentContext {
                host::GLContext& context;
                explicit CurrentContext(host::GLContext& c) : context(c) {
                    if (!context.MakeCurrent()) RunError("cannot make the upload context current");
                }
                // Whatever way the stage ends, its commands are complete before the effect's
                // context deletes the textures they wrote.
                ~CurrentContext() {
                    glFinish();
                    context.ReleaseCurrent();
                }
            } current(*job.uploadContext);
            Uploader uploader(job);
            while (std::optional<DecodedFrame> frame = decoded.Pop()) {
                const std::optional<FreeSlot> slot = freeSlots.Pop();
                if (!slot) break;
                glWaitSync(slot->released, 0, GL_TIMEOUT_IGNORED);
                glDeleteSync(slot->released);
                const auto start = Clock::now();
                uploader.Upload(frame->picture, textures[slot->slot].Handle());
                GLsync ready = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
                times.upload.seconds += SecondsSince(start);
                decodedSpares.Give(std::move(frame->picture));
                if (!uploaded.Push({frame->index, slot->slot, ready})) {
                    glDeleteSync(ready);
                    break;
                }
            }
            uploaded.Close();
            times.upload.cpu = ThreadCpuSeconds();
        }));
    }

    std::thread encodeThread(guarded([&] { Encode(job, rendered, renderedSpares, times.encode, framesDone); }));

    // The effect stage, on this thread.
    const double effectCpuStart = ThreadCpuSeconds();
    guarded([&] {
        host::RenderTarget target(job.outputWidth, job.outputHeight,
                                  job.deep ? host::PixelFormat::Rgba16F : host::PixelFormat::Rgba8);
        Reader reader(target, job);
        auto handOn = [&]() {
            const auto start = Clock::now();
            const double cpuStart = ThreadCpuSeconds();
            Pixels out = reader.Take();
            times.readBack.seconds += SecondsSince(start);
            times.readBack.cpu += ThreadCpuSeconds() - cpuStart;
            return rendered.Push(std::move(out));
        };
        // Renders frame `index` from the texture in `slot` and starts its read-back.
        auto render = [&](int64_t index, size_t slot) {
            const auto start = Clock::now();
            const int64_t timeNs = FrameTimeNs(index, job.frameRate.num, job.frameRate.den, job.startNs);
            job.effect->Render(textures[slot].Describe(), target, timeNs);
            if (!job.pixelBuffers) glFinish();
            reader.Start(renderedSpares.Take());
            times.effect.seconds += SecondsSince(start);
        };
        if (uploadThread) {
            while (std::optional<UploadedFrame> frame = uploaded.Pop()) {
                glWaitSync(frame->ready, 0, GL_TIMEOUT_IGNORED);
                glDeleteSync(frame->ready);
                render(frame->index, frame->slot);
                // The texture may be filled again once the effect's reads of it are done.
                GLsync released = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
                if (!freeSlots.Push({frame->slot, released})) {
                    glDeleteSync(released);
                    break;
                }
                // The frame before this one is handed on while this one renders.
                if (reader.InFlight() > 1 && !handOn()) break;
            }
        } else {
            // One context: its commands run in order, so the textures are simply taken in turn.
            Uploader uploader(job);
            while (std::optional<DecodedFrame> frame = decoded.Pop()) {
                const size_t slot = static_cast<size_t>(frame->index % static_cast<int64_t>(kInputTextures));
                const auto start = Clock::now();
                const double cpuStart = ThreadCpuSeconds();
                uploader.Upload(frame->picture, textures[slot].Handle());
                times.upload.seconds += SecondsSince(start);
                times.upload.cpu += ThreadCpuSeconds() - cpuStart;
                decodedSpares.Give(std::move(frame->picture));
                render(frame->index, slot);
                if (reader.InFlight() > 1 && !handOn()) break;
            }
        }
        while (reader.InFlight() > 0 && handOn()) {
        }
        rendered.Close();
    })();
    const double effectThreadCpu = ThreadCpuSeconds() - effectCpuStart - times.readBack.cpu -
                                   (uploadThread ? 0.0 : times.upload.cpu);

    decodeThread.join();
    if (uploadStage.joinable()) uploadStage.join();
    encodeThread.join();
    // Fences of frames that were uploaded but never rendered, and of textures never filled again.
    uploaded.Close();
    while (std::optional<UploadedFrame> left = uploaded.Pop()) glDeleteSync(left->ready);
    freeSlots.Close();
    while (std::optional<FreeSlot> left = freeSlots.Pop()) glDeleteSync(left->released);
    failure.RethrowIfAny();

    const auto finishStart = Clock::now();
    job.sink->Finish();
    times.encode.seconds += SecondsSince(finishStart);
    times.decode.externalCpu = job.source->ExternalCpuSeconds();
    times.encode.externalCpu = job.sink->ExternalCpuSeconds();
    // The GL driver's threads work for the effect: the process's CPU time that no stage's own
    // thread used is counted there.
    const double processCpu = ProcessCpuSeconds() - processCpuStart;
    const double stageThreads = times.decode.cpu + times.upload.cpu + times.encode.cpu + times.readBack.cpu;
    times.effect.cpu = std::max(effectThreadCpu, processCpu - stageThreads);
    times.wall = SecondsSince(runStart);
    times.cpu = processCpu + times.decode.externalCpu + times.encode.externalCpu;
    return times;
}

}  // namespace corvanecli
