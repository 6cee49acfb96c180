/*
 * Breaks each paragraph with QTextLayout and collects the lines until one is left, which takes
 * everything that remains, shortened by elidedText.
 */
#include "fitted_text.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

QString fittedLines(const QString& text, const QFont& font, int width, int lines)
{
    if (width <= 0 || lines <= 0) {
        return text;
    }
    const QFontMetrics metrics(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList fitted;
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype at = 0; at < paragraphs.size(); ++at) {
        const QString& paragraph = paragraphs[at];
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's length is read, as it decides where the line
            // ends.
            line.setLineWidth(width);
            if (fitted.size() == lines - 1) {
                // The last line: the rest of the text, cut where it does not fit.
                QString rest = paragraph.mid(line.textStart());
                // Later paragraphs join with spaces: with one line allowed, "a" and "b" on
                // separate lines become "a b".
                for (qsizetype next = at + 1; next < paragraphs.size(); ++next) {
                    rest += u' ' + paragraphs[next];
                }
                fitted << metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
                layout.endLayout();
                return fitted.join(u'\n');
            }
            fitted << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    // Reached only when the text needed fewer than `lines` lines.
    return fitted.join(u'\n');
}
