<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
    <context>
        <name>Ovelith</name>
        <message>
            <source>%@ Dezibel</source>
            <translation>%@ decibels</translation>
        </message>
        <message>
            <source>%@ Gain</source>
            <translation>%@ Gain</translation>
        </message>
        <message>
            <source>%@ Gain in Dezibel</source>
            <translation>%@ Gain in decibels</translation>
        </message>
        <message>
            <source>%@ Halbtöne</source>
            <translation>%@ semitones</translation>
        </message>
        <message>
            <source>%@ dBFS</source>
            <translation>%@ dBFS</translation>
        </message>
        <message>
            <source>%@ stummschalten</source>
            <translation>Mute %@</translation>
        </message>
        <message>
            <source>%@: Aufräumen fehlgeschlagen: </source>
            <translation>%@: clean-up failed: </translation>
        </message>
        <message>
            <source>%@: Zumischen benötigt mindestens einen Eingangskanal.</source>
            <translation>%@: mixing needs at least one input channel.</translation>
        </message>
        <message>
            <source>+%@ Halbtöne</source>
            <translation>+%@ semitones</translation>
        </message>
        <message>
            <source>--snapshot erwartet ein Verzeichnis und eine Dauer in Sekunden</source>
            <translation>--snapshot expects a directory and a duration in seconds</translation>
        </message>
        <message>
            <source>Audio konnte nicht beendet werden: %@</source>
            <translation>Audio could not be stopped: %@</translation>
        </message>
        <message>
            <source>Audio konnte nicht gestartet werden: %@</source>
            <translation>Audio could not be started: %@</translation>
        </message>
        <message>
            <source>Audioaufnahme wurde nicht erlaubt.</source>
            <translation>Audio capture was not permitted.</translation>
        </message>
        <message>
            <source>Audioausgänge konnten nicht geladen werden: %@</source>
            <translation>Audio outputs could not be loaded: %@</translation>
        </message>
        <message>
            <source>Audioformat des Mixer-Geräts nicht unterstützt</source>
            <translation>The mixer device's audio format is not supported</translation>
        </message>
        <message>
            <source>Audioformat des Mixer-Geräts nicht unterstützt.</source>
            <translation>The mixer device's audio format is not supported.</translation>
        </message>
        <message>
            <source>Audiogeräte konnten nicht geladen werden: %@</source>
            <translation>Audio devices could not be loaded: %@</translation>
        </message>
        <message>
            <source>Aufnahme der Mischung: %@</source>
            <translation>Recording of the mix: %@</translation>
        </message>
        <message>
            <source>Aufruf: ovelith [Optionen]

Ovelith, ein Mischpult für System Audio und Hardware-Eingänge.

Optionen:
  -h, --help                 diese Hilfe zeigen und beenden
  --version                  die Version zeigen und beenden
  --snapshot DIR SECONDS     das Pult SECONDS Sekunden laufen lassen, dann ein
                             Bildschirmfoto (ovelith-screenshot.png) und, auf dem
                             virtuellen Audiosystem, die Aufnahme der Mischung
                             (ovelith-mix.wav) in DIR schreiben und beenden

Qt-Optionen wie -platform offscreen gelten wie gewohnt.
OVELITH_AUDIO=virtual oder pipewire wählt das Audiosystem; ohne die Variable
wird PipeWire genommen, wenn ein Daemon antwortet, sonst das virtuelle.
</source>
            <translation>Usage: ovelith [options]

Ovelith, a mixing console for System Audio and hardware inputs.

Options:
  -h, --help                 show this help and exit
  --version                  show the version and exit
  --snapshot DIR SECONDS     run the console for SECONDS seconds, then write a
                             screenshot (ovelith-screenshot.png) and, on the
                             virtual audio system, the recording of the mix
                             (ovelith-mix.wav) into DIR and exit

Qt options such as -platform offscreen apply as usual.
OVELITH_AUDIO=virtual or pipewire chooses the audio system; without the
variable PipeWire is used when a daemon answers, else the virtual one.
</translation>
        </message>
        <message>
            <source>Aufräumen fehlgeschlagen: </source>
            <translation>Clean-up failed: </translation>
        </message>
        <message>
            <source>Aufräumen fehlgeschlagen: %@</source>
            <translation>Clean-up failed: %@</translation>
        </message>
        <message>
            <source>Aus</source>
            <translation>Off</translation>
        </message>
        <message>
            <source>Ausgang übersteuert</source>
            <translation>Output clipping</translation>
        </message>
        <message>
            <source>Ausgangspegel RMS</source>
            <translation>Output level RMS</translation>
        </message>
        <message>
            <source>Bildschirmfoto konnte nicht geschrieben werden: %@</source>
            <translation>The screenshot could not be written: %@</translation>
        </message>
        <message>
            <source>Bildschirmfoto: %@</source>
            <translation>Screenshot: %@</translation>
        </message>
        <message>
            <source>CLIP</source>
            <translation>CLIP</translation>
        </message>
        <message>
            <source>Core-Audio-Fehler: %@</source>
            <translation>Audio system error: %@</translation>
        </message>
        <message>
            <source>Ein</source>
            <translation>On</translation>
        </message>
        <message>
            <source>Einen Halbton höher</source>
            <translation>One semitone up</translation>
        </message>
        <message>
            <source>Einen Halbton tiefer</source>
            <translation>One semitone down</translation>
        </message>
        <message>
            <source>Eingang</source>
            <translation>Input</translation>
        </message>
        <message>
            <source>Eingang %@</source>
            <translation>Input %@</translation>
        </message>
        <message>
            <source>Eingang %@ nicht verfügbar</source>
            <translation>Input %@ not available</translation>
        </message>
        <message>
            <source>Eingang hinzufügen</source>
            <translation>Add input</translation>
        </message>
        <message>
            <source>Gain</source>
            <translation>Gain</translation>
        </message>
        <message>
            <source>Gerät für Input %@</source>
            <translation>Device for Input %@</translation>
        </message>
        <message>
            <source>Gerät wählen</source>
            <translation>Choose a device</translation>
        </message>
        <message>
            <source>Gerät wählen …</source>
            <translation>Choose device …</translation>
        </message>
        <message>
            <source>Geräteüberwachung konnte nicht beendet werden: %@</source>
            <translation>Device monitoring could not be stopped: %@</translation>
        </message>
        <message>
            <source>Geräteüberwachung konnte nicht starten: %@</source>
            <translation>Device monitoring could not start: %@</translation>
        </message>
        <message>
            <source>Input %@</source>
            <translation>Input %@</translation>
        </message>
        <message>
            <source>Input %@ entfernen</source>
            <translation>Remove Input %@</translation>
        </message>
        <message>
            <source>Internes Mixer-Gerät konnte nicht geladen werden: %@</source>
            <translation>The internal mixer device could not be loaded: %@</translation>
        </message>
        <message>
            <source>Ja</source>
            <translation>Yes</translation>
        </message>
        <message>
            <source>Kanalzug entfernen</source>
            <translation>Remove channel strip</translation>
        </message>
        <message>
            <source>Links</source>
            <translation>Left</translation>
        </message>
        <message>
            <source>MUTE</source>
            <translation>MUTE</translation>
        </message>
        <message>
            <source>Mittig auf beiden Seiten</source>
            <translation>Centred on both sides</translation>
        </message>
        <message>
            <source>Mixer</source>
            <translation>Mixer</translation>
        </message>
        <message>
            <source>Mixer konnte nicht aktualisiert werden: </source>
            <translation>The mixer could not be updated: </translation>
        </message>
        <message>
            <source>Mixer-Anbindung fehlgeschlagen: %@</source>
            <translation>Connecting the mixer failed: %@</translation>
        </message>
        <message>
            <source>Mixer-Gerät nicht verfügbar</source>
            <translation>Mixer device not available</translation>
        </message>
        <message>
            <source>Mixer-Gerät nicht verfügbar.</source>
            <translation>Mixer device not available.</translation>
        </message>
        <message>
            <source>Modus</source>
            <translation>Mode</translation>
        </message>
        <message>
            <source>Monitoring</source>
            <translation>Monitoring</translation>
        </message>
        <message>
            <source>Monitoring aus</source>
            <translation>Monitoring off</translation>
        </message>
        <message>
            <source>Monitoring konnte nicht gestartet/aktualisiert werden: %@</source>
            <translation>Monitoring could not be started or updated: %@</translation>
        </message>
        <message>
            <source>Monitoring-Ausgang</source>
            <translation>Monitoring output</translation>
        </message>
        <message>
            <source>Monitoring-Ausgang nicht verfügbar: %@</source>
            <translation>Monitoring output not available: %@</translation>
        </message>
        <message>
            <source>Monitoring-Ausgang wählen</source>
            <translation>Choose the monitoring output</translation>
        </message>
        <message>
            <source>Monitoring-Gerät nicht verbunden</source>
            <translation>Monitoring device not connected</translation>
        </message>
        <message>
            <source>Monitoring-Lautstärke</source>
            <translation>Monitoring volume</translation>
        </message>
        <message>
            <source>Mono</source>
            <translation>Mono</translation>
        </message>
        <message>
            <source>Nach oben/unten ziehen; Pfeiltasten: 1 dB; Doppelklick: 0 dB</source>
            <translation>Drag up or down; arrow keys: 1 dB; double-click: 0 dB</translation>
        </message>
        <message>
            <source>Nein</source>
            <translation>No</translation>
        </message>
        <message>
            <source>Nicht verbunden</source>
            <translation>Not connected</translation>
        </message>
        <message>
            <source>Nur System Audio: −12 bis +12 Halbtöne, Tempo unverändert. Doppelklick: 0 (Bypass).</source>
            <translation>System Audio only: −12 to +12 semitones, tempo unchanged. Double-click: 0 (bypass).</translation>
        </message>
        <message>
            <source>OUTPUT</source>
            <translation>OUTPUT</translation>
        </message>
        <message>
            <source>Ovelith</source>
            <translation>Ovelith</translation>
        </message>
        <message>
            <source>Ovelith Eingang: %@</source>
            <translation>Ovelith Input: %@</translation>
        </message>
        <message>
            <source>Ovelith beenden</source>
            <translation>Quit Ovelith</translation>
        </message>
        <message>
            <source>Ovelith öffnen</source>
            <translation>Open Ovelith</translation>
        </message>
        <message>
            <source>RMS · dBFS</source>
            <translation>RMS · dBFS</translation>
        </message>
        <message>
            <source>Rechts</source>
            <translation>Right</translation>
        </message>
        <message>
            <source>Startet</source>
            <translation>Starting</translation>
        </message>
        <message>
            <source>Startet …</source>
            <translation>Starting …</translation>
        </message>
        <message>
            <source>Stereo</source>
            <translation>Stereo</translation>
        </message>
        <message>
            <source>Stille</source>
            <translation>Silence</translation>
        </message>
        <message>
            <source>Stopp fehlgeschlagen: %@</source>
            <translation>Stop failed: %@</translation>
        </message>
        <message>
            <source>System Audio</source>
            <translation>System Audio</translation>
        </message>
        <message>
            <source>Transpose</source>
            <translation>Transpose</translation>
        </message>
        <message>
            <source>Transpose konnte nicht geändert werden: %@</source>
            <translation>Transpose could not be changed: %@</translation>
        </message>
        <message>
            <source>Transpose-Audiofehler: %@. Transpose auf 0 zurücksetzen.</source>
            <translation>Transpose audio error: %@. Set transpose back to 0.</translation>
        </message>
        <message>
            <source>Unbekannte Option: %@</source>
            <translation>Unknown option: %@</translation>
        </message>
        <message>
            <source>dB</source>
            <translation>dB</translation>
        </message>
        <message>
            <source>Übersteuerung</source>
            <translation>Clipping</translation>
        </message>
    </context>
</TS>
