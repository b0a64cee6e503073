// The devices contexts are made on: those EGL lists, the choice among them, and the surfaceless
// platform where EGL lists none. The frames compared are the built plugin's, a blurred backdrop
// being the picture that shows a renderer's differences best.
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/Frame.h"
#include "host/GLContext.h"
#include "host/HostGL.h"
#include "host/Plugin.h"
#include "support/PluginPaths.h"
#include "support/TestContext.h"

namespace testsupport {
namespace {

// Sets an environment variable for the life of the guard, then puts back what was there.
class ScopedEnvironment {
public:
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned. A variable that was not set leaves `previous` empty.
    ScopedEnvironment(const char* name, const char* value) : name(name) {
        if (const char* old = getenv(name)) previous = old;
        setenv(name, value, 1);
    }
    // A variable that was set to an empty string comes back as empty, while one that was not set
    // is removed again.
    ~ScopedEnvironment() {
        if (previous) {
            setenv(name, previous->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the guard; the string literals
    // passed here do.
    const char* name;
    std::optional<std::string> previous;
};

// Makes extra contexts beside the fixture's own and compares what the plugin draws in them, byte
// for byte.
class DeviceTest : public GLTest {
protected:
    // Contexts made in a test body are destroyed by the time this runs, and one of them may have
    // been the current one, so the fixture's context is made current again.
    void TearDown() override { Context()->MakeCurrent(); }

    // Starts from the options the test context asks for and overrides just the device and the
    // sharing. A failure is recorded without ending the test and null is returned, so callers
    // assert on the result before using it.
    std::unique_ptr<host::GLContext> Make(int device, const host::GLContext* shareWith = nullptr) {
        host::ContextOptions options = RequestedContext();
        options.device = device;
        options.shareWith = shareWith;
        std::string error;
        std::unique_ptr<host::GLContext> context = host::GLContext::Create(options, error);
        EXPECT_NE(context, nullptr) << "device " << device << ": " << error;
        return context;
    }

    // One frame of the plugin drawn in `context`: a picture with transparent side bars and a
    // checker pattern, over its own blurred backdrop. The test's own context is current again
    // afterwards.
    static host::Image DrawFrame(host::GLContext& context) {
        EXPECT_TRUE(context.MakeCurrent());
        host::Image result;
        std::string error;
        std::unique_ptr<host::Plugin> plugin = host::Plugin::Load(kPluginPath, error);
        // The empty image returned here is caught by the callers' check for a width of 64.
        if (!plugin) {
            ADD_FAILURE() << error;
            return result;
        }
        EXPECT_EQ(plugin->Initialise(), ffgl::kSuccess);
        {
            // The inner block destroys the instance, then the target and the texture, while the
            // plugin is still initialised and this context is still current.
            host::Image picture(64, 36);
            for (int y = 0; y < picture.height; ++y) {
                for (int x = 0; x < picture.width; ++x) {
                    uint8_t* p = picture.Pixel(x, y);
                    // Columns 0 to 11 and 52 to 63 are the bars, 12 on each side, which leaves 40
                    // columns of picture.
                    const bool bar = x < 12 || x >= 52;
                    // The largest products are 51 * 4 = 204 for red and 35 * 7 = 245 for green, so
                    // neither wraps in a byte.
                    p[0] = bar ? 0 : static_cast<uint8_t>(x * 4);
                    p[1] = bar ? 0 : static_cast<uint8_t>(y * 7);
                    // Squares of 4 by 4 pixels: at x = 12, y = 0 the sum is 3, which is odd and
                    // gives 230; at x = 16 it is 4 and gives 20.
                    p[2] = bar ? 0 : ((x / 4 + y / 4) % 2 ? 230 : 20);
                    p[3] = bar ? 0 : 255;
                }
            }
            host::Texture texture(picture);
            host::RenderTarget target(picture.width, picture.height);
            const ffgl::FFGLViewportStruct viewport{0, 0, 64, 36};
            std::unique_ptr<host::Instance> instance = plugin->Instantiate(viewport);
            if (instance) {
                const ffgl::FFGLTextureStruct input = texture.Describe();
                EXPECT_EQ(host::RenderFrame(*instance, &input, target), ffgl::kSuccess);
                result = target.Read();
            } else {
                ADD_FAILURE() << "instantiation failed on " << context.Renderer();
            }
        }
        // This must come before the switch of contexts, so that the plugin is shut down in the
        // context it was initialised in.
        plugin->Deinitialise();
        Context()->MakeCurrent();
        return result;
    }
};

TEST_F(DeviceTest, ListsMesasSoftwareDeviceAndDrawsOnIt) {
    std::string error;
    const std::vector<host::Device> devices = host::ListDevices(error);
    ASSERT_FALSE(devices.empty()) << error;
    // Points into `devices`, so that vector has to stay alive and unchanged while the pointer is
    // used.
    const host::Device* software = nullptr;
    for (size_t i = 0; i < devices.size(); ++i) {
        // A device's number is its position in the list, which is what lets a test pass it on as
        // the device option.
        EXPECT_EQ(devices[i].index, static_cast<int>(i));
        EXPECT_TRUE(devices[i].listed) << "device " << i << " is not one EGL lists";
        if (!devices[i].renderNode.empty()) {
            EXPECT_EQ(devices[i].renderNode.rfind("/dev/dri/renderD", 0), 0u) << devices[i].renderNode;
        }
        // Keeps the first software device if several are listed.
        if (devices[i].software && !software) software = &devices[i];
    }
    ASSERT_NE(software, nullptr) << "Mesa's software device is not listed";
    const std::unique_ptr<host::GLContext> context = Make(software->index);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->OnDevice().index, software->index);
    EXPECT_NE(context->Renderer().find("llvmpipe"), std::string::npos) << context->Renderer();
}

// The default context is on a hardware device where one is listed; named by its number, that
// device draws the very same frame.
TEST_F(DeviceTest, DefaultChoiceIsHardwareFirstAndDrawsAsItsDeviceDoes) {
    std::string error;
    const std::vector<host::Device> devices = host::ListDevices(error);
    ASSERT_FALSE(devices.empty()) << error;
    bool hardwareListed = false;
    for (const host::Device& device : devices) hardwareListed = hardwareListed || !device.software;

    const std::unique_ptr<host::GLContext> chosen = Make(host::kDefaultDevice);
    ASSERT_NE(chosen, nullptr);
    // With one hardware device or more in the list the chosen one must not be software; with none
    // it must be.
    EXPECT_EQ(chosen->OnDevice().software, !hardwareListed) << "on device " << chosen->OnDevice().index;
    const std::unique_ptr<host::GLContext> named = Make(chosen->OnDevice().index);
    ASSERT_NE(named, nullptr);
    const host::Image byDefault = DrawFrame(*chosen);
    // Without this check two failed draws would give two empty images, and those would compare
    // equal.
    ASSERT_EQ(byDefault.width, 64);
    EXPECT_EQ(DrawFrame(*named).rgba, byDefault.rgba);
}

// An EGL without device enumeration, shown by CORVANE_EGL_DEVICES=off: the one device is the
// surfaceless platform's display, and it draws what Mesa's software device draws.
TEST_F(DeviceTest, WithoutEnumerationTheSurfacelessPlatformDrawsTheSameFrames) {
    std::string error;
    const std::vector<host::Device> listed = host::ListDevices(error);
    const host::Device* software = nullptr;
    for (const host::Device& device : listed) {
        if (device.software && !software) software = &device;
    }
    ASSERT_NE(software, nullptr) << error;
    // Made before the variable is set below, so that this context is on a listed device and can
    // serve as the reference.
    const std::unique_ptr<host::GLContext> onDevice = Make(software->index);
    ASSERT_NE(onDevice, nullptr);

    // Stays in force to the end of the test, so the listing and both rounds of the loop run
    // without enumeration.
    const ScopedEnvironment off("CORVANE_EGL_DEVICES", "off");
    const std::vector<host::Device> devices = host::ListDevices(error);
    ASSERT_EQ(devices.size(), 1u) << error;
    EXPECT_FALSE(devices[0].listed);
    EXPECT_TRUE(devices[0].software) << "driver " << devices[0].name;
    EXPECT_EQ(devices[0].renderNode, "");
    // With a single device, the default choice and number 0 must both lead to it.
    for (const int device : {host::kDefaultDevice, 0}) {
        SCOPED_TRACE("device " + std::to_string(device));
        const std::unique_ptr<host::GLContext> surfaceless = Make(device);
        ASSERT_NE(surfaceless, nullptr);
        EXPECT_FALSE(surfaceless->OnDevice().listed);
        EXPECT_NE(surfaceless->Renderer().find("llvmpipe"), std::string::npos) << surfaceless->Renderer();
        const host::Image frame = DrawFrame(*surfaceless);
        ASSERT_EQ(frame.width, 64);
        // The reference context already exists, so drawing in it does not depend on the variable
        // that is now set.
        EXPECT_EQ(frame.rgba, DrawFrame(*onDevice).rgba);
    }
}

// A context that shares objects is made on the display of the one it shares with, whatever the
// default choice would be now; another device is refused.
TEST_F(DeviceTest, SharingContextsStayOnOneDisplay) {
    std::unique_ptr<host::GLContext> first;
    {
        // The guard ends with this block. The second context is therefore made with the earlier
        // setting back in place, and sharing alone can explain its landing on the surfaceless
        // display.
        const ScopedEnvironment off("CORVANE_EGL_DEVICES", "off");
        first = Make(host::kDefaultDevice);
    }
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->OnDevice().listed);
    GLuint texture = 0;
    // These calls go to `first` without a MakeCurrent, so the test relies on creation leaving the
    // new context current.
    glGenTextures(1, &texture);
    // A generated name is not yet a texture to glIsTexture; binding it once creates the object.
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);

    const std::unique_ptr<host::GLContext> second = Make(host::kDefaultDevice, first.get());
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->OnDevice().listed) << "made on device " << second->OnDevice().index;
    // Asked in the second context, which is current after its creation, about a name generated in
    // the first.
    EXPECT_EQ(glIsTexture(texture), GL_TRUE) << "the texture of the first context is not shared";
    glDeleteTextures(1, &texture);

    host::ContextOptions elsewhere = RequestedContext();
    elsewhere.shareWith = first.get();
    // The first context is on the one device there is without enumeration, so number 3 cannot mean
    // the same display. The error has to name the number that was asked for.
    elsewhere.device = 3;
    std::string error;
    EXPECT_EQ(host::GLContext::Create(elsewhere, error), nullptr);
    EXPECT_NE(error.find("device 3"), std::string::npos) << error;
}

TEST_F(DeviceTest, AMissingDeviceIsRefusedNamingHowManyThereAre) {
    std::string error;
    const std::vector<host::Device> devices = host::ListDevices(error);
    ASSERT_FALSE(devices.empty()) << error;
    // The message has a singular and a plural form: three devices give "there are 3 devices,
    // numbered 0 to 2".
    const std::string count = devices.size() == 1
                                  ? "there is 1 device, numbered 0"
                                  : "there are " + std::to_string(devices.size()) + " devices, numbered 0 to " +
                                        std::to_string(devices.size() - 1);
    // Tries the number just past the end, one well past it and a negative one. With three devices
    // these are 3, 10 and -2, and the first must answer "there is no device 3: there are 3
    // devices, numbered 0 to 2".
    for (const int device : {static_cast<int>(devices.size()), 7 + static_cast<int>(devices.size()), -2}) {
        host::ContextOptions options = RequestedContext();
        options.device = device;
        std::string missing;
        EXPECT_EQ(host::GLContext::Create(options, missing), nullptr) << device;
        EXPECT_EQ(missing, "there is no device " + std::to_string(device) + ": " + count);
    }
}

}  // namespace
}  // namespace testsupport
