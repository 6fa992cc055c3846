/*
 * Builds the strip's column and keeps the knob, transpose and mute controls in step with the
 * routing in both directions. A control's change signal goes to the matching routing setter, and
 * the routing's three change signals lead back to showSettings, which copies its settings into the
 * controls. Both directions compare before they write, which ends the round trip once the two
 * sides agree. The clip lamp stands outside this loop and is set through showClip.
 */
#include "ui/SystemAudioStrip.h"

#include "platform/Localization.h"
#include "routing/MixerRouting.h"
#include "ui/QtText.h"
#include "ui/controls/ClipIndicator.h"
#include "ui/controls/GainKnob.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/MuteButton.h"
#include "ui/controls/TransposeControl.h"

#include <QBoxLayout>
#include <QLabel>

namespace ovelith {

SystemAudioStrip::SystemAudioStrip(MixerRouting& mixerRouting, QWidget* parent)
    : StripPanel(8, parent), routing(mixerRouting)
{
    setObjectName(QStringLiteral("systemAudioStrip"));
    const auto name = qs(localized("System Audio"));
    auto* title = new QLabel(name, this);
    title->setFont(MixerStyle::font(15, QFont::DemiBold));
    title->setFixedHeight(24);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    clip = new ClipIndicator(this);
    column->addWidget(clip, 0, Qt::AlignHCenter);
    knob = new GainKnob(name, this);
    column->addWidget(knob, 0, Qt::AlignHCenter);
    transpose = new TransposeControl(this);
    column->addWidget(transpose, 0, Qt::AlignHCenter);
    mute = new MuteButton(name, this);
    column->addWidget(mute);

    connect(knob, &GainKnob::valueChanged, this, [this](double db) {
        if (db != routing.systemGainDB())
            routing.setSystemGainDB(db);
    });
    connect(transpose, &TransposeControl::valueChanged, this, [this](int semitones) {
        if (semitones != routing.transposeSemitones())
            routing.setTranspose(semitones);
    });
    // Muted and playback enabled are opposites, so equal flags mean the two sides disagree: muted
    // true with playback true writes playback false.
    connect(mute, &MuteButton::mutedChanged, this, [this](bool muted) {
        if (muted == routing.systemPlaybackEnabled())
            routing.setSystemPlaybackEnabled(!muted);
    });
    // The braced list needs one element type, so these signals must share one signature.
    for (const auto signal : {&MixerRouting::systemGainDBChanged, &MixerRouting::transposeSemitonesChanged,
             &MixerRouting::systemPlaybackEnabledChanged})
        connect(&routing, signal, this, &SystemAudioStrip::showSettings);
    // The connections report later changes alone, so the current settings are copied in once here,
    // after the controls exist.
    showSettings();
}

void SystemAudioStrip::showSettings()
{
    if (knob->value() != routing.systemGainDB())
        knob->setValue(routing.systemGainDB());
    if (transpose->value() != routing.transposeSemitones())
        transpose->setValue(routing.transposeSemitones());
    if (mute->muted() == routing.systemPlaybackEnabled())
        mute->setMuted(!routing.systemPlaybackEnabled());
}

void SystemAudioStrip::showClip(bool lit)
{
    clip->setLit(lit);
}

} // namespace ovelith
