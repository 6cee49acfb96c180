// Messages of any length in a label of a few lines: the status lines keep
// their height, so a long message (a long file name, a long reason) is
// wrapped to their width and cut with "…" rather than clipped unseen.
#pragma once

#include <QFont>
#include <QString>

// The text in at most `lines` lines of `width` pixels: wrapped at spaces, or
// anywhere in a word longer than a line; a line break in the text starts a
// new line; the last line that fits ends in "…" when more follows.
QString fittedLines(const QString& text, const QFont& font, int width, int lines);
