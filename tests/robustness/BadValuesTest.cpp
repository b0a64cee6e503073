// Parameter values no slider sends, and the picture each must give: a value that is not a number
// acts as the lower end of its range, infinities and huge values as the ends, options round to
// the nearest element and clamp, switches are on from 0.5. The frame settings then come out
// identical to those of the equivalent good value, so the two pictures must be equal bit for bit.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "host/HostGL.h"
#include "robustness/RobustnessSupport.h"
#include "support/TestContext.h"

namespace {

using robustness::FloatTarget;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNone = kNaN;  // no contrast value for this row

constexpr uint32_t kAnimation = 10, kAnimType = 11, kAnimSpeed = 12;
constexpr int kOutWidth = 64, kOutHeight = 40;
constexpr float kTolerance = 1e-3f;  // half-float blur targets round the backdrop slightly

// Settings every row starts from. The animated ones run Ken Burns at a phase that the fixture
// has moved away from 0 and frozen (a speed of 0 keeps it), so type, amount and easing all show.
enum class Base { Still, Animated };

void ApplyBase(host::Instance& instance, Base base) {
    const bool animated = base == Base::Animated;
    instance.SetParameter(kAnimation, animated ? 1.0f : 0.0f);  // first: switching it on may set the type
    const float values[15] = {0, 40, 150, 80, 20, -15, 0, 0, 1, 0, animated ? 1.0f : 0.0f, 5, 0, 60, 1};
    for (uint32_t i = 0; i < 15; ++i) ASSERT_EQ(instance.SetParameter(i, values[i]), ffgl::kSuccess);
}

struct Row {
    const char* what;
    uint32_t index;
    Base base;
    float bad;
    float good;      // the value the bad one must act as
    float contrast;  // a value whose picture must differ from the good one's, or kNone
};

// clang-format off
const Row kRows[] = {
    {"BG Blur NaN",            1, Base::Still, kNaN,     0,    100},
    {"BG Blur +inf",           1, Base::Still, kInf,     100,  0},
    {"BG Blur -inf",           1, Base::Still, -kInf,    0,    100},
    {"BG Blur negative",       1, Base::Still, -5,       0,    100},
    {"BG Blur 1e30",           1, Base::Still, 1e30f,    100,  0},
    {"BG Blur -0",             1, Base::Still, -0.0f,    0,    kNone},
    {"BG Scale NaN",           2, Base::Still, kNaN,     100,  300},
    {"BG Scale +inf",          2, Base::Still, kInf,     300,  100},
    {"BG Scale -inf",          2, Base::Still, -kInf,    100,  300},
    {"BG Scale below range",   2, Base::Still, 50,       100,  kNone},
    {"BG Scale negative",      2, Base::Still, -300,     100,  kNone},
    {"BG Scale 1e30",          2, Base::Still, 1e30f,    300,  kNone},
    {"BG Opacity NaN",         3, Base::Still, kNaN,     0,    100},
    {"BG Opacity +inf",        3, Base::Still, kInf,     100,  0},
    {"BG Opacity -inf",        3, Base::Still, -kInf,    0,    kNone},
    {"BG Opacity negative",    3, Base::Still, -20,      0,    kNone},
    {"BG Opacity 1e30",        3, Base::Still, 1e30f,    100,  kNone},
    {"BG X NaN",               4, Base::Still, kNaN,     -100, 0},
    {"BG X +inf",              4, Base::Still, kInf,     100,  0},
    {"BG X -inf",              4, Base::Still, -kInf,    -100, kNone},
    {"BG X 1e30",              4, Base::Still, 1e30f,    100,  kNone},
    {"BG X -1e30",             4, Base::Still, -1e30f,   -100, kNone},
    {"BG Y NaN",               5, Base::Still, kNaN,     -100, 0},
    {"BG Y +inf",              5, Base::Still, kInf,     100,  0},
    {"BG Y 150",               5, Base::Still, 150,      100,  kNone},
    {"Scale Mode NaN",         7, Base::Still, kNaN,     0,    1},
    {"Scale Mode +inf",        7, Base::Still, kInf,     2,    1},
    {"Scale Mode -inf",        7, Base::Still, -kInf,    0,    kNone},
    {"Scale Mode 1e30",        7, Base::Still, 1e30f,    2,    kNone},
    {"Scale Mode -0.7",        7, Base::Still, -0.7f,    0,    kNone},
    {"Scale Mode 0.49",        7, Base::Still, 0.49f,    0,    1},
    {"Scale Mode 0.5",         7, Base::Still, 0.5f,     1,    0},
    {"Scale Mode 1.4999",      7, Base::Still, 1.4999f,  1,    2},
    {"Scale Mode 1.5",         7, Base::Still, 1.5f,     2,    1},
    {"Scale Mode 2.5",         7, Base::Still, 2.5f,     2,    kNone},
    {"Scale Mode 7",           7, Base::Still, 7,        2,    kNone},
    {"Auto Background NaN",    8, Base::Still, kNaN,     0,    1},
    {"Auto Background +inf",   8, Base::Still, kInf,     1,    0},
    {"Auto Background -inf",   8, Base::Still, -kInf,    0,    kNone},
    {"Auto Background 0.5",    8, Base::Still, 0.5f,     1,    kNone},
    {"Auto Background 0.4999", 8, Base::Still, 0.4999f,  0,    kNone},
    {"Auto Background 1e30",   8, Base::Still, 1e30f,    1,    kNone},
    {"Animation NaN",          10, Base::Animated, kNaN,   0,  1},
    {"Animation +inf",         10, Base::Animated, kInf,   1,  0},
    {"Animation -inf",         10, Base::Animated, -kInf,  0,  kNone},
    {"Animation 0.5",          10, Base::Animated, 0.5f,   1,  kNone},
    {"Animation 1e30",         10, Base::Animated, 1e30f,  1,  kNone},
    {"Anim Type NaN",          11, Base::Animated, kNaN,   0,  4},
    {"Anim Type +inf",         11, Base::Animated, kInf,   9,  4},
    {"Anim Type -inf",         11, Base::Animated, -kInf,  0,  kNone},
    {"Anim Type 1e30",         11, Base::Animated, 1e30f,  9,  kNone},
    {"Anim Type -3",           11, Base::Animated, -3,     0,  kNone},
    {"Anim Type 3.5",          11, Base::Animated, 3.5f,   4,  3},
    {"Anim Type 4.4",          11, Base::Animated, 4.4f,   4,  kNone},
    {"Anim Type 9.6",          11, Base::Animated, 9.6f,   9,  kNone},
    {"Anim Speed NaN",         12, Base::Animated, kNaN,   0,  kNone},
    {"Anim Speed -inf",        12, Base::Animated, -kInf,  0,  kNone},
    {"Anim Speed negative",    12, Base::Animated, -10,    0,  kNone},
    {"Anim Speed -1e30",       12, Base::Animated, -1e30f, 0,  kNone},
    {"Anim Amount NaN",        13, Base::Animated, kNaN,   0,  100},
    {"Anim Amount +inf",       13, Base::Animated, kInf,   100, 0},
    {"Anim Amount -inf",       13, Base::Animated, -kInf,  0,  kNone},
    {"Anim Amount negative",   13, Base::Animated, -5,     0,  kNone},
    {"Anim Amount 1e30",       13, Base::Animated, 1e30f,  100, kNone},
    {"Anim Ease NaN",          14, Base::Animated, kNaN,   0,  3},
    {"Anim Ease +inf",         14, Base::Animated, kInf,   3,  0},
    {"Anim Ease -inf",         14, Base::Animated, -kInf,  0,  kNone},
    {"Anim Ease 0.5",          14, Base::Animated, 0.5f,   1,  0},
    {"Anim Ease 1.4",          14, Base::Animated, 1.4f,   1,  kNone},
    {"Anim Ease 2.5",          14, Base::Animated, 2.5f,   3,  2},
    {"Anim Ease 17",           14, Base::Animated, 17,     3,  kNone},
    {"label .1. NaN",          0, Base::Still, kNaN,     0,    kNone},
    {"label .2. +inf",         6, Base::Still, kInf,     0,    kNone},
    {"label .3. 1e30",         9, Base::Animated, 1e30f, 0,    kNone},
    {"about label NaN",        15, Base::Still, kNaN,    0,    kNone},
    {"Anim Speed +inf",        12, Base::Animated, kInf,   100, kNone},
    {"Anim Speed 1e30",        12, Base::Animated, 1e30f,  100, kNone},
};
// clang-format on

class BadValues : public testsupport::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        plugin = robustness::LoadPlugin();
        ASSERT_NE(plugin, nullptr);
        for (auto* instance : {&badOne, &goodOne}) {
            *instance = plugin->Instantiate({0, 0, kOutWidth, kOutHeight});
            ASSERT_NE(*instance, nullptr);
        }
        input = std::make_unique<host::Texture>(robustness::BarredPicture(48, 32, 5));

        // Both instances to phase 0.2, frozen there: four frames each, every one more than the
        // 0.1 s apart that one frame may advance, at 0.5 cycles per second.
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(kLongerThanAFrameMayAdvance);
            for (host::Instance* instance : {badOne.get(), goodOne.get()}) {
                ApplyBase(*instance, Base::Animated);
                instance->SetParameter(kAnimSpeed, 100.0f);
                Render(*instance);
            }
        }
    }
    void TearDown() override {
        input.reset();
        badOne.reset();
        goodOne.reset();
        plugin.reset();
    }

    std::vector<float> Render(host::Instance& instance) {
        FloatTarget target(kOutWidth, kOutHeight);
        target.Bind();
        EXPECT_EQ(robustness::ProcessFrame(instance, input->Describe(), target.Framebuffer()), ffgl::kSuccess);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return target.ReadFloats();
    }

    void Set(host::Instance& instance, const Row& row, float value) {
        ApplyBase(instance, row.base);
        EXPECT_EQ(instance.SetParameter(row.index, value), ffgl::kSuccess);
        if (row.index == kAnimation) instance.SetParameter(kAnimType, 5.0f);  // undo the switch-on rule
    }

    static constexpr std::chrono::milliseconds kLongerThanAFrameMayAdvance{110};

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Instance> badOne, goodOne;  // the same history, one sees the bad values
    std::unique_ptr<host::Texture> input;
};

TEST_F(BadValues, EachActsAsItsEquivalentGoodValue) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        Set(*badOne, row, row.bad);
        Set(*goodOne, row, row.good);
        // A moving animation advances both phases by exactly the most one frame may: 0.1 s worth.
        if (row.index == kAnimSpeed) std::this_thread::sleep_for(kLongerThanAFrameMayAdvance);
        const std::vector<float> bad = Render(*badOne);
        const std::vector<float> good = Render(*goodOne);
        const robustness::PixelReport report = robustness::Inspect(bad, kTolerance);
        EXPECT_TRUE(report.Sane()) << report.Describe();
        EXPECT_GT(report.alphaSum, 0.0) << "a black frame";
        EXPECT_GT(report.largest, 0.0f) << "a black frame";
        EXPECT_TRUE(bad == good) << "the picture differs from that of " << row.good;

        if (!std::isnan(row.contrast)) {
            Set(*goodOne, row, row.contrast);
            EXPECT_FALSE(Render(*goodOne) == good) << "the row cannot tell " << row.good << " from " << row.contrast;
        }
        // The next frame with good values everywhere, spinning with the phase: nothing the bad
        // value left behind (the animation phase above all) may differ between the two.
        for (host::Instance* instance : {badOne.get(), goodOne.get()}) {
            ApplyBase(*instance, Base::Animated);
            instance->SetParameter(kAnimType, 7.0f);
        }
        const std::vector<float> badAfter = Render(*badOne);
        EXPECT_TRUE(badAfter == Render(*goodOne)) << "the frame after the bad value differs";
        const robustness::PixelReport after = robustness::Inspect(badAfter, kTolerance);
        EXPECT_TRUE(after.Sane()) << "the frame after: " << after.Describe();
    }
}

}  // namespace
