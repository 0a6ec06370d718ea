// Stream resolution, encoder and hardware-decoding choices of a launch,
// from the player's settings, the screen and the adapter's HEVC support.
#include "component/inimanager.h"
#include "platform/osutil.h"
#include "streamparams.h"

#include "support/launcher_app.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/launcher_fixtures.h"

#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char*, QVariant>>;

// Fixture giving each table row its own signed-in account, so settings written for one row never
// reach the next.
class StreamParamsTest : public support::InstallationTest
{
protected:
    // A fresh account holding only the given settings.
    void signIn(const Settings& settings)
    {
        // Each call sets up a user instance under a new name ("player1", "player2", …), so the
        // account starts with nothing but the settings written below. Reusing a name could carry
        // values over from an earlier row.
        IniManager::SetupUserInstance(QString("player%1").arg(++m_accounts), false);
        for (const auto& s : settings)
            IniManager::UserInstance->setValue(s.first, s.second);
    }

    // Counts accounts made in this test; the pre-increment above makes the first name "player1".
    int m_accounts = 0;
};

// Builds the screen description the resolution code reads: full screen size, usable (available)
// size, pixel ratio and caption height, in that argument order.
ScreenFacts facts(int sw, int sh, int aw, int ah, double r, int t)
{
    ScreenFacts f;
    f.screen = QSize(sw, sh);
    f.available = QSize(aw, ah);
    f.pixelRatio = r;
    f.captionHeight = t;
    return f;
}

}  // namespace

// Each expected pair is a width and height as strings. On the desktop row, auto expects the
// available area less the caption: 1040 − 24 = 1016 high at 1920 wide. Named heights keep that
// window ratio: 1080 × 1920 / 1016 ≈ 2040. A 1900 width limit gives 1900 × 1016 / 1920 ≈ 1005,
// truncated.
TEST_F(StreamParamsTest, ResolutionFromSettingsAndScreen)
{
    const ScreenFacts desktop = facts(1920, 1080, 1920, 1040, 1.0, 24);
    // One row: a trace label, the screen, the settings to sign in with, and the expected width and
    // height strings.
    struct Case
    {
        const char* name;
        ScreenFacts screen;
        Settings settings;
        QStringList expected;
    } cases[] = {
        {"auto", desktop, {}, {"1920", "1016"}},
        {"720p fits the screen's ratio", desktop, {{"sys/resolution", "720p"}}, {"1280", "720"}},
        {"1080p taller than the window area widens", desktop, {{"sys/resolution", "1080p"}}, {"2040", "1080"}},
        {"width limit", desktop, {{"sys/resolution", "1080p"}, {"sys/width_threshold_1080", "1900"}}, {"1900", "1005"}},
        {"second limit when the first is empty", desktop, {{"sys/resolution", "1080p"}, {"sys/width_threshold_1080_m", "1900"}}, {"1900", "1005"}},
        {"second limit when the first is 0", desktop, {{"sys/resolution", "1080p"}, {"sys/width_threshold_1080", "0"}, {"sys/width_threshold_1080_m", "1900"}}, {"1900", "1005"}},
        {"first limit wins", desktop, {{"sys/resolution", "1080p"}, {"sys/width_threshold_1080", "1800"}, {"sys/width_threshold_1080_m", "1900"}}, {"1800", "952"}},
        {"limit of another height is ignored", desktop, {{"sys/resolution", "720p"}, {"sys/width_threshold_1080", "1000"}}, {"1280", "720"}},
        {"4k is 4096 high", facts(3840, 2160, 3840, 2160, 1.0, 0), {{"sys/resolution", "4k"}}, {"7280", "4096"}},
        {"full-screen window forces auto", desktop, {{"sys/resolution", "720p"}, {"sys/streaming_window_type", 1}}, {"1920", "1016"}},
        {"unknown name", desktop, {{"sys/resolution", "900p"}}, {"0", "0"}},
        {"names are case-sensitive", desktop, {{"sys/resolution", "Auto"}}, {"0", "0"}},
        {"auto scaled into the limits", facts(2560, 1440, 2560, 1400, 1.5, 24), {}, {"1920", "1032"}},
        {"auto limited by height", facts(1920, 1600, 1920, 1600, 1.0, 0), {}, {"1440", "1200"}},
        {"auto keeps an odd width", facts(1365, 768, 1365, 768, 1.0, 24), {}, {"1365", "744"}},
        {"named width made even", facts(1366, 768, 1366, 728, 1.0, 24), {{"sys/resolution", "720p"}}, {"1396", "720"}},
        {"no height left for a named ratio", facts(1920, 1080, 1920, 20, 1.0, 24), {{"sys/resolution", "720p"}}, {"0", "720"}},
        {"no height left for auto", facts(1920, 1080, 1920, 20, 1.0, 24), {{"sys/max_resolution_width", 1280}}, {"1920", "-4"}},
    };
    // SCOPED_TRACE adds the row's name to any failure message. signIn resets the account before
    // the call is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.settings);
        // The result is compared as a two-element string list, so an unknown resolution name shows
        // up as "0", "0" rather than an empty list.
        EXPECT_EQ(computeStreamResolution(c.screen), c.expected);
    }
}

// The same two settings and the adapter's HEVC support drive both the encoder line and the
// hardware-decoding flag, so every row checks both.
TEST_F(StreamParamsTest, EncoderAndHardwareDecodingFollowHevcSupport)
{
    // One row: the stored encoder and decoder settings, whether HEVC is supported, and the
    // expected encoder line and "1"/"0" flag.
    struct Case
    {
        const char* encodec;
        const char* decoder;
        bool hevc;
        const char* encoder;
        const char* flag;
    } cases[] = {
        {"nv-encoder = auto", "auto", true, "nv-encoder = hevc", "1"},
        {"nv-encoder = auto", "auto", false, "nv-encoder = h264", "0"},
        {"nv-encoder = auto", "on", false, "nv-encoder = h264", "0"},
        {"nv-encoder = auto", "off", true, "nv-encoder = hevc", "1"},
        {"nv-encoder = hevc", "on", false, "nv-encoder = h264", "0"},
        {"nv-encoder = hevc", "off", true, "nv-encoder = hevc", "1"},
        {"nv-encoder = h264", "on", false, "nv-encoder = h264", "1"},
        {"nv-encoder = h264", "auto", true, "nv-encoder = h264", "0"},
        {"custom", "auto", true, "custom", "1"},
        {"custom", "off", true, "custom", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encodec << " / " << c.decoder << " / " << c.hevc);
        // Only these two settings are written, so any other value either function reads comes from
        // the new account's defaults.
        signIn({{"sys/encodec", c.encodec}, {"sys/decoder", c.decoder}});
        EXPECT_EQ(currentEncoder(c.hevc), c.encoder);
        EXPECT_EQ(hardwareDecodingFlag(c.hevc), c.flag);
    }
}
