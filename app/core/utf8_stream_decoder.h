#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tando::app {

// Decodes a byte stream that arrives in arbitrary pieces. A character split between two
// pieces is completed by the next one instead of spoiling both; only bytes that can never
// become valid UTF-8 (stray continuation bytes, bad lead bytes, broken or overlong sequences,
// surrogates, code points above U+10FFFF) are dropped, and the text around them is kept.
class Utf8StreamDecoder {
  public:
    QString decode(QByteArrayView bytes);
    // Forgets an incomplete character left by the previous stream.
    void reset() { pending_.clear(); }

  private:
    QByteArray pending_;
};

}  // namespace tando::app
