#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <utility>

namespace tando::app {

// Cuts a stream of text into lines. Each line-end character (LF, VT, FF, CR, NEL, LS, PS) ends
// a piece on its own, so CR LF yields an empty piece between the two; the text after the last
// line end waits for the next chunk or for the end of the stream.
class LineSplitter {
  public:
    // Appends the chunk and returns every piece it completed, in order, empty ones included.
    QStringList feed(QStringView chunk);
    // The text after the last line end, handed out once: the stream it belonged to has ended.
    QString takeRest() { return std::exchange(buffered_, {}); }

  private:
    QString buffered_;
};

}  // namespace tando::app
