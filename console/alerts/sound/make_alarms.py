#!/usr/bin/python3
"""Synthesises the console's three alarm sounds (Alarm1.wav to Alarm3.wav) into the folder of this script.

Each file is one period of a loop: the console plays it over and over while its alarm level holds, so every
file starts and ends in silence and loops without a click. Mono, 16 bits, 22050 samples per second.
"""
import math
import os
import struct
import wave

RATE = 22050


def tone(freq_start, freq_end, seconds, volume=0.5):
    """A tone gliding from freq_start to freq_end, with short fades against clicks."""
    count = int(RATE * seconds)
    fade = int(RATE * 0.01)
    phase = 0.0
    out = []
    for i in range(count):
        freq = freq_start + (freq_end - freq_start) * i / max(count - 1, 1)
        phase += 2 * math.pi * freq / RATE
        gain = min(1.0, i / fade, (count - 1 - i) / fade) if fade else 1.0
        # A little of the third harmonic makes the tone carry on small speakers.
        sample = math.sin(phase) + 0.25 * math.sin(3 * phase)
        out.append(volume * gain * sample / 1.25)
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(name, samples):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


# Level 1 (attack detections): a calm two-note chime with a long pause.
write("Alarm1.wav", tone(660, 660, 0.25, 0.4) + silence(0.05) + tone(880, 880, 0.35, 0.4) + silence(0.9))
# Level 2 (new alert tickets): two short beeps.
write("Alarm2.wav", tone(1000, 1000, 0.15) + silence(0.1) + tone(1000, 1000, 0.15) + silence(0.6))
# Level 3 (many new tickets): a rising and falling siren without pause.
write("Alarm3.wav", tone(700, 1400, 0.45, 0.6) + tone(1400, 700, 0.45, 0.6))
