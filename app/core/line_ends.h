#pragma once

#include <QChar>

namespace tando::app {

// The characters that end a line in runner output and in log messages: LF, VT, FF, CR, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR.
inline bool isLineEnd(QChar c) {
    switch (c.unicode()) {
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\r':
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace tando::app
