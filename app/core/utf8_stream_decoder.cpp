#include "core/utf8_stream_decoder.h"

namespace tando::app {

namespace {

// Length of the sequence a lead byte starts, or 0 for a byte that cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The second byte's range depends on the lead, which rules out overlong forms, surrogates and
// code points above U+10FFFF; later continuation bytes are plain 0x80..0xBF.
bool isContinuation(unsigned char lead, int position, unsigned char byte) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (position == 1) {
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        } else if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    }
    return byte >= low && byte <= high;
}

}  // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes) {
    QByteArray data = pending_;
    data.append(bytes);
    pending_.clear();
    QByteArray valid;
    valid.reserve(data.size());

    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(data[i]);
        const int length = sequenceLength(lead);
        if (length == 0) {
            ++i;
            continue;
        }
        int seen = 1;
        while (seen < length && i + seen < size &&
               isContinuation(lead, seen, static_cast<unsigned char>(data[i + seen]))) {
            ++seen;
        }
        if (seen == length) {
            valid.append(data.constData() + i, length);
            i += length;
        } else if (i + seen == size) {
            pending_ = data.mid(i);
            break;
        } else {
            // Broken sequence: drop what was read of it and resume at the offending byte,
            // which may itself start a valid character.
            i += seen;
        }
    }
    return QString::fromUtf8(valid);
}

}  // namespace tando::app
