#include "tools/common/effect/Effect.h"

#include <limits.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tools/common/system/Failure.h"
#include "tools/common/system/Files.h"

namespace corvanecli {

namespace {

// The parameters whose order of setting matters, by the names the plugin shows.
constexpr const char* kAnimation = "Animation";
constexpr const char* kAnimType = "Anim Type";

// Collects what is written to one standard stream while it lives. The plugin prints its shader
// compiler messages there; capturing them lets a refused instantiation be told in one line.
class StreamCapture {
public:
    StreamCapture(std::FILE* stream, int fd) : stream(stream), fd(fd), file(std::tmpfile()) {
        std::fflush(stream);
        if (file) saved = dup(fd);
        if (saved >= 0) dup2(fileno(file), fd);
    }
    ~StreamCapture() { Finish(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Restores the stream and returns what was captured.
    std::string Finish() {
        std::string text;
        std::fflush(stream);
        if (saved >= 0) {
            dup2(saved, fd);
            close(saved);
            saved = -1;
        }
        if (file) {
            std::rewind(file);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
            std::fclose(file);
            file = nullptr;
        }
        return text;
    }

private:
    std::FILE* stream;
    int fd;
    std::FILE* file;
    int saved = -1;
};

std::string FirstLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
    }
    return "";
}

bool IsNamed(const ParameterSetting& setting, const char* name) { return setting.name == name; }

constexpr const char* kPluginFile = "CorvaneBackdrop.so";

}  // namespace

std::string DefaultPluginPath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return kPluginFile;
    const std::string folder = FolderOf(std::string(buffer, static_cast<size_t>(length)));
    const std::string beside = folder + "/" + kPluginFile;
    const std::string installed =
        std::filesystem::path(folder + "/../lib/corvane-backdrop/" + kPluginFile).lexically_normal().string();
    return Exists(beside) || !Exists(installed) ? beside : installed;
}

EffectPlugin::EffectPlugin(const std::string& pluginPath) : path(pluginPath) {
    if (IsFolder(path)) RunError("cannot load plugin " + path + ": it is a folder");
    std::string error;
    plugin = host::Plugin::Load(path, error);
    if (!plugin) RunError(error.empty() ? "cannot load the plugin " + path : error);
    parameters = plugin->DescribeParameters();
    if (parameters.empty()) RunError("the plugin " + path + " reports no parameters");
    useRenderClock = reinterpret_cast<CorvaneUseRenderClockFn>(plugin->Library().Symbol(corvane::kUseRenderClockSymbol));
}

EffectPlugin::~EffectPlugin() {
    if (initialised) plugin->Deinitialise();
}

std::vector<ParameterSetting> EffectPlugin::Resolve(const std::vector<std::string>& assignments) const {
    std::vector<ParameterSetting> settings;
    for (const std::string& assignment : assignments) {
        ResolveResult result = ResolveSetting(assignment, parameters);
        if (!result.setting) UsageError(result.error);
        if (!result.warning.empty()) Warn(result.warning);
        settings.push_back(*result.setting);
    }
    return settings;
}

std::vector<ParameterSetting> EffectPlugin::Resolve(const std::vector<SettingSource>& sources) const {
    std::vector<ParameterSetting> settings;
    for (const SettingSource& source : sources) {
        const std::vector<std::string> assignments = ExpandSettings({source});
        std::vector<ParameterSetting> resolved;
        try {
            resolved = Resolve(assignments);
        } catch (const Failure& failure) {
            if (source.kind != SettingSource::Kind::Preset) throw;
            throw Failure(failure.exitCode, "the preset " + source.text + ": " + failure.what());
        }
        settings.insert(settings.end(), resolved.begin(), resolved.end());
    }
    return settings;
}

std::optional<std::string> EffectPlugin::StillAnimationWarning(const std::vector<ParameterSetting>& settings) const {
    // The last value given for each wins, as it does when a host sends them in order.
    std::optional<float> animation, type;
    for (const ParameterSetting& setting : settings) {
        if (IsNamed(setting, kAnimation)) animation = setting.value;
        if (IsNamed(setting, kAnimType)) type = setting.value;
    }
    if (!type || *type < 0.5f || (animation && *animation >= 0.5f)) return std::nullopt;
    std::string typeName;
    for (const host::ParameterDescription& parameter : parameters) {
        if (parameter.name == kAnimType) typeName = ChoiceName(parameter, *type).value_or("");
    }
    return std::string(kAnimType) + "=" + typeName + " moves nothing while " + kAnimation +
           " is off; add --set " + kAnimation + "=on";
}

bool EffectPlugin::Animates(const EffectInstance& instance) const {
    for (const host::ParameterDescription& parameter : parameters) {
        if (parameter.name == kAnimation) return instance.Value(parameter.index) >= 0.5f;
    }
    return false;
}

std::vector<ParameterSetting> EffectPlugin::SettingsHeldBy(const EffectInstance& instance) const {
    const bool animating = Animates(instance);
    std::vector<ParameterSetting> settings;
    for (const host::ParameterDescription& parameter : parameters) {
        if (IsHostOnly(parameter) || parameter.defaultText) continue;
        const float value = instance.Value(parameter.index);
        const bool isType = parameter.name == kAnimType;
        if (isType ? !animating : value == parameter.defaultValue) continue;
        settings.push_back({parameter.index, parameter.name, value, std::nullopt});
    }
    return settings;
}

std::unique_ptr<EffectInstance> EffectPlugin::Instantiate(int width, int height,
                                                          const std::vector<ParameterSetting>& settings) {
    if (!initialised) {
        if (plugin->Initialise() != ffgl::kSuccess) RunError("the plugin failed to initialise (code 34)");
        initialised = true;
    }
    const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    StreamCapture captureOut(stdout, STDOUT_FILENO), captureErr(stderr, STDERR_FILENO);
    std::unique_ptr<host::Instance> instance = plugin->Instantiate(viewport);
    const std::string messages = captureErr.Finish() + captureOut.Finish();
    if (!instance) {
        const std::string reason = FirstLine(messages);
        RunError("the plugin refused to make an instance (code 18 failed)" + (reason.empty() ? "" : ": " + reason));
    }
    std::fputs(messages.c_str(), stderr);

    auto send = [&](const ParameterSetting& setting) {
        if (ApplySetting(*instance, setting) != ffgl::kSuccess) RunError("the plugin refused the value of " + setting.name);
    };
    // A host user switches the animation on while the effect already runs, and the effect then
    // starts a motion of its own choice. So the switch goes last, after a frame; a type chosen
    // explicitly is sent again after it and wins.
    bool switchesAnimation = false, choosesType = false;
    for (const ParameterSetting& setting : settings) {
        if (IsNamed(setting, kAnimation)) {
            switchesAnimation = true;
            continue;
        }
        choosesType = choosesType || IsNamed(setting, kAnimType);
        send(setting);
    }
    if (switchesAnimation) {
        const ffgl::ProcessOpenGLStruct noInput{};
        instance->ProcessOpenGL(&noInput);  // a frame without input, refused: the effect has now seen one
        for (const ParameterSetting& setting : settings) {
            if (IsNamed(setting, kAnimation)) send(setting);
        }
        if (choosesType) {
            for (const ParameterSetting& setting : settings) {
                if (IsNamed(setting, kAnimType)) send(setting);
            }
        }
        instance->Events();  // the host reads what the effect changed; nothing to show here
    }
    return std::make_unique<EffectInstance>(std::move(instance), useRenderClock);
}

EffectInstance::EffectInstance(std::unique_ptr<host::Instance> hostInstance, CorvaneUseRenderClockFn useRenderClock)
    : instance(std::move(hostInstance)) {
    if (!useRenderClock || useRenderClock(instance->Id(), &EffectInstance::ReadClock, this) != ffgl::kSuccess) {
        RunError("the plugin cannot render at set times (it has no render clock); use a matching CorvaneBackdrop build");
    }
}

int64_t EffectInstance::ReadClock(void* self) { return static_cast<EffectInstance*>(self)->clockNs; }

void EffectInstance::Render(const ffgl::FFGLTextureStruct& input, host::RenderTarget& target, int64_t timeNs) {
    // Longer steps than the effect takes per frame go in frames with an empty viewport: the
    // effect advances its time and draws nothing.
    while (timeNs - clockNs > kLongestEffectStepNs) {
        clockNs += kLongestEffectStepNs;
        host::RenderFrame(*instance, &input, target, 0, 0, 0, 0);
    }
    if (timeNs > clockNs) clockNs = timeNs;
    if (host::RenderFrame(*instance, &input, target) != ffgl::kSuccess) {
        RunError("the plugin failed to render a frame (code 17)");
    }
}

int64_t FrameTimeNs(int64_t frame, int64_t rateNum, int64_t rateDen, int64_t startNs) {
    // frame * den / num seconds, rounded to the nearest nanosecond: whole multiples of num in
    // integers, the rest (less than den seconds) in long double.
    constexpr int64_t kSecond = 1'000'000'000;
    const int64_t whole = frame / rateNum, rest = frame % rateNum;
    const long double part = static_cast<long double>(rest) * rateDen * kSecond / rateNum;
    return startNs + whole * rateDen * kSecond + std::llround(part);
}

}  // namespace corvanecli
