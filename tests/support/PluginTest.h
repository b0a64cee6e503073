// Fixtures that drive the built plugin binary: the test process's GL context, and the plugin
// loaded through plugMain as a host loads it, freed again after each test.
#pragma once

#include <memory>
#include <string>

#include "host/Plugin.h"
#include "support/PluginPaths.h"
#include "support/TestContext.h"

namespace testsupport {

class PluginTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        plugin = host::Plugin::Load(kPluginPath, error);
        ASSERT_NE(plugin, nullptr) << error;
    }
    void TearDown() override { plugin.reset(); }

    std::unique_ptr<host::Plugin> plugin;
};

}  // namespace testsupport
