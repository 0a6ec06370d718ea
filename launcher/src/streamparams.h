#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

// Stream parameters of a launch, from the player's settings (the signed-in
// user's IniManager), the primary screen and the graphics adapter.

// The primary screen in logical pixels and the caption height.
struct ScreenFacts
{
    QSize screen;     // S
    QSize available;  // A: the screen less the task bar
    double pixelRatio = 1.0;
    int captionHeight = 0;  // t
};
ScreenFacts primaryScreenFacts();

// [width, height] as decimal texts.
QStringList computeStreamResolution();
QStringList computeStreamResolution(const ScreenFacts& facts);

// The effective "sys/encodec" for this adapter.
QString currentEncoder();
QString currentEncoder(bool hevcCapable);

// "1" when the streaming client should decode in hardware, else "0".
QString hardwareDecodingFlag();
QString hardwareDecodingFlag(bool hevcCapable);
