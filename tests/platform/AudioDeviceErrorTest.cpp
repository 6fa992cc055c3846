/*
 * Checks that an audio status becomes a translatable message for display and a fixed plain text,
 * and that the `%@` templates behind such messages are filled correctly.
 */
#include "platform/AudioDeviceError.h"
#include "platform/Localization.h"
#include "platform/Status.h"

#include <gtest/gtest.h>

namespace ovelith {
namespace {

class AudioDeviceErrorTest : public ::testing::Test {
protected:
    // The translator is shared by the whole process; left in place, it would change the texts the
    // following tests expect.
    void TearDown() override { setTranslator({}); }
};

TEST_F(AudioDeviceErrorTest, DescribesStatusInBothForms)
{
    struct Case {
        hal::OSStatus status;
        const char* description;
        const char* plain;
    };
    // Statuses are written as signed decimal numbers, even where a named constant exists.
    const Case cases[] = {
        {-50, "Core-Audio-Fehler: -50", "coreAudio(-50)"},
        {-10875, "Core-Audio-Fehler: -10875", "coreAudio(-10875)"},
        {hal::kAudioHardwareBadObjectError, "Core-Audio-Fehler: 560947818", "coreAudio(560947818)"},
    };
    for (const Case& c : cases) {
        const AudioDeviceError error = AudioDeviceError::coreAudio(c.status);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.errorDescription(), c.description);
        EXPECT_EQ(error.localizedDescription(), c.description);
        EXPECT_EQ(error.plainText(), c.plain);
        EXPECT_STREQ(error.what(), c.plain);
    }
}

TEST_F(AudioDeviceErrorTest, DescriptionGoesThroughTheTranslator)
{
    setTranslator([](std::string_view german) {
        // The lookup sees the template with `%@` still in it. If the number were filled in first,
        // this comparison would not match and the German text would remain.
        return german == "Core-Audio-Fehler: %@" ? std::string("Core Audio error: %@") : std::string(german);
    });
    EXPECT_EQ(AudioDeviceError::coreAudio(-50).errorDescription(), "Core Audio error: -50");
    // The plain form names the case and is never translated.
    EXPECT_EQ(AudioDeviceError::coreAudio(-50).plainText(), "coreAudio(-50)");
}

TEST_F(AudioDeviceErrorTest, LocalizedFormatFillsOnlyItsOwnPlaceholder)
{
    EXPECT_EQ(localized("Mixer-Gerät nicht verfügbar."), "Mixer-Gerät nicht verfügbar.");
    EXPECT_EQ(localizedFormat("Eingang %@", "3"), "Eingang 3");
    // The `%@` inside the argument stays as it is, so inserted text is not searched again.
    EXPECT_EQ(localizedFormat("%@: Zumischen", "A %@ B"), "A %@ B: Zumischen");
    // Without a placeholder the argument is dropped, not appended.
    EXPECT_EQ(localizedFormat("ohne Platzhalter", "x"), "ohne Platzhalter");
}

} // namespace
} // namespace ovelith
