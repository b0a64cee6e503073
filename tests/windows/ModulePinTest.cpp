// Hosts unload plugin libraries at will; the plugin pins its module when it is loaded, so the
// module must stay in the process after the host's FreeLibrary.
#include <gtest/gtest.h>

#include "ffgl/WindowsLean.h"

#include <string>

#include "host/PluginLibrary.h"
#include "support/PluginPaths.h"

namespace {

// A copy of the plugin that no other test loads (see tests/windows/CMakeLists.txt).
constexpr char kPinCheckFile[] = "CorvaneBackdropPinCheck.dll";
constexpr wchar_t kPinCheckModule[] = L"CorvaneBackdropPinCheck.dll";

// A system library that does not pin itself: shows that FreeLibrary does unload here, so a
// module still present after it was really kept by the plugin.
constexpr char kUnpinnedFile[] = "msimg32.dll";
constexpr wchar_t kUnpinnedModule[] = L"msimg32.dll";

bool IsLoaded(const wchar_t* module) { return GetModuleHandleW(module) != nullptr; }

TEST(ModulePinTest, FreeLibraryUnloadsALibraryThatDoesNotPinItself) {
    ASSERT_FALSE(IsLoaded(kUnpinnedModule)) << "already in the process: the check would prove nothing";
    std::string error;
    auto library = host::PluginLibrary::Load(kUnpinnedFile, error);
    ASSERT_EQ(library, nullptr) << "a system library is not a plugin";
    EXPECT_FALSE(IsLoaded(kUnpinnedModule));
}

TEST(ModulePinTest, PluginStaysLoadedAfterTheHostFreesIt) {
    ASSERT_FALSE(IsLoaded(kPinCheckModule)) << "already in the process: the check would prove nothing";
    std::string error;
    auto library = host::PluginLibrary::Load(testsupport::PathBesideProgram(kPinCheckFile), error);
    ASSERT_NE(library, nullptr) << error;
    ASSERT_TRUE(IsLoaded(kPinCheckModule));

    library.reset();  // the library's only FreeLibrary
    EXPECT_TRUE(IsLoaded(kPinCheckModule));
}

}  // namespace
