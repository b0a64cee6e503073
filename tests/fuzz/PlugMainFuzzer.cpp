// libFuzzer target: sequences of FFGL function codes sent to the built plugin through plugMain,
// with arbitrary integers, float bits, structures and frame sizes, the way a careless host sends
// them. Every pointer the harness passes points at a buffer it owns (sized exactly, so reads past
// it are caught) or is null; instance IDs are always ones the plugin handed out and still alive.
// The harness reads every text and structure the plugin returns, as a host would.
//
// One GL context for the process; each input starts with no instance and ends by deinstantiating
// what it made, after which no GL object of the plugin may remain.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/GLContext.h"
#include "host/GLState.h"
#include "host/HostGL.h"
#include "host/PluginLibrary.h"

// Mesa's llvmpipe keeps some of its own allocations out of reach of any pointer; they lie wholly
// inside the driver. The plugin's GL objects are counted by the census after every input.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\n"; }

namespace {

using ffgl::FFMixed;

constexpr size_t kMaxInstances = 4;
constexpr int kMaxOperations = 48;
constexpr int kMaxFrames = 12;  // per input, so one execution stays short
constexpr uint32_t kMaxFrameSize = 512;
constexpr uint32_t kCensusNames = 1024;

struct Harness {
    std::unique_ptr<host::GLContext> context;
    std::unique_ptr<host::PluginLibrary> plugin;
    std::vector<std::unique_ptr<host::Texture>> inputs;        // pictures of several sizes
    std::vector<std::unique_ptr<host::RenderTarget>> targets;  // outputs of several sizes
    host::GLObjectCensus census;                               // what lives without any instance
    // Totals over the run, printed at exit.
    uint64_t executions = 0, instancesMade = 0, framesDrawn = 0, framesRefused = 0;
};
Harness* harness = nullptr;  // made once, kept until the process ends

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "corvane_fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// A premultiplied picture with transparent side bars, so content detection has work to do.
host::Image Picture(int width, int height) {
    host::Image picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = width / 4; x < width - width / 4; ++x) {
            uint8_t* p = picture.Pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = 90;
            p[3] = 255;
        }
    return picture;
}

// Float bits: raw ones, or one of the values that break careless arithmetic.
uint32_t FloatBits(FuzzedDataProvider& data) {
    static const uint32_t special[] = {
        0x7FC00000u,  // quiet NaN
        0xFFC00000u,  // negative NaN
        0x7F800001u,  // signalling NaN
        0x7F800000u,  // +infinity
        0xFF800000u,  // -infinity
        0x00000001u,  // smallest denormal
        0x807FFFFFu,  // largest negative denormal
        0x7F7FFFFFu,  // largest float
        0xFF7FFFFFu,  // lowest float
        0x7149F2CAu,  // 1e30
        0x80000000u,  // -0
        0x3F000000u,  // 0.5
        0x3EFFFFFFu,  // just below 0.5
        0x42C80000u,  // 100
        0x43960000u,  // 300
    };
    if (data.ConsumeBool()) return data.PickValueInArray(special);
    return data.ConsumeIntegral<uint32_t>();
}

// A 32-bit value as hosts send it: sometimes with garbage in the upper half of the word.
FFMixed Value(FuzzedDataProvider& data, uint32_t low) {
    FFMixed value{};
    const uint64_t upper = data.ConsumeBool() ? uint64_t{data.ConsumeIntegral<uint32_t>()} << 32 : 0;
    value.PointerValue = reinterpret_cast<void*>(upper | low);
    return value;
}

uint32_t SmallIndex(FuzzedDataProvider& data) {
    return data.ConsumeBool() ? data.ConsumeIntegralInRange<uint32_t>(0, 20) : data.ConsumeIntegral<uint32_t>();
}

// Reads a text answer as a host would (a bounded copy), to catch pointers into freed memory.
void ReadText(FFMixed answer) {
    if (answer.PointerValue == nullptr || answer.UIntValue == ffgl::kFail) return;
    const char* text = static_cast<const char*>(answer.PointerValue);
    char copy[256];
    size_t n = 0;
    while (n + 1 < sizeof copy && text[n] != '\0') {
        copy[n] = text[n];
        ++n;
    }
    copy[n] = '\0';
}

// Owned, exactly sized copies of the structures a call points at; freed with the call.
template <typename T>
T* Owned(std::vector<std::shared_ptr<void>>& keep, const T& value) {
    auto copy = std::make_shared<T>(value);
    keep.push_back(copy);
    return copy.get();
}

class Session {
public:
    explicit Session(FuzzedDataProvider& data) : data(data) {}
    ~Session() {
        for (ffgl::FFInstanceID id : instances) Call(ffgl::kDeinstantiateGL, ffgl::MixedFromUInt(0), id);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        const auto left = host::GLObjectCensus::Take(kCensusNames).NewSince(harness->census);
        if (!left.empty())
            Fail(std::to_string(left.size()) + " GL objects alive after every instance went, the first " +
                 left.front());
    }

    void Run() {
        int frames = 0;
        for (int op = 0; op < kMaxOperations && data.remaining_bytes() > 0; ++op) {
            switch (data.ConsumeIntegralInRange<int>(0, 11)) {
                case 0: Metadata(); break;
                case 1: Instantiate(); break;
                case 2: Deinstantiate(); break;
                case 3:
                case 4: SetParameter(); break;
                case 5: PerInstance(); break;
                case 6: Events(); break;
                case 7: AnyCode(); break;
                default:
                    if (frames++ < kMaxFrames) Frame();
                    break;
            }
        }
    }

private:
    // True one time in `n`; false once the input is used up, so short inputs take the usual path.
    bool Rarely(int n) { return data.ConsumeIntegralInRange<int>(0, n - 1) == n - 1; }

    FFMixed Call(uint32_t code, FFMixed input, ffgl::FFInstanceID id) { return harness->plugin->Call(code, input, id); }

    // Null, or one of the live instances.
    ffgl::FFInstanceID AnyInstance() {
        if (instances.empty() || Rarely(5)) return nullptr;
        return instances[data.ConsumeIntegralInRange<size_t>(0, instances.size() - 1)];
    }

    void Metadata() {
        static const uint32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 31, 33, 34, 35, 36, 41, 45};
        const uint32_t code = data.PickValueInArray(codes);
        const ffgl::FFInstanceID id = AnyInstance();  // the G/I codes use it, the others ignore it
        std::vector<std::shared_ptr<void>> keep;
        FFMixed input = Value(data, SmallIndex(data));
        if (code == ffgl::kGetParameterElementName || code == ffgl::kGetParameterElementValue) {
            const ffgl::GetElementStruct query{SmallIndex(data), SmallIndex(data)};
            input = ffgl::MixedFromPointer(Rarely(4) ? nullptr : Owned(keep, query));
        } else if (code == ffgl::kGetRange) {
            const ffgl::GetRangeStruct query{SmallIndex(data), {}};
            input = ffgl::MixedFromPointer(Rarely(4) ? nullptr : Owned(keep, query));
        }
        const FFMixed answer = Call(code, input, id);
        switch (code) {
            case ffgl::kGetInfo:
                if (answer.PointerValue != nullptr && answer.UIntValue != ffgl::kFail) {
                    ffgl::PluginInfoStruct info;
                    std::memcpy(&info, answer.PointerValue, sizeof info);
                }
                break;
            case ffgl::kGetExtendedInfo:
                if (answer.PointerValue != nullptr && answer.UIntValue != ffgl::kFail) {
                    const auto* info = static_cast<const ffgl::PluginExtendedInfoStruct*>(answer.PointerValue);
                    ReadText(ffgl::MixedFromPointer(info->Description));
                    ReadText(ffgl::MixedFromPointer(info->About));
                }
                break;
            case ffgl::kGetParameterName:
            case ffgl::kGetPluginShortName:
            case ffgl::kGetParameterElementName: ReadText(answer); break;
            default: break;
        }
    }

    // `mayBeNull`: the viewport pointer may be null (the plugin must then refuse).
    void Instantiate(bool mayBeNull = true) {
        if (instances.size() >= kMaxInstances) return;
        std::vector<std::shared_ptr<void>> keep;
        const ffgl::FFGLViewportStruct viewport{data.ConsumeIntegral<uint32_t>(), data.ConsumeIntegral<uint32_t>(),
                                                data.ConsumeIntegral<uint32_t>(), data.ConsumeIntegral<uint32_t>()};
        const bool null = mayBeNull && Rarely(8);
        const FFMixed answer =
            Call(ffgl::kInstantiateGL, ffgl::MixedFromPointer(null ? nullptr : Owned(keep, viewport)), nullptr);
        if (answer.PointerValue != nullptr && answer.UIntValue != ffgl::kFail) {
            instances.push_back(answer.PointerValue);
            ++harness->instancesMade;
        }
    }

    void Deinstantiate() {
        if (instances.empty() || Rarely(6)) {
            Call(ffgl::kDeinstantiateGL, ffgl::MixedFromUInt(0), nullptr);  // no instance: must fail
            return;
        }
        const size_t which = data.ConsumeIntegralInRange<size_t>(0, instances.size() - 1);
        Call(ffgl::kDeinstantiateGL, Value(data, 0), instances[which]);
        instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(which));
    }

    void SetParameter() {
        const ffgl::FFInstanceID id = AnyInstance();
        std::vector<std::shared_ptr<void>> keep;
        ffgl::SetParameterStruct change{};
        change.ParameterNumber = SmallIndex(data);
        change.NewParameterValue = Value(data, FloatBits(data));
        Call(ffgl::kSetParameter, ffgl::MixedFromPointer(Rarely(16) ? nullptr : Owned(keep, change)), id);
        Call(ffgl::kGetParameter, Value(data, SmallIndex(data)), id);
    }

    // The per-instance codes that take an integer or nothing, and those that hosts send with
    // float bits where a pointer is documented.
    void PerInstance() {
        const ffgl::FFInstanceID id = AnyInstance();
        std::vector<std::shared_ptr<void>> keep;
        switch (data.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: ReadText(Call(ffgl::kGetParameterDisplay, Value(data, SmallIndex(data)), id)); break;
            case 1: Call(ffgl::kGetInputStatus, Value(data, SmallIndex(data)), id); break;
            case 2: {  // set time: float bits, or a pointer to a double
                const double seconds = static_cast<double>(data.ConsumeFloatingPoint<float>());
                Call(ffgl::kSetTime,
                     data.ConsumeBool() ? Value(data, FloatBits(data)) : ffgl::MixedFromPointer(Owned(keep, seconds)),
                     id);
                break;
            }
            case 3:
                Call(ffgl::kSetSampleRate,
                     Value(data, data.ConsumeBool() ? FloatBits(data) : data.ConsumeIntegral<uint32_t>()), id);
                break;
            case 4: {  // beat and host info: opaque structures the plugin does not use
                struct Blob {
                    uint64_t words[4];
                };
                const Blob blob{{data.ConsumeIntegral<uint64_t>(), data.ConsumeIntegral<uint64_t>(), 0, 0}};
                const uint32_t code = data.ConsumeBool() ? ffgl::kSetBeatInfo : ffgl::kSetHostInfo;
                Call(code, ffgl::MixedFromPointer(Rarely(4) ? nullptr : static_cast<const void*>(Owned(keep, blob))),
                     id);
                break;
            }
            case 5:
                Call(data.ConsumeBool() ? ffgl::kConnect : ffgl::kDisconnect,
                     Value(data, data.ConsumeIntegral<uint32_t>()), id);
                break;
            case 6: {
                const ffgl::FFGLViewportStruct viewport{
                    data.ConsumeIntegral<uint32_t>(), data.ConsumeIntegral<uint32_t>(),
                    data.ConsumeIntegral<uint32_t>(), data.ConsumeIntegral<uint32_t>()};
                Call(ffgl::kResize, ffgl::MixedFromPointer(Rarely(4) ? nullptr : Owned(keep, viewport)), id);
                break;
            }
            default: Call(ffgl::kGetNumParameterElements, Value(data, SmallIndex(data)), id); break;
        }
    }

    void Events() {
        const ffgl::FFInstanceID id = AnyInstance();
        std::vector<std::shared_ptr<void>> keep;
        const uint32_t capacity = data.ConsumeIntegralInRange<uint32_t>(0, 20);
        std::unique_ptr<ffgl::ParamEventStruct[]> events(capacity > 0 ? new ffgl::ParamEventStruct[capacity] : nullptr);
        ffgl::GetParamEventsStruct query{data.ConsumeIntegralInRange<uint32_t>(0, capacity), events.get()};
        if (data.ConsumeBool()) query.events = nullptr;  // asks how many are pending
        Call(ffgl::kGetParameterEvents, ffgl::MixedFromPointer(Rarely(8) ? nullptr : Owned(keep, query)), id);
    }

    // A code nobody documents a structure for (or a retired one), with a plain integer.
    void AnyCode() {
        static const uint32_t pointerCodes[] = {ffgl::kSetParameter,
                                                ffgl::kProcessOpenGL,
                                                ffgl::kInstantiateGL,
                                                ffgl::kDeinstantiateGL,
                                                ffgl::kResize,
                                                ffgl::kSetTime,
                                                ffgl::kSetBeatInfo,
                                                ffgl::kSetHostInfo,
                                                ffgl::kGetParameterElementName,
                                                ffgl::kGetParameterElementValue,
                                                ffgl::kGetRange,
                                                ffgl::kGetParameterEvents,
                                                ffgl::kGetInfo,
                                                ffgl::kGetExtendedInfo};
        uint32_t code =
            data.ConsumeBool() ? data.ConsumeIntegralInRange<uint32_t>(0, 64) : data.ConsumeIntegral<uint32_t>();
        for (uint32_t pointerCode : pointerCodes)
            if (code == pointerCode) code = 50;  // those have their own operations above
        const FFMixed answer = Call(code, Value(data, data.ConsumeIntegral<uint32_t>()), AnyInstance());
        if (code == ffgl::kGetParameterName || code == ffgl::kGetParameterDisplay || code == ffgl::kGetPluginShortName)
            ReadText(answer);
    }

    void Frame() {
        if (instances.empty()) Instantiate(false);  // a host makes an instance before it draws
        const ffgl::FFInstanceID id = instances.empty() || Rarely(10)
                                          ? nullptr
                                          : instances[data.ConsumeIntegralInRange<size_t>(0, instances.size() - 1)];
        const host::RenderTarget& target =
            *harness->targets[data.ConsumeIntegralInRange<size_t>(0, harness->targets.size() - 1)];
        if (data.ConsumeBool()) {  // any viewport up to the bound, also empty or beyond the target
            const int x = data.ConsumeIntegralInRange<int>(0, 64), y = data.ConsumeIntegralInRange<int>(0, 64);
            const int w = data.ConsumeIntegralInRange<int>(0, kMaxFrameSize);
            target.Bind(x, y, w, data.ConsumeIntegralInRange<int>(0, kMaxFrameSize));
        } else {
            target.Bind();
        }
        data.ConsumeBool() ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        data.ConsumeBool() ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);

        // The input description may claim any size up to the bound, whatever the texture holds.
        const host::Texture& texture =
            *harness->inputs[data.ConsumeIntegralInRange<size_t>(0, harness->inputs.size() - 1)];
        ffgl::FFGLTextureStruct description = texture.Describe();
        if (data.ConsumeBool()) {
            description.Width = data.ConsumeIntegralInRange<uint32_t>(0, kMaxFrameSize);
            description.Height = data.ConsumeIntegralInRange<uint32_t>(0, kMaxFrameSize);
            description.HardwareWidth = data.ConsumeIntegralInRange<uint32_t>(0, kMaxFrameSize);
            description.HardwareHeight = data.ConsumeIntegralInRange<uint32_t>(0, kMaxFrameSize);
        }
        if (Rarely(16)) description.Handle = 0;

        // An honest list: as many entries as announced (some null), or none at all.
        static const uint32_t counts[] = {1, 2, 3, 0};
        const uint32_t count = data.PickValueInArray(counts);
        std::unique_ptr<ffgl::FFGLTextureStruct*[]> list(new ffgl::FFGLTextureStruct*[count > 0 ? count : 1]);
        for (uint32_t i = 0; i < (count > 0 ? count : 1); ++i) list[i] = Rarely(8) ? nullptr : &description;
        ffgl::ProcessOpenGLStruct frame{count, Rarely(8) ? nullptr : list.get(), target.Framebuffer()};
        const FFMixed answer = Call(ffgl::kProcessOpenGL, ffgl::MixedFromPointer(Rarely(16) ? nullptr : &frame), id);
        ++(answer.UIntValue == ffgl::kSuccess ? harness->framesDrawn : harness->framesRefused);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
    }

    FuzzedDataProvider& data;
    std::vector<ffgl::FFInstanceID> instances;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness;
    std::string error;
    harness->context = host::GLContext::Create(error);
    if (!harness->context) Fail("no OpenGL 4.1 core context: " + error);
    const char* path = std::getenv("CORVANE_FUZZ_PLUGIN");
    harness->plugin = host::PluginLibrary::Load(path != nullptr ? path : CORVANE_FUZZ_PLUGIN_PATH, error);
    if (!harness->plugin) Fail(error);
    for (const auto& size :
         {std::pair{1, 1}, std::pair{7, 3}, std::pair{33, 20}, std::pair{64, 64}, std::pair{130, 90}})
        harness->inputs.push_back(std::make_unique<host::Texture>(Picture(size.first, size.second)));
    for (const auto& size : {std::pair{1, 1}, std::pair{64, 48}, std::pair{200, 150}})
        harness->targets.push_back(std::make_unique<host::RenderTarget>(size.first, size.second));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    harness->census = host::GLObjectCensus::Take(kCensusNames);
    std::atexit([] {
        std::fprintf(stderr, "corvane_fuzz: %llu executions, %llu instances made, %llu frames drawn, %llu refused\n",
                     static_cast<unsigned long long>(harness->executions),
                     static_cast<unsigned long long>(harness->instancesMade),
                     static_cast<unsigned long long>(harness->framesDrawn),
                     static_cast<unsigned long long>(harness->framesRefused));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    ++harness->executions;
    FuzzedDataProvider data(bytes, size);
    Session session(data);
    session.Run();
    return 0;
}
