#pragma once

#include "tex/tex_result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

class QJSEngine;
class QJSValue;

namespace formulaclip {

class TextMeasurer;

// The MathJax bundle in a JavaScript engine of its own, used synchronously.
// A QJSEngine belongs to the thread that created it: create, use and destroy a
// TexScript on one thread. Only interrupt() may be called from another.
// Interrupting compiled code crashes Qt 6.4's JIT now and then: run the
// process with QV4_FORCE_INTERPRETER=1, as the application sets it at start
// (process::beforeApplication) and the tests' and benchmarks' environments do.
class TexScript {
public:
    TexScript();
    ~TexScript();
    TexScript(const TexScript &) = delete;
    TexScript &operator=(const TexScript &) = delete;

    // Runs the bundle embedded in the library: its bytecode compiled at
    // build time when there is some this Qt can run (tens of milliseconds),
    // else its source (a few hundred milliseconds, and tens of megabytes of
    // the compiler's scratch memory).
    bool load();
    // Compiles and runs the bundle's source at `sourcePath`.
    bool load(const QString &sourcePath);
    bool isLoaded() const;
    QString loadError() const;
    // Whether load() ran the bytecode compiled at build time.
    bool ranPrecompiled() const { return m_ranPrecompiled; }
    // Frees what the scripts run so far left behind: loading leaves some
    // 2 MB, whose collection (several milliseconds) load() leaves to the
    // caller's choice of moment.
    void collectGarbage();

    // Parses latex in math mode, display style, and lays it out as SVG.
    TexResult typeset(const QString &latex);

    // Stops the script that is running now; its typeset() returns a failure.
    void interrupt();
    // True when the last typeset() was stopped by interrupt().
    bool wasInterrupted() const;

    static QString defaultBundlePath();
    // The bundle compiled to bytecode at build time; empty when the build had
    // no means to make it.
    static QByteArrayView precompiledUnit();

private:
    void createEngine();
    bool runPrecompiled();
    bool finishLoad(const QJSValue &result);
    std::unique_ptr<TextMeasurer> m_measurer;
    // A copy of the compiled unit when the resource's bytes are not aligned
    // for it; the engine reads the unit for as long as it lives, so it is
    // declared (and destroyed) on the far side of the engine.
    QByteArray m_unitCopy;
    std::unique_ptr<QJSEngine> m_engine;
    QString m_loadError;
    bool m_loaded = false;
    bool m_ranPrecompiled = false;

    bool m_interrupted = false;
};

} // namespace formulaclip
