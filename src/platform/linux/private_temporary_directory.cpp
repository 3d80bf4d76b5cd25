#include "private_temporary_directory.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace formulaclip {

namespace {
[[noreturn]] void fail(const QString &folder, const QString &why)
{
    throw std::runtime_error(QStringLiteral("temporary folder %1: %2").arg(folder, why).toStdString());
}
} // namespace

QString PrivateTemporaryDirectory::ensurePrivateFolder(const QString &parent, const QString &name)
{
    const QString folder = QDir(parent).absoluteFilePath(name);
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(folder, QString::fromLocal8Bit(std::strerror(errno)));

    struct stat info {};
    // lstat, not stat: a link planted at the path must not be followed.
    if (::lstat(native.constData(), &info) != 0)
        fail(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(info.st_mode))
        fail(folder, QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(info.st_mode))
        fail(folder, QStringLiteral("is not a directory"));
    if (info.st_uid != ::getuid())
        fail(folder, QStringLiteral("belongs to another user"));
    if ((info.st_mode & 077) != 0)
        fail(folder, QStringLiteral("can be reached by other users"));
    return folder;
}

QCoro::Task<QString> PrivateTemporaryDirectory::path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        co_return ensurePrivateFolder(runtime, QStringLiteral("formula-clip"));
    co_return ensurePrivateFolder(QDir::tempPath(),
                                  QStringLiteral("formula-clip-%1").arg(::getuid()));
}

} // namespace formulaclip
