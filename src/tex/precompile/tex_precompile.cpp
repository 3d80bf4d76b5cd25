// tex_precompile BUNDLE OUTPUT: compiles the MathJax bundle into the
// bytecode unit that the typesetter's engine runs (Qt's own compiled-unit
// format, the one of its disk cache). Qt's compiler would otherwise spend
// some 300 ms and 35 MB of scratch memory on it at every start.
//
// The unit must be run by the very Qt that made it; the typesetter checks
// that and falls back to compiling the bundle itself when it is not so.
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

#include <private/qqmljsast_p.h>
#include <private/qqmljsengine_p.h>
#include <private/qqmljslexer_p.h>
#include <private/qqmljsparser_p.h>
#include <private/qv4codegen_p.h>
#include <private/qv4compileddata_p.h>
#include <private/qv4compiler_p.h>
#include <private/qv4compilercontext_p.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tex_precompile BUNDLE OUTPUT\n");
        return 2;
    }
    // The bundler uses functions before their `var` declarations, which is
    // legal; the compiler warns about each one.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.compiler.warning=false"));

    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tex_precompile: cannot read %s\n", argv[1]);
        return 1;
    }
    // The bundle runs as the body of a function, as the typesetter runs its
    // source: its declarations are then the function's locals, which the
    // compiler reaches directly instead of looking them up by name. Sloppy
    // code, like the source (see build.mjs on "use strict").
    const QString source = QStringLiteral("(function () {\n") + QString::fromUtf8(input.readAll())
                           + QStringLiteral("\n})();\n");

    QQmlJS::Engine jsEngine;
    QQmlJS::Lexer lexer(&jsEngine);
    lexer.setCode(source, 1, false);
    QQmlJS::Parser parser(&jsEngine);
    if (!parser.parseProgram()) {
        for (const QQmlJS::DiagnosticMessage &message : parser.diagnosticMessages())
            std::fprintf(stderr, "tex_precompile: %s:%d:%d: %s\n", argv[1], int(message.loc.startLine),
                         int(message.loc.startColumn), qPrintable(message.message));
        return 1;
    }
    auto *program = QQmlJS::AST::cast<QQmlJS::AST::Program *>(parser.rootNode());
    QV4::Compiler::Module module(/*debugMode*/ false);
    QV4::Compiler::JSUnitGenerator generator(&module);
    QV4::Compiler::Codegen codegen(&generator, /*strict*/ false);
    codegen.generateFromProgram(QStringLiteral("mathjax_bundle.js"), QStringLiteral("qrc:/formulaclip/tex/mathjax_bundle.js"),
                                source, program, &module, QV4::Compiler::ContextType::Global);
    if (codegen.hasError()) {
        std::fprintf(stderr, "tex_precompile: %s\n", qPrintable(codegen.error().message));
        return 1;
    }
    const QV4::CompiledData::CompilationUnit unit = codegen.generateCompilationUnit(/*generateUnitData*/ true);

    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    const bool written = output.open(QIODevice::WriteOnly)
        && QV4::CompiledData::SaveableUnitPointer(unit.unitData())
               .saveToDisk<char>([&output](const char *data, quint32 size) {
                   return output.write(data, size) == qint64(size);
               })
        && output.commit();
    if (!written) {
        std::fprintf(stderr, "tex_precompile: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
