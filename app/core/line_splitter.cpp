/*
 * Gathers chunks in one buffer and cuts finished lines off its front.
 */
#include "core/line_splitter.h"

#include "core/line_ends.h"

namespace tando::app {

QStringList LineSplitter::feed(QStringView chunk) {
    buffered_ += chunk;
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < buffered_.size(); ++i) {
        if (isLineEnd(buffered_.at(i))) {
            pieces.append(buffered_.mid(start, i - start));
            start = i + 1;
        }
    }
    // After "ab\ncd" start is 3, so "cd" stays buffered.
    buffered_.remove(0, start);
    return pieces;
}

}  // namespace tando::app
