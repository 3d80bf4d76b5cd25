#pragma once

#include "tex_result.h"

#include <QString>

#include <memory>

class QJSEngine;

namespace formulaclip {

class TextMeasurer;

// The MathJax bundle in a JavaScript engine of its own, used synchronously.
// A QJSEngine belongs to the thread that created it: create, use and destroy a
// TexScript on one thread. Only interrupt() may be called from another.
class TexScript {
public:
    TexScript();
    ~TexScript();
    TexScript(const TexScript &) = delete;
    TexScript &operator=(const TexScript &) = delete;

    // Evaluates the bundle embedded in the library (or the file at path).
    // Costs a few hundred milliseconds and most of the engine's memory.
    bool load(const QString &path = defaultBundlePath());
    bool isLoaded() const;
    QString loadError() const;

    // Parses latex in math mode, display style, and lays it out as SVG.
    TexResult typeset(const QString &latex);

    // Stops the script that is running now; its typeset() returns a failure.
    void interrupt();
    // True when the last typeset() was stopped by interrupt().
    bool wasInterrupted() const;

    static QString defaultBundlePath();

private:
    std::unique_ptr<TextMeasurer> m_measurer;
    std::unique_ptr<QJSEngine> m_engine;
    QString m_loadError;
    bool m_loaded = false;
    bool m_interrupted = false;
};

} // namespace formulaclip
