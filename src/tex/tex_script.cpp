#include "tex/tex_script.h"

#include "tex/text_measurer.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(FORMULACLIP_TEX_PRECOMPILED)
#include <QDateTime>
#include <QResource>
#include <private/qjsvalue_p.h>
#include <private/qv4engine_p.h>
#include <private/qv4executablecompilationunit_p.h>
#include <private/qv4script_p.h>
#endif

#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <QLoggingCategory>

namespace formulaclip {

namespace {

// The filter is process-wide and runs on whichever thread registers a
// category; loads may overlap (tests, benchmarks), so installs nest by count
// and the previous filter is read atomically.
std::atomic<QLoggingCategory::CategoryFilter> s_previousFilter{nullptr};
QMutex s_filterMutex;
int s_quietDepth = 0;

void withoutCompilerWarnings(QLoggingCategory *category)
{
    if (const auto previous = s_previousFilter.load())
        previous(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0)
        category->setEnabled(QtWarningMsg, false);
}

// The bundler's output uses functions before their `var` declarations, which
// is legal; Qt 6.4's compiler warns about each one on every start.
class QuietCompiler {
public:
    QuietCompiler()
    {
        QMutexLocker lock(&s_filterMutex);
        if (s_quietDepth++ == 0)
            s_previousFilter = QLoggingCategory::installFilter(withoutCompilerWarnings);
    }
    ~QuietCompiler()
    {
        QMutexLocker lock(&s_filterMutex);
        if (--s_quietDepth == 0)
            QLoggingCategory::installFilter(s_previousFilter.exchange(nullptr));
    }
    QuietCompiler(const QuietCompiler &) = delete;
    QuietCompiler &operator=(const QuietCompiler &) = delete;
};

// QJSEngine::evaluate() compiles its script without property lookup caches
// (in Qt 6.4 it may inherit the caller's scope), so every property read and
// method call in it looks names up along the prototype chain. The body of a
// function made by the Function constructor is compiled with them: the
// corpus benchmark typesets about a quarter faster (nearly twice as fast on
// a busy machine). The body runs as sloppy code called without a receiver,
// as a script would.
QJSValue runAsFunctionBody(QJSEngine &engine, const QString &source, const QString &path)
{
    const QJSValue function =
        engine.globalObject().property(QStringLiteral("Function")).callAsConstructor({QJSValue(source)});
    // The constructor reports a syntax error without its place; compiling the
    // text as a script finds the line for the message (and runs nothing).
    if (function.isError() || !function.isCallable())
        return engine.evaluate(source, path);
    return function.call();
}

} // namespace

TexScript::TexScript() : m_measurer(std::make_unique<TextMeasurer>()) {}

TexScript::~TexScript() = default;

QString TexScript::defaultBundlePath()
{
    return QStringLiteral(":/formulaclip/tex/mathjax_bundle.js");
}

#if defined(FORMULACLIP_TEX_UNIT_IN_RODATA)
extern "C" const char formulaclip_tex_unit_begin[];
extern "C" const char formulaclip_tex_unit_end[];
#endif

QByteArrayView TexScript::precompiledUnit()
{
#if defined(FORMULACLIP_TEX_UNIT_IN_RODATA)
    return QByteArrayView(formulaclip_tex_unit_begin, formulaclip_tex_unit_end);
#elif defined(FORMULACLIP_TEX_PRECOMPILED)
    const QResource resource(QStringLiteral(":/formulaclip/tex/mathjax_bundle.qjsc"));
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression)
        return {};
    return QByteArrayView(reinterpret_cast<const char *>(resource.data()), resource.size());
#else
    return {};
#endif
}

void TexScript::createEngine()
{
    m_engine = std::make_unique<QJSEngine>();
    m_engine->installExtensions(QJSEngine::ConsoleExtension);
    // Without a parent the engine would take the measurer for its own and delete it.
    QJSEngine::setObjectOwnership(m_measurer.get(), QJSEngine::CppOwnership);
    m_engine->globalObject().setProperty(QStringLiteral("formulaClipHost"),
                                         m_engine->newQObject(m_measurer.get()));
}

bool TexScript::load()
{
    if (runPrecompiled())
        return true;
    return load(defaultBundlePath());
}

bool TexScript::load(const QString &sourcePath)
{
    m_ranPrecompiled = false;
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("Cannot read the MathJax bundle %1: %2").arg(sourcePath, file.errorString());
        return false;
    }
    const QString source = QString::fromUtf8(file.readAll());
    createEngine();
    QJSValue result;
    {
        const QuietCompiler quiet;
        result = runAsFunctionBody(*m_engine, source, sourcePath);
    }
#if defined(__GLIBC__)
    // Compiling the source frees some 30 MB (its syntax tree and the code
    // generator's tables) that glibc would keep for the process: give it back
    // to the system.
    malloc_trim(0);
#endif
    return finishLoad(result);
}

// The bundle as bytecode compiled at build time by tex_precompile, in Qt's
// own compiled-unit format. False, with nothing loaded, when there is none
// or this Qt cannot run it: the unit belongs to the Qt version that made it.
bool TexScript::runPrecompiled()
{
#if defined(FORMULACLIP_TEX_PRECOMPILED)
    const QByteArrayView stored = precompiledUnit();
    if (stored.size() < qsizetype(sizeof(QV4::CompiledData::Unit)))
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(stored.data());
    if (reinterpret_cast<quintptr>(bytes) % alignof(QV4::CompiledData::Unit) != 0) {
        m_unitCopy = stored.toByteArray();
        bytes = reinterpret_cast<const uchar *>(m_unitCopy.constData());
    }
    const auto *unit = reinterpret_cast<const QV4::CompiledData::Unit *>(bytes);
    QString mismatch;
    if (unit->unitSize != quint32(stored.size())
        || !QV4::ExecutableCompilationUnit::verifyHeader(unit, QDateTime(), &mismatch)) {
        m_unitCopy.clear();
        return false;
    }
    createEngine();
    QV4::ExecutionEngine *v4 = m_engine->handle();
    QJSValue result;
    {
        QV4::Scope scope(v4);
        QV4::Script script(v4, nullptr,
                           QV4::ExecutableCompilationUnit::create(QV4::CompiledData::CompilationUnit(
                               unit, QStringLiteral("mathjax_bundle.js"), defaultBundlePath())));
        script.run();
        if (v4->hasException) {
            QV4::ScopedValue exception(scope, v4->catchException());
            result = QJSValuePrivate::fromReturnedValue(exception->asReturnedValue());
        }
    }
    if (!finishLoad(result)) {
        m_unitCopy.clear();
        return false;
    }
    m_ranPrecompiled = true;
    return true;
#else
    return false;
#endif
}

bool TexScript::finishLoad(const QJSValue &result)
{
    if (result.isError()) {
        m_loadError = QStringLiteral("The MathJax bundle failed at line %1: %2")
                          .arg(result.property(QStringLiteral("lineNumber")).toInt())
                          .arg(result.toString());
        m_engine.reset();
        return false;
    }
    if (!m_engine->globalObject().property(QStringLiteral("FormulaClipTex")).isObject()) {
        m_loadError = QStringLiteral("The MathJax bundle did not define FormulaClipTex");
        m_engine.reset();
        return false;
    }
    m_loaded = true;
    return true;
}

void TexScript::collectGarbage()
{
    if (m_engine)
        m_engine->collectGarbage();
}

bool TexScript::isLoaded() const
{
    return m_loaded;
}

QString TexScript::loadError() const
{
    return m_loadError;
}

void TexScript::interrupt()
{
    if (m_engine)
        m_engine->setInterrupted(true);
}

bool TexScript::wasInterrupted() const
{
    return m_interrupted;
}

TexResult TexScript::typeset(const QString &latex)
{
    using Outcome = TexResult::Outcome;
    m_interrupted = false;
    if (!m_loaded)
        return TexResult::failure(Outcome::ParseFailed, m_loadError);

    const QJSValue api = m_engine->globalObject().property(QStringLiteral("FormulaClipTex"));
    const QJSValue typeset = api.property(QStringLiteral("typeset"));
    const QJSValue value = typeset.callWithInstance(api, {QJSValue(latex)});
    if (m_engine->isInterrupted()) {
        m_engine->setInterrupted(false);
        m_interrupted = true;
        return TexResult::failure(Outcome::LayoutRejected, QStringLiteral("Typesetting took too long"));
    }
    if (value.isError())
        return TexResult::failure(Outcome::ParseFailed, value.toString());

    const QString failure = value.property(QStringLiteral("failure")).toString();
    const QString message = value.property(QStringLiteral("message")).toString();
    if (failure == u"parse")
        return TexResult::failure(Outcome::ParseRejected, message);
    if (failure == u"parseOther")
        return TexResult::failure(Outcome::ParseFailed, message);
    if (failure == u"build")
        return TexResult::failure(Outcome::LayoutRejected, message);
    if (failure == u"buildOther")
        return TexResult::failure(Outcome::LayoutFailed, message);
    const auto number = [&](const char *name) {
        return value.property(QLatin1String(name)).toNumber();
    };
    return TexResult::picture(value.property(QStringLiteral("svg")).toString(),
                              QRectF(number("x"), number("y"), number("width"), number("height")));
}

} // namespace formulaclip

